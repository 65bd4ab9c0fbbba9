// ROI align pooling with per-ROI images on n16chw tensors.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

namespace yew::neuron::runtime::x86 {

roialignpoolingpod_n16chw_kernel::~roialignpoolingpod_n16chw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
