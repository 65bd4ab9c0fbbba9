// The channel shuffle on nchw tensors (permute_base.cc holds the shared base).
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t channel_shuffle_kernel::execute() { return run(false); }

}  // namespace yew::neuron::runtime::x86
