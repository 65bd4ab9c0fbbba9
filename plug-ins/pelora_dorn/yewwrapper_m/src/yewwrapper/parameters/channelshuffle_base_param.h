// ChannelShuffle's settings: the number of channel groups.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_CHANNELSHUFFLE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_CHANNELSHUFFLE_PARAM_H

#include "layers/shape_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ChannelShuffleParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  // Top 0 takes bottom 0's shape. The channels must split into the groups: the kernel's
  // destination index leaves the tensor otherwise.
  void shape(const TensorList &bottoms, const TensorList &tops, const char *source) const;
  // 0 (a zero-filled object no description reached) is one group.
  uint64_t groups() const { return group ? group : 1; }

  uint32_t group = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
