/*
 * Keeps the decay in an operator-library record and derives the top's shape from it. The
 * constructor only creates the record; the decay is written by whichever parse method runs, so one
 * of them should come before inferShape. Shape inference hands over to shapeMovingAvgTop, a free
 * function that needs only a record and two tensors.
 */
#include "parameters/movingavg_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/activation_common.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kMovingavgSource[] = "yewwrapper_m/src/yewwrapper/parameters/movingavg_base_param";

struct MovingAvgSettings {
  float decay;
};
// The message requires a decay: one it leaves out is 1, as in a text map.
const ParamField<MovingAvgSettings> kMovingAvgFields[] = {
    paramField("decay", &MovingAvgSettings::decay, 1.0f, 1.0f),
};
}

MovingAvgParameterBase::MovingAvgParameterBase() {
  constexpr int kMovingAvgParamCreateLine = 14;
  checkStatus(yew_x86_moving_avg_param_create(&record), kMovingavgSource,
              kMovingAvgParamCreateLine);
}

MovingAvgParameterBase::~MovingAvgParameterBase() { yew_x86_moving_avg_param_destroy(record); }

void MovingAvgParameterBase::parseParamMap(const ParamMap &layer) {
  constexpr int kMovingAvgParamSetLine = 28;
  // The text section is spelt movingavg_param, without the second underscore of the message's
  // accessor.
  const MovingAvgSettings s = sectionSettings(kMovingAvgFields, layer, "movingavg_param");
  checkStatus(yew_x86_moving_avg_param_set(record, s.decay), kMovingavgSource,
              kMovingAvgParamSetLine);
}

void MovingAvgParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  constexpr int kMovingAvgParamSetLine = 36;
  const MovingAvgSettings s = caffeSettings(kMovingAvgFields, layer.moving_avg_param());
  checkStatus(yew_x86_moving_avg_param_set(record, s.decay), kMovingavgSource,
              kMovingAvgParamSetLine);
}

void MovingAvgParameterBase::inferShape() {
  constexpr int kShapeMovingAvgTopLine = 42;
  // Without the expected blobs the tops keep their shape and no error is raised.
  if (!hasBlobs(*this, 1, 1, 1)) return;
  shapeMovingAvgTop(record, *bottoms[0], *tops[0], kMovingavgSource, kShapeMovingAvgTopLine);
}

// Asks the library for the dims, shapes the top, then has the library check the pair. The three
// steps report line, line + 1 and line + 2, so a failure shows which one refused.
void shapeMovingAvgTop(const yew_x86_moving_avg_param *record, const Tensor &bottom, Tensor &top,
                       const char *source, int line) {
  int64_t ndims = 0;
  // The buffer has six entries but only the first four reach the top.
  int64_t dims[6] = {1, 1, 1, 1, 1, 1};
  checkStatus(yew_x86_moving_avg_output_shape(record, &bottom, &ndims, dims), source, line);
  checkStatus(top.setShape4d(bottom.data_type, dims[0], dims[1], dims[2], dims[3]), source, line + 1);
  checkStatus(yew_x86_moving_avg_check(record, &bottom, &top), source, line + 2);
}

}  // namespace yewwrapper
}  // namespace hpc
