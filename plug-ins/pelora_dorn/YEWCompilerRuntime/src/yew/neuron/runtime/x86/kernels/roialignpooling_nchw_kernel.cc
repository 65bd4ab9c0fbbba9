// ROI align pooling on sample grids, the maximum per bin, on nchw tensors (roi_kernel.cc holds the
// shared base).
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

namespace yew::neuron::runtime::x86 {

roialignpooling_nchw_kernel::~roialignpooling_nchw_kernel() = default;

}  // namespace yew::neuron::runtime::x86
