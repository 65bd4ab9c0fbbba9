#include "parameters/correlation_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kCorrelationSource =
    "yewwrapper_m/src/yewwrapper/parameters/correlation_base_param";
}

CorrelationParameterBase::CorrelationParameterBase() {
  if (int status = yew_x86_correlation_param_create(&record))
    logLine(stderr, kCorrelationSource, 12, "yew check failed, %d\n", status);
}

CorrelationParameterBase::~CorrelationParameterBase() { yew_x86_correlation_param_destroy(record); }

void CorrelationParameterBase::parseParamMap(const ParamMap &map) {
  uint64_t kernel = 0, pad = 0, stride1 = 1, stride2 = 1, maxDisplacement = 0;
  std::string type = "MULTIPLY";
  ParamMap p;
  if (map.getMap("correlation_param", p)) {
    p.getUInt64("kernel_size", kernel);
    p.getUInt64("pad", pad);
    p.getUInt64("stride_1", stride1);
    p.getUInt64("stride_2", stride2);
    p.getUInt64("max_displacement", maxDisplacement);
    p.getString("correlation_type", type);
  }
  checkStatus(yew_x86_correlation_param_set(record, pad, kernel, stride1, stride2, maxDisplacement,
                                            correlationTypeOf(type)),
              kCorrelationSource, 68);
}

void CorrelationParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::CorrelationParameter &p = layer.correlation_param();
  checkStatus(
      yew_x86_correlation_param_set(record, p.pad(), p.kernel_size(), p.stride_1(), p.stride_2(),
                                    p.max_displacement(), p.correlation_type()),
      kCorrelationSource, 40);
}

void CorrelationParameterBase::inferShape() { shapeTops(bottoms, tops); }

void CorrelationParameterBase::shapeTops(const TensorList &bs, const TensorList &ts) {
  requireTensors(bs, 2, 2, ts, 1, kCorrelationSource, 25);
  int ndims = 4;
  uint64_t dims[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_correlation_output_shape(record, bs[0], &ndims, dims), kCorrelationSource,
              25);
  reshapeTop(ts[0], ndims, dims, kCorrelationSource, 25);
}

}  // namespace yewwrapper
}  // namespace hpc
