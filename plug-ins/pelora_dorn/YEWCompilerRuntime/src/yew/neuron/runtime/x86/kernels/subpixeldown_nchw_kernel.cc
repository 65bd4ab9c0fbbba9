// Space to depth by the factor of its record.
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

namespace yew::neuron::runtime::x86 {

int32_t subpixeldown_nchw_kernel::reshape() {
  int64_t d[4];
  if (inputDims(d) != 0) return -11;
  const int64_t c = product(d[1], product(factor, factor));
  if (c < 0) return -11;
  return setOutput(0, d[0], c, d[2] / factor, d[3] / factor);
}

int32_t subpixeldown_nchw_kernel::execute() { return runSubpixel(true); }

}  // namespace yew::neuron::runtime::x86
