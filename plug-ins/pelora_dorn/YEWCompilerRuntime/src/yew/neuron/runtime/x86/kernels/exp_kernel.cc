// The scaled exponential exp(x * scale + shift): exp_fp32_fma at the FMA level, else exp_fp32.
#include "yew/neuron/runtime/x86/generated/elementwise.h"
#include "yew/neuron/runtime/x86/kernels/exp_kernels.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"

namespace yew::neuron::runtime::x86 {

int32_t exp_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadFields(data, size, &scale, &shift);
}

int32_t exp_kernel::execute() {
  FlatOperands o;
  if (const int32_t code = flatOperands(*this, &o)) return code;
  (checkIsa(isa::avx_fma) ? exp_fp32_fma : exp_fp32)(o.out, o.in, &o.count, &scale, &shift);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
