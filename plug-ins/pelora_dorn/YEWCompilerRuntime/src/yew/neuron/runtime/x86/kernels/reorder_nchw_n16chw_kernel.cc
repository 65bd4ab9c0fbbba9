// nchw to n16chw (permute_base.cc holds the shared base).
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t reorder_nchw_n16chw_kernel::execute() { return run(true); }

}  // namespace yew::neuron::runtime::x86
