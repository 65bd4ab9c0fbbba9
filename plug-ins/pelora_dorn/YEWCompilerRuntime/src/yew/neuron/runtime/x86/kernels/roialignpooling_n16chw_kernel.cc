// ROI align pooling on n16chw tensors.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

namespace yew::neuron::runtime::x86 {

roialignpooling_n16chw_kernel::~roialignpooling_n16chw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
