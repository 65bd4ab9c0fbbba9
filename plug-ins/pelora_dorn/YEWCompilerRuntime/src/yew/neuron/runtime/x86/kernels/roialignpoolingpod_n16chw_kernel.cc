// ROI align pooling in the averaging pod form, on n16chw tensors (roi_kernel.cc holds the shared
// base).
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

namespace yew::neuron::runtime::x86 {

roialignpoolingpod_n16chw_kernel::~roialignpoolingpod_n16chw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
