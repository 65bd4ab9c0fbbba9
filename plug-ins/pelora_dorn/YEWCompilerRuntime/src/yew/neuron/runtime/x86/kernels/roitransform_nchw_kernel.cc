// Points of input 0 mapped into image coordinates from the ROIs of input 1, on nchw rows.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

namespace yew::neuron::runtime::x86 {

roitransform_nchw_kernel::~roitransform_nchw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
