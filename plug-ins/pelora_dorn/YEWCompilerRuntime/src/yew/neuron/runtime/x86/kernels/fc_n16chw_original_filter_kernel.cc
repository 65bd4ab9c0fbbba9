// The fully connected class on n16chw tensors with the stored filter, which no family computes: it
// loads, and every run reports -10.
#include "yew/neuron/runtime/x86/kernels/kernel_classes.h"

namespace yew::neuron::runtime::x86 {

int32_t fc_n16chw_original_filter_kernel::execute() { return -10; }

}  // namespace yew::neuron::runtime::x86
