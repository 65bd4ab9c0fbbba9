// Mean pooling on nchw tensors, the padding left out of each window's count.
#include "yew/neuron/runtime/x86/kernels/pooling_kernels.h"

#include "yew/neuron/runtime/x86/generated/pooling.h"

namespace yew::neuron::runtime::x86 {

YEW_POOLING_CLASS(pooling_mean_exclude_normal_kernel, kFormatNchw,
                  { return run(pooling_mean_exclude_normal_fp32); })

}  // namespace yew::neuron::runtime::x86
