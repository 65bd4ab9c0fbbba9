// ROI align pooling on sample grids, the maximum per bin, on n16chw tensors (roi_kernel.cc holds
// the shared base).
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

namespace yew::neuron::runtime::x86 {

roialignpooling_n16chw_kernel::~roialignpooling_n16chw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
