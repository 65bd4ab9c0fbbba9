// The element-wise maximum of any number of inputs.
#include "yew/neuron/runtime/x86/generated/elementwise.h"
#include "yew/neuron/runtime/x86/kernels/eltwise_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t eltwise_max_kernel::execute() {
  return runUnweighted(eltwise_max_fp32_avx, eltwise_max_fp32_sse);
}

}  // namespace yew::neuron::runtime::x86
