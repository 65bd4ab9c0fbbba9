// ROI align pooling with per-ROI images on n16chw tensors.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

#include "yew/common/logger.h"
#include "yew/neuron/runtime/x86/generated/roi.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace yew::neuron::runtime::x86 {

roialignpoolingpod_n16chw_kernel::~roialignpoolingpod_n16chw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
