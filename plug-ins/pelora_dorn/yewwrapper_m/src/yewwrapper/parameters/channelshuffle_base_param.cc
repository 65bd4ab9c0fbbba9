#include "parameters/channelshuffle_base_param.h"

#include "caffe_full.pb.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kChannelshuffleSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/channelshuffle_base_param";
}

void ChannelShuffleParameterBase::parseParamMap(const ParamMap &layer) {
  group = 1;
  layer.child("channel_shuffle_param").getUInt("group", group);
}

void ChannelShuffleParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  group = layer.channel_shuffle_param().group();
}

void ChannelShuffleParameterBase::shape(const TensorList &bottoms, const TensorList &tops,
                                        const char *source) const {
  requireTensors(bottoms, 1, tops, 1, source, 22);
  if (tops[0] == bottoms[0]) checkStatus(7, source, 23);
  if (bottoms[0]->dims[2] % static_cast<int64_t>(groups()) != 0) checkStatus(7, source, 24);
  tops[0]->copyShapeFrom(*bottoms[0]);
}

void ChannelShuffleParameterBase::inferShape() { shape(bottoms, tops, kChannelshuffleSource); }

}  // namespace yewwrapper
}  // namespace hpc
