// Each row of input 0 mirrored.
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

#include "yew/neuron/runtime/x86/generated/movement.h"

namespace yew::neuron::runtime::x86 {

// The same extents serve input and output, and operands refuses those whose products pass int32,
// so the row and column counts narrow without loss.
int32_t mirror_nchw_kernel::execute() {
  int64_t d[4];
  const float *in;
  float *out;
  if (inputDims(d) != 0 || operands(d, false, d, false, &in, &out) != 0) return -11;
  const int32_t rows = static_cast<int32_t>(d[0] * d[1] * d[2]), cols = static_cast<int32_t>(d[3]);
  mirror_fp32_nchw(out, in, &rows, &cols);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
