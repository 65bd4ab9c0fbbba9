/*
 * Reads the group count of a channel shuffle from either description path and gives top 0 the
 * shape of bottom 0. inferShape applies shape to the object's own tensors; another caller can pass
 * its own lists and its own source name for the log.
 */
#include "parameters/channelshuffle_base_param.h"

#include "caffe_full.pb.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kChannelshuffleSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/channelshuffle_base_param";

const ParamField<ChannelShuffleParameterBase> kChannelShuffleFields[] = {
    paramField("group", &ChannelShuffleParameterBase::group, uint32_t{1}),
};
}

void ChannelShuffleParameterBase::parseParamMap(const ParamMap &layer) {
  readSection(kChannelShuffleFields, *this, layer, "channel_shuffle_param");
}

void ChannelShuffleParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kChannelShuffleFields, *this, layer.channel_shuffle_param());
}

void ChannelShuffleParameterBase::shape(const TensorList &bottoms, const TensorList &tops,
                                        const char *source) const {
  constexpr int kTensorsLine = 22;
  constexpr int kRefusedLine = 23;
  constexpr int kRefusedLine2 = 24;
  requireTensors(bottoms, 1, tops, 1, source, kTensorsLine);
  if (tops[0] == bottoms[0]) checkStatus(7, source, kRefusedLine);
  // dims[2] is the channel extent: 12 channels in 3 groups pass, 10 leave remainder 1 and are
  // refused. groups() never returns 0, so the modulus is always defined.
  if (bottoms[0]->dims[2] % static_cast<int64_t>(groups()) != 0)
    checkStatus(7, source, kRefusedLine2);
  tops[0]->copyShapeFrom(*bottoms[0]);
}

void ChannelShuffleParameterBase::inferShape() { shape(bottoms, tops, kChannelshuffleSource); }

}  // namespace yewwrapper
}  // namespace hpc
