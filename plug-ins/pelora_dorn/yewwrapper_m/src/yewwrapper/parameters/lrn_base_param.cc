#include "parameters/lrn_base_param.h"

#include <string>

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/normalisation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kLrnSource[] = "yewwrapper_m/src/yewwrapper/parameters/lrn_base_param";
}

LRNParameterBase::LRNParameterBase() {
  checkStatus(yew_x86_lrn_param_create(&record), kLrnSource, 12);
  // The description defaults, so that an object no description reached still has a window.
  checkStatus(yew_x86_lrn_param_set(record, 0, 5, 1.0f, 0.75f, 1.0f), kLrnSource, 13);
}

LRNParameterBase::~LRNParameterBase() {
  const int status = yew_x86_lrn_param_destroy(record);
  if (status) logLine(stderr, kLrnSource, 16, "yew check failed, %d\n", status);
}

void LRNParameterBase::parseParamMap(const ParamMap &layer) {
  const ParamMap m = settingsBlock(layer, "lrn_param");
  std::string region = "ACROSS_CHANNELS";
  uint64_t localSize = 5;
  float alpha = 1.0f, beta = 0.75f, k = 1.0f;
  m.getString("norm_region", region);
  m.getUInt64("local_size", localSize);
  m.getFloat("alpha", alpha);
  m.getFloat("beta", beta);
  m.getFloat("k", k);
  // Any other spelling, lower case included, selects the within-channel region.
  const int32_t within = region == "ACROSS_CHANNELS" ? 0 : 1;
  checkStatus(yew_x86_lrn_param_set(record, within, localSize, alpha, beta, k), kLrnSource, 68);
}

void LRNParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::LRNParameter &p = layer.lrn_param();
  const int32_t within = p.has_norm_region() && p.norm_region() != 0 ? 1 : 0;
  checkStatus(yew_x86_lrn_param_set(record, within, p.local_size(), p.alpha(), p.beta(), p.k()),
              kLrnSource, 43);
}

void LRNParameterBase::inferShape() {
  requireTensors(bottoms, tops, 1, kLrnSource, 20);
  LayerParameter::inferShape();
  checkStatus(yew_x86_lrn_check(record, bottoms[0], tops[0]), kLrnSource, 23);
}

}  // namespace yewwrapper
}  // namespace hpc
