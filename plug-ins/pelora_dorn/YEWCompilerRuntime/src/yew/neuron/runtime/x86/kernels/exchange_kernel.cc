// Two axes of input 0 exchanged.
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

#include "yew/neuron/runtime/x86/generated/movement.h"

namespace yew::neuron::runtime::x86 {

int32_t exchange_kernel::reshape() {
  int64_t d[4];
  if (inputDims(d) != 0) return -11;
  // The last axis moves to the front: 2 x 3 x 4 x 5 becomes 5 x 2 x 3 x 4.
  return setOutput(0, d[3], d[0], d[1], d[2]);
}

int32_t exchange_kernel::execute() {
  int64_t d[4];
  const float *in;
  float *out;
  if (inputDims(d) != 0 || operands(d, false, d, false, &in, &out) != 0) return -11;
  // The three leading axes count as one, so that shape is passed as 5 and 24. The element count is
  // unchanged, which lets d describe both operands above.
  exchange_fp32(static_cast<int32_t>(d[3]), static_cast<int32_t>(d[0] * d[1] * d[2]), in, out);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
