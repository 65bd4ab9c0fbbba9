// ROI align pooling with per-ROI images on nchw tensors.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

namespace yew::neuron::runtime::x86 {

roialignpoolingpod_nchw_kernel::~roialignpoolingpod_nchw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
