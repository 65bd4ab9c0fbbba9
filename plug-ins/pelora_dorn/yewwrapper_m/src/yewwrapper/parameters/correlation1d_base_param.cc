/*
 * Sets the operator record of a one-dimensional correlation from either description path and
 * shapes the top from it. The numeric settings come from the shared correlationSettings helper,
 * and the correlation type is read separately. The record is created in the constructor, set by a
 * parse call, read by shapeTops and destroyed with the object, so parsing must precede shape
 * inference.
 */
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
  constexpr int kMessageLine = 12;
  // A record that could not be made leaves every later call refusing the null record.
  if (int status = yew_x86_correlation1d_param_create(&record))
    logLine(stderr, kCorrelation1dSource, kMessageLine, "yew check failed, %d\n", status);
}

Correlation1DParameterBase::~Correlation1DParameterBase() {
  yew_x86_correlation1d_param_destroy(record);
}

void Correlation1DParameterBase::parseParamMap(const ParamMap &map) {
  constexpr int kCorrelation1dParamSetLine = 94;
  const CorrelationSettings s = correlationSettings(map);
  // Stands in for an absent correlation_type key, so such a description gets the multiplying form.
  std::string type = "MULTIPLY";
  map.child("correlation_param").getString("correlation_type", type);
  checkStatus(yew_x86_correlation1d_param_set(record, s.pad, s.kernel_size, s.stride_1, s.stride_2,
                                              s.max_displacement, s.single_direction, s.pad_shift,
                                              s.mvn ? 1 : 0, correlationTypeOf(type)),
              kCorrelation1dSource, kCorrelation1dParamSetLine);
}

void Correlation1DParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  constexpr int kCorrelation1dParamSetLine = 53;
  const CorrelationSettings s = correlationSettings(layer);
  // The Caffe enum value goes into the record as it is, while the map path goes through
  // correlationTypeOf; both must number the types alike for the two descriptions to mean the same.
  checkStatus(
      yew_x86_correlation1d_param_set(record, s.pad, s.kernel_size, s.stride_1, s.stride_2,
                                      s.max_displacement, s.single_direction, s.pad_shift,
                                      s.mvn ? 1 : 0, layer.correlation_param().correlation_type()),
      kCorrelation1dSource, kCorrelation1dParamSetLine);
}

void Correlation1DParameterBase::inferShape() { shapeTops(bottoms, tops); }

// Takes the lists as arguments so that it can also run on tensors other than the object's own.
void Correlation1DParameterBase::shapeTops(const TensorList &bs, const TensorList &ts) {
  constexpr int kTensorsLine = 25;
  constexpr int kCorrelation1dCheckLine = 29;
  // Must run first, since the lines below dereference both bottoms and the top.
  requireTensors(bs, 2, 2, ts, 1, kCorrelation1dSource, kTensorsLine);
  // The second input is read with the first one's shape.
  requireSameShape(*bs[0], *bs[1], kCorrelation1dSource, kTensorsLine);
  int ndims = 4;
  uint64_t dims[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_correlation1d_output_shape(record, bs[0], &ndims, dims), kCorrelation1dSource,
              25);
  reshapeTop(ts[0], ndims, dims, kCorrelation1dSource, kTensorsLine);
  // The check comes last because it needs the top already reshaped.
  checkStatus(yew_x86_correlation1d_check(record, bs[0], ts[0]), kCorrelation1dSource,
              kCorrelation1dCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
