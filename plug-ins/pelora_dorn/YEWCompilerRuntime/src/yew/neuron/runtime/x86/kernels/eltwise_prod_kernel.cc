// The element-wise product of any number of inputs.
#include "yew/neuron/runtime/x86/generated/elementwise.h"
#include "yew/neuron/runtime/x86/kernels/eltwise_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t eltwise_prod_kernel::execute() {
  return runUnweighted(eltwise_prod_fp32_avx, eltwise_prod_fp32_sse);
}

}  // namespace yew::neuron::runtime::x86
