// Depth to space by the factor of its record.
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t subpixelup_nchw_kernel::reshape() {
  int64_t d[4];
  if (inputDims(d) != 0) return -11;
  const int64_t rr = product(factor, factor);
  if (rr < 0 || d[1] < 0) return -11;
  return setOutput(0, d[0], d[1] / rr, product(d[2], factor), product(d[3], factor));
}

int32_t subpixelup_nchw_kernel::execute() { return runSubpixel(false); }

}  // namespace yew::neuron::runtime::x86
