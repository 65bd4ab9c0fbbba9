// ROI align pooling on nchw tensors.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

namespace yew::neuron::runtime::x86 {

roialignpooling_nchw_kernel::~roialignpooling_nchw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
