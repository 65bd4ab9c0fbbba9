// Points of input 0 mapped back into the ROIs of input 1 (maintransform), on n16chw rows.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

namespace yew::neuron::runtime::x86 {

maintransform_n16chw_kernel::~maintransform_n16chw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
