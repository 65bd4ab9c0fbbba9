/*
 * Sets the operator record of a correlation from either description path and shapes the top from
 * it. The constructor makes the record, a parse call sets it and shapeTops reads it, so a
 * description has to be parsed before shapes are inferred.
 */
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
  constexpr int kMessageLine = 12;
  // Failure is logged and not thrown, so the object exists even when its record could not be made.
  if (int status = yew_x86_correlation_param_create(&record))
    logLine(stderr, kCorrelationSource, kMessageLine, "yew check failed, %d\n", status);
}

CorrelationParameterBase::~CorrelationParameterBase() { yew_x86_correlation_param_destroy(record); }

void CorrelationParameterBase::parseParamMap(const ParamMap &map) {
  constexpr int kCorrelationParamSetLine = 68;
  // The shared settings also carry single_direction, pad_shift and mvn, which this record does not
  // take.
  const CorrelationSettings s = correlationSettings(map);
  std::string type = "MULTIPLY";
  map.child("correlation_param").getString("correlation_type", type);
  checkStatus(yew_x86_correlation_param_set(record, s.pad, s.kernel_size, s.stride_1, s.stride_2,
                                            s.max_displacement, correlationTypeOf(type)),
              kCorrelationSource, kCorrelationParamSetLine);
}

void CorrelationParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  constexpr int kCorrelationParamSetLine = 40;
  const CorrelationSettings s = correlationSettings(layer);
  // The type is the message's enum value, unconverted, so correlationTypeOf has to return the same
  // numbers for the map path.
  checkStatus(yew_x86_correlation_param_set(record, s.pad, s.kernel_size, s.stride_1, s.stride_2,
                                            s.max_displacement,
                                            layer.correlation_param().correlation_type()),
              kCorrelationSource, kCorrelationParamSetLine);
}

void CorrelationParameterBase::inferShape() { shapeTops(bottoms, tops); }

void CorrelationParameterBase::shapeTops(const TensorList &bs, const TensorList &ts) {
  constexpr int kTensorsLine = 25;
  requireTensors(bs, 2, 2, ts, 1, kCorrelationSource, kTensorsLine);
  int ndims = 4;
  uint64_t dims[4] = {1, 1, 1, 1};
  // The output shape follows from the record and bottom 0 alone.
  checkStatus(yew_x86_correlation_output_shape(record, bs[0], &ndims, dims), kCorrelationSource,
              25);
  reshapeTop(ts[0], ndims, dims, kCorrelationSource, kTensorsLine);
}

}  // namespace yewwrapper
}  // namespace hpc
