/*
 * Reads the group count of a template cross-correlation and shapes the top from the two bottoms.
 * There is no operator record here: the count is held in the object and passed to each library
 * call, so the parse methods only fill that one field.
 */
#include "parameters/correlation2d_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kCorrelation2dSource =
    "yewwrapper_m/src/yewwrapper/parameters/correlation2d_base_param";

const ParamField<Correlation2dParameterBase> kCorrelation2dFields[] = {
    paramField("groups", &Correlation2dParameterBase::groups, int32_t{0}),
};
}

void Correlation2dParameterBase::parseParamMap(const ParamMap &map) {
  readSection(kCorrelation2dFields, *this, map, "correlation2d_param");
}

void Correlation2dParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kCorrelation2dFields, *this, layer.correlation2d_param());
}

void Correlation2dParameterBase::inferShape() { shapeTops(bottoms, tops); }

// Bottom 0 is the template bank, bottom 1 the search map.
void Correlation2dParameterBase::shapeTops(const TensorList &bs, const TensorList &ts) {
  constexpr int kTensorsLine = 18;
  constexpr int kCorrelation2dCheckLine = 23;
  requireTensors(bs, 2, 2, ts, 1, kCorrelation2dSource, kTensorsLine);
  // A negative group count from the model is refused, not widened into a huge one.
  if (groups < 0) checkStatus(7, kCorrelation2dSource, kTensorsLine);
  // Zero, the value when the description gives no group count, passes the test above and reaches
  // the operator unchanged.
  const uint64_t g = static_cast<uint64_t>(groups);
  int ndims = 4;
  uint64_t dims[4] = {1, 1, 1, 1};
  // The library takes the search map first and the template second, the reverse of the bottoms'
  // order. The check below must keep the same order.
  checkStatus(yew_x86_correlation2d_output_shape(bs[1], bs[0], &ndims, dims, g),
              kCorrelation2dSource, kTensorsLine);
  reshapeTop(ts[0], 4, dims, kCorrelation2dSource, kTensorsLine);
  checkStatus(yew_x86_correlation2d_check(bs[1], bs[0], ts[0], g), kCorrelation2dSource,
              kCorrelation2dCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
