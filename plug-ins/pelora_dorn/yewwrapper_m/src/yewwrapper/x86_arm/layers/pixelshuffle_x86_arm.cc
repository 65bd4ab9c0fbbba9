// "PixelShuffle": depth to space, r x r channels of a group to one channel's r x r block.
#include "x86_arm/layers/pixelshuffle_x86_arm.h"

#include "parameters/pixelshuffle_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/pixelshuffle_x86_arm";
}  // namespace

class PixelShuffleExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    constexpr int kRefusedLine = 30;
    // A null bottom is tested first, so an executor that createExecutor left unfilled is reported
    // here instead of being dereferenced.
    if (!bottom || bottom->data_type != ELEM_FLOAT32 || top->data_type != ELEM_FLOAT32)
      checkStatus(1, kSource, kRefusedLine);
    if (!bottomData || !topData) return;
    const int64_t r = factor, W = bottom->dims[0], H = bottom->dims[1], C = bottom->dims[2];
    const int64_t N = bottom->dims[3], OC = top->dims[2];
    // Elements are moved as 32-bit words, so the float bits pass through unchanged.
    const auto *x = static_cast<const uint32_t *>(bottomData);
    auto *y = static_cast<uint32_t *>(topData);
    // The output is written strictly in order while the index picks the source. Offsets l and a
    // inside a block choose channel c * r * r + l * r + a. With r = 2, W = 2, H = 1 and four
    // channels, the first output row takes x[0], x[2], x[1], x[3] and the second x[4], x[6], x[5],
    // x[7]. The loops take it as given that C is at least OC * r * r.
    for (int64_t n = 0; n < N; ++n)
      for (int64_t c = 0; c < OC; ++c)
        for (int64_t row = 0; row < H; ++row)
          for (int64_t l = 0; l < r; ++l)
            for (int64_t col = 0; col < W; ++col)
              for (int64_t a = 0; a < r; ++a)
                *y++ = x[((n * C + c * r * r + l * r + a) * H + row) * W + col];
  }

  int32_t factor = 1;
  const Tensor *bottom = nullptr;
  const void *bottomData = nullptr;
  const Tensor *top = nullptr;
  void *topData = nullptr;
};

Executor *PixelShuffleX86_ARM::createExecutor(Executor *reuse) {
  constexpr int kParameterOfLine = 55;
  auto *e = executorFor<PixelShuffleExecutorX86_ARM>(reuse);
  if (!e || bottoms.empty() || tops.empty()) return e;
  e->factor =
      parameterOf<PixelShuffleParameterBase>(*this, kSource, kParameterOfLine).upscaleFactor;
  e->bottom = bottoms[0];
  e->bottomData = bottoms[0]->getData();
  e->top = tops[0];
  e->topData = tops[0]->getData();
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
