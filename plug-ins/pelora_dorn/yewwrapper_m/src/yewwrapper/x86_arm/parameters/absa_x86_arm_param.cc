/*
 * Ties an operator record to the parameter's lifetime: the constructor creates it, either parse
 * method stores the depth in it, and the destructor destroys it. Shape inference does not use the
 * record; it works from the first and fifth bottoms alone.
 */
#include "x86_arm/parameters/absa_x86_arm_param.h"

#include "caffe_full.pb.h"
#include "log.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kAbsaSource = "yewwrapper_m/src/yewwrapper/x86_arm/parameters/absa_x86_arm_param";
}

ABSAParameterX86_ARM::ABSAParameterX86_ARM() {
  constexpr int kMessageLine = 14;
  // A failed creation is only logged, so construction still completes.
  if (int status = yew_x86_absa_param_create(&record))
    logLine(stderr, kAbsaSource, kMessageLine, "yew check failed, %d\n", status);
}

ABSAParameterX86_ARM::~ABSAParameterX86_ARM() { yew_x86_absa_param_destroy(record); }

// The text form defines no block for this type: the depth keeps its default.
void ABSAParameterX86_ARM::parseParamMap(const ParamMap &) {
  constexpr int kAbsaParamSetLine = 43;
  int32_t depth = 1;
  // The lookup runs on a new, empty map and not on the argument, so depth goes on as 1.
  ParamMap().getInt("depth_d", depth);
  checkStatus(yew_x86_absa_param_set(record, depth), kAbsaSource, kAbsaParamSetLine);
}

void ABSAParameterX86_ARM::parseCaffe(const caffe::LayerParameter &layer) {
  constexpr int kAbsaParamSetLine = 34;
  checkStatus(
      yew_x86_absa_param_set(record, layer.adaptive_bilateral_slice_apply_param().depth_d()),
      kAbsaSource, kAbsaParamSetLine);
}

void ABSAParameterX86_ARM::shapeTops(const TensorList &bs, const TensorList &ts) {
  constexpr int kTensorsLine = 25;
  constexpr int kAbsaCheckLine = 27;
  requireTensors(bs, 5, 5, ts, 1, kAbsaSource, kTensorsLine);
  int64_t ndims = 4;
  int64_t dims[6] = {1, 1, 1, 1, 1, 1};
  checkStatus(yew_x86_absa_output_shape(bs[0], bs[4], &ndims, dims), kAbsaSource, kTensorsLine);
  // The top must have its shape before the check below, which takes it as an argument.
  reshapeTop(ts[0], ndims, dims, kAbsaSource, kTensorsLine);
  checkStatus(yew_x86_absa_check(bs[0], bs[4], ts[0]), kAbsaSource, kAbsaCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
