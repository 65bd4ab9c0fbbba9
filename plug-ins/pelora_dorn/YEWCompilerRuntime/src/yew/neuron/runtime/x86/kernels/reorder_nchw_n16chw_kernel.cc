// nchw to n16chw (permute_base.cc holds the shared base).
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

#include "yew/neuron/runtime/x86/generated/movement.h"
#include "yew/neuron/runtime/x86/generated/reorder.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

reorder_nchw_n16chw_kernel::~reorder_nchw_n16chw_kernel() = default;

int32_t reorder_nchw_n16chw_kernel::execute() { return run(true); }

}  // namespace yew::neuron::runtime::x86
