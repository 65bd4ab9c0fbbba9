// ROI align pooling in the averaging pod form, on nchw tensors (roi_kernel.cc holds the shared
// base).
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

namespace yew::neuron::runtime::x86 {

roialignpoolingpod_nchw_kernel::~roialignpoolingpod_nchw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
