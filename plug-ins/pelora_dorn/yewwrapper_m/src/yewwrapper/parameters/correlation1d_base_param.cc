#include "parameters/correlation1d_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kCorrelation1dSource =
    "yewwrapper_m/src/yewwrapper/parameters/correlation1d_base_param";
}

Correlation1DParameterBase::Correlation1DParameterBase() {
  // A record that could not be made leaves every later call refusing the null record.
  if (int status = yew_x86_correlation1d_param_create(&record))
    logLine(stderr, kCorrelation1dSource, 12, "yew check failed, %d\n", status);
}

Correlation1DParameterBase::~Correlation1DParameterBase() {
  yew_x86_correlation1d_param_destroy(record);
}

void Correlation1DParameterBase::parseParamMap(const ParamMap &map) {
  uint64_t kernel = 0, pad = 0, stride1 = 1, stride2 = 1, maxDisplacement = 0;
  int32_t singleDirection = 0, padShift = 0;
  std::string type = "MULTIPLY";
  bool mvn = false;
  ParamMap p;
  if (map.getMap("correlation_param", p)) {
    p.getUInt64("kernel_size", kernel);
    p.getUInt64("pad", pad);
    p.getUInt64("stride_1", stride1);
    p.getUInt64("stride_2", stride2);
    p.getInt("single_direction", singleDirection);
    p.getString("correlation_type", type);
    p.getUInt64("max_displacement", maxDisplacement);
    p.getInt("pad_shift", padShift);
    p.getBool("mvn", mvn);
  }
  checkStatus(yew_x86_correlation1d_param_set(record, pad, kernel, stride1, stride2,
                                              maxDisplacement, singleDirection, padShift,
                                              mvn ? 1 : 0, correlationTypeOf(type)),
              kCorrelation1dSource, 94);
}

void Correlation1DParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::CorrelationParameter &p = layer.correlation_param();
  checkStatus(
      yew_x86_correlation1d_param_set(record, p.pad(), p.kernel_size(), p.stride_1(), p.stride_2(),
                                      p.max_displacement(), p.single_direction(), p.pad_shift(),
                                      p.mvn() ? 1 : 0, p.correlation_type()),
      kCorrelation1dSource, 53);
}

void Correlation1DParameterBase::inferShape() { shapeTops(bottoms, tops); }

void Correlation1DParameterBase::shapeTops(const TensorList &bs, const TensorList &ts) {
  requireTensors(bs, 2, 2, ts, 1, kCorrelation1dSource, 25);
  // The second input is read with the first one's shape.
  requireSameShape(*bs[0], *bs[1], kCorrelation1dSource, 25);
  int ndims = 4;
  uint64_t dims[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_correlation1d_output_shape(record, bs[0], &ndims, dims), kCorrelation1dSource,
              25);
  reshapeTop(ts[0], ndims, dims, kCorrelation1dSource, 25);
  checkStatus(yew_x86_correlation1d_check(record, bs[0], ts[0]), kCorrelation1dSource, 29);
}

}  // namespace yewwrapper
}  // namespace hpc
