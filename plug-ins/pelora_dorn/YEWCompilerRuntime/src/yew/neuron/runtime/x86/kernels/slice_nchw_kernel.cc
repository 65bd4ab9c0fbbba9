// Slicing input 0 into the outputs along an axis on nchw tensors.
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

namespace yew::neuron::runtime::x86 {

uint64_t slice_nchw_kernel::getWorkspaceSize() { return 0; }

}  // namespace yew::neuron::runtime::x86
