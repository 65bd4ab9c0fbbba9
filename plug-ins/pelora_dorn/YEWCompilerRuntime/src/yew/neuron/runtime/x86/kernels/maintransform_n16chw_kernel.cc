// The main transform of each ROI on n16chw tensors.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

#include "yew/neuron/runtime/x86/generated/roi.h"

namespace yew::neuron::runtime::x86 {

maintransform_n16chw_kernel::maintransform_n16chw_kernel()
    : PointTransformKernel(maintransform_fp32_n16chw, true) {}

maintransform_n16chw_kernel::~maintransform_n16chw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
