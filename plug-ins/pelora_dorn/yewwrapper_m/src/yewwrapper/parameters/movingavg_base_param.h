// MovingAvg settings: the moving-average factor, held in the operator library's record.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_MOVINGAVG_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_MOVINGAVG_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class MovingAvgParameterBase : public LayerParameter {
 public:
  MovingAvgParameterBase();
  ~MovingAvgParameterBase() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  yew_x86_moving_avg_param *record = nullptr;
};

// Top 0 takes the shape the operator library gives for bottom 0, then is checked against it.
void shapeMovingAvgTop(const yew_x86_moving_avg_param *record, const Tensor &bottom, Tensor &top,
                       const char *source, int line);

}  // namespace yewwrapper
}  // namespace hpc

#endif
