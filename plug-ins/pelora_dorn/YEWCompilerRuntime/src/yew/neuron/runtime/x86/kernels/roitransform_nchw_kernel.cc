// Points of input 0 mapped into image coordinates from the ROIs of input 1, on nchw rows.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

#include "yew/neuron/runtime/x86/generated/roi.h"

namespace yew::neuron::runtime::x86 {

roitransform_nchw_kernel::roitransform_nchw_kernel()
    : PointTransformKernel(roitransform_fp32_nchw, false) {}

roitransform_nchw_kernel::~roitransform_nchw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
