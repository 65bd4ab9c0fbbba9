// Max pooling on nchw tensors through the general entry.
#include "yew/neuron/runtime/x86/kernels/pooling_kernels.h"

#include "yew/neuron/runtime/x86/generated/pooling.h"

namespace yew::neuron::runtime::x86 {

YEW_POOLING_CLASS(pooling_max_normal_kernel, kFormatNchw, { return run(pooling_max_normal_fp32); })

}  // namespace yew::neuron::runtime::x86
