// The BTCostVolume parameter object: the operator record of the disparity cost volume (shapes only: the x86 layer computes nothing).
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_BT_COST_VOLUME_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_BT_COST_VOLUME_PARAM_H

#include "parameters/sequence_common.h"

namespace hpc {
namespace yewwrapper {

class BTCostVolumeParameterBase : public LayerParameter {
 public:
  BTCostVolumeParameterBase();
  ~BTCostVolumeParameterBase() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  void shapeTops(const TensorList &bottoms, const TensorList &tops);

  yew_x86_bt_cost_volume_param *record = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
