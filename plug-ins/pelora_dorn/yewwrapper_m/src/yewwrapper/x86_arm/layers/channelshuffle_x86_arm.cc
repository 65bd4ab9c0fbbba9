// "ChannelShuffle": interleaves channel groups.
#include "x86_arm/layers/channelshuffle_x86_arm.h"

#include <cstring>

#include "parameters/channelshuffle_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/channelshuffle_x86_arm";
}  // namespace

// Reorders whole channel planes by byte copy, without looking at the values. Its sizes and
// addresses are a snapshot taken by createExecutor.
class ChannelShuffleExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    constexpr int kMessageLine = 30;
    if (dataType != ELEM_FLOAT32 && dataType != ELEM_FLOAT16) {
      logLine(stderr, kSource, kMessageLine, "Unsupport data type in channelshuffle.\n\n");
      return;
    }
    // A zero group marks a channel count that does not split; it must stop here because the next
    // steps divide by it.
    if (!bottomData || !topData || !group) return;
    // Channel i = g x d + j goes to j x group + g: a group x d matrix transposed.
    const uint64_t plane = w * h * (dataType == ELEM_FLOAT32 ? 4 : 2);
    const uint64_t d = channels / group;
    const auto *src = static_cast<const unsigned char *>(bottomData);
    auto *dst = static_cast<unsigned char *>(topData);
    // With 6 channels in 2 groups, d is 3 and channel 4 goes to 4 / 3 + 2 x (4 % 3) = 3, so the
    // top holds channels 0, 3, 1, 4, 2, 5. The two buffers must not overlap, since planes are
    // written before later ones are read.
    for (uint64_t b = 0; b < n; ++b)
      for (uint64_t i = 0; i < channels; ++i)
        memcpy(dst + (b * channels + i / d + group * (i % d)) * plane,
               src + (b * channels + i) * plane, plane);
  }

  uint64_t w = 0, h = 0, channels = 0, n = 0;
  const Tensor *bottom = nullptr;
  int32_t dataType = 0;
  const void *bottomData = nullptr;
  void *topData = nullptr;
  uint64_t group = 1;
};

Executor *ChannelShuffleX86_ARM::createExecutor(Executor *reuse) {
  constexpr int kParameterOfLine = 60;
  auto *e = executorFor<ChannelShuffleExecutorX86_ARM>(reuse);
  // Without a bottom or top the executor goes back unfilled; a fresh one has null data and copies
  // nothing.
  if (!e || bottoms.empty() || tops.empty()) return e;
  const auto &p = parameterOf<ChannelShuffleParameterBase>(*this, kSource, kParameterOfLine);
  const Tensor &b = *bottoms[0];
  e->w = static_cast<uint64_t>(b.dims[0]);
  e->h = static_cast<uint64_t>(b.dims[1]);
  e->channels = static_cast<uint64_t>(b.dims[2]);
  e->n = static_cast<uint64_t>(b.dims[3]);
  e->bottom = &b;
  // The copy converts nothing, so both tensors must share one type; a mismatch stores 0 instead of
  // either.
  e->dataType = b.data_type == tops[0]->data_type ? b.data_type : 0;
  e->bottomData = b.getData();
  e->topData = tops[0]->getData();
  // Reshape refused channel counts that do not split; a changed one copies nothing.
  e->group = e->channels % p.groups() == 0 ? p.groups() : 0;
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
