// Points of input 0 mapped back into the ROIs of input 1 (maintransform), on nchw rows.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

namespace yew::neuron::runtime::x86 {

maintransform_nchw_kernel::~maintransform_nchw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
