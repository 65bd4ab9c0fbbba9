// n16chw to nchw (permute_base.cc holds the shared base).
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t reorder_n16chw_nchw_kernel::execute() { return run(false); }

}  // namespace yew::neuron::runtime::x86
