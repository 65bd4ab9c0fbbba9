// The axes of input 0 in the order its record gives.
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

#include "yew/neuron/runtime/x86/generated/movement.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

// Reorders the four axes of input 0 by the permutation that loadPrivateData reads and checks;
// reshape and execute then use it without testing it again.
uint64_t transpose_kernel::getWorkspaceSize() { return 0; }

int32_t transpose_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader reader(data, size);
  if (!reader.readArray(perm, 4)) return -4;
  uint32_t seen = 0;
  for (int32_t p : perm) {
    // Bit p of seen marks an axis already used, so the order 0, 2, 2, 1 fails at the second 2.
    if (p < 0 || p > 3 || (seen >> p) & 1) return -4;
    seen |= 1u << p;
  }
  return Kernel::loadPrivateData(reader.rest(), reader.remaining());
}

int32_t transpose_kernel::reshape() {
  int64_t d[4];
  if (inputDims(d) != 0) return -11;
  // Output axis i takes the extent of input axis perm[i]: 2, 3, 4, 5 in the order 0, 2, 3, 1
  // becomes 2, 4, 5, 3.
  return setOutput(0, d[perm[0]], d[perm[1]], d[perm[2]], d[perm[3]]);
}

int32_t transpose_kernel::execute() {
  int64_t d[4];
  const float *in;
  float *out;
  if (inputDims(d) != 0 || operands(d, false, d, false, &in, &out) != 0) return -11;
  int32_t e[4];
  narrow(d, e);
  transpose_fp32(in, out, &e[0], &e[1], &e[2], &e[3], &perm[0], &perm[1], &perm[2], &perm[3]);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
