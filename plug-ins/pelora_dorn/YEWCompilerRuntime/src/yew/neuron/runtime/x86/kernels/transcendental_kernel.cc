// What tanh and GELU share: the FMA entry when the mask admits FMA, else the library one, over
// input 0's stored count.
#include "yew/neuron/runtime/x86/kernels/exp_kernels.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"

namespace yew::neuron::runtime::x86 {

int32_t TranscendentalKernel::execute() {
  FlatOperands o;
  if (const int32_t code = flatOperands(*this, &o)) return code;
  (checkIsa(isa::avx_fma) ? fma_ : plain_)(o.in, &o.count, o.out);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
