#include "parameters/movingavg_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kMovingavgSource[] = "yewwrapper_m/src/yewwrapper/parameters/movingavg_base_param";
}

MovingAvgParameterBase::MovingAvgParameterBase() {
  checkStatus(yew_x86_moving_avg_param_create(&record), kMovingavgSource, 14);
}

MovingAvgParameterBase::~MovingAvgParameterBase() { yew_x86_moving_avg_param_destroy(record); }

void MovingAvgParameterBase::parseParamMap(const ParamMap &layer) {
  ParamMap m;
  float decay = 1.0f;
  if (layer.getMap("movingavg_param", m)) readFloat(m, "decay", decay);
  checkStatus(yew_x86_moving_avg_param_set(record, decay), kMovingavgSource, 28);
}

void MovingAvgParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const bool given = layer.has_moving_avg_param() && layer.moving_avg_param().has_decay();
  const float decay = given ? layer.moving_avg_param().decay() : 1.0f;
  checkStatus(yew_x86_moving_avg_param_set(record, decay), kMovingavgSource, 36);
}

void MovingAvgParameterBase::inferShape() {
  if (!hasBlobs(*this, 1, 1, 1)) return;
  shapeMovingAvgTop(record, *bottoms[0], *tops[0], kMovingavgSource, 42);
}

void shapeMovingAvgTop(const yew_x86_moving_avg_param *record, const Tensor &bottom, Tensor &top,
                       const char *source, int line) {
  int64_t ndims = 0;
  int64_t dims[6] = {1, 1, 1, 1, 1, 1};
  checkStatus(yew_x86_moving_avg_output_shape(record, &bottom, &ndims, dims), source, line);
  checkStatus(top.setShape4d(bottom.data_type, dims[0], dims[1], dims[2], dims[3]), source, line + 1);
  checkStatus(yew_x86_moving_avg_check(record, &bottom, &top), source, line + 2);
}

}  // namespace yewwrapper
}  // namespace hpc
