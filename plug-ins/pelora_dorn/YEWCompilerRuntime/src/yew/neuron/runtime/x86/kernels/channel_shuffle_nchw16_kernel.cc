// The channel shuffle on n16chw tensors (permute_base.cc holds the shared base).
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t channel_shuffle_nchw16_kernel::execute() { return run(true); }

}  // namespace yew::neuron::runtime::x86
