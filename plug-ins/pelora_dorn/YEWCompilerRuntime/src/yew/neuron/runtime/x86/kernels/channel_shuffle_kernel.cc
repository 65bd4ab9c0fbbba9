// The channel shuffle on nchw tensors (permute_base.cc holds the shared base).
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

#include "yew/neuron/runtime/x86/generated/movement.h"
#include "yew/neuron/runtime/x86/generated/reorder.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

channel_shuffle_kernel::~channel_shuffle_kernel() = default;

int32_t channel_shuffle_kernel::execute() { return run(false); }

}  // namespace yew::neuron::runtime::x86
