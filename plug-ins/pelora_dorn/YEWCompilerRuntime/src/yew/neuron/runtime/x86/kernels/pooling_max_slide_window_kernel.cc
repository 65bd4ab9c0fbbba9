// Max pooling at stride 1 by sliding window: AVX, else the 128-bit level, else -10.
#include "yew/neuron/runtime/x86/kernels/pooling_kernels.h"

#include "yew/neuron/runtime/x86/generated/pooling.h"

namespace yew::neuron::runtime::x86 {

namespace pl = pooling;

YEW_POOLING_CLASS(pooling_max_slide_window_kernel, kFormatNchw, {
  const pl::NchwLevelRow *level = poolingNchwLevel(*this);
  return level ? run(level->slideWindow) : -10;
})

int32_t pooling_max_slide_window_kernel::acceptsWindow(int32_t, int32_t, int32_t sh,
                                                       int32_t sw) const {
  return sh == 1 && sw == 1 ? 0 : -10;
}

}  // namespace yew::neuron::runtime::x86
