// Points of input 0 mapped into image coordinates from the ROIs of input 1, on n16chw rows.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

namespace yew::neuron::runtime::x86 {

roitransform_n16chw_kernel::~roitransform_n16chw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
