// Logarithm: logf(x * scale + shift), divided by logf(base) when base > 0; the blocked entry
// when output 0 is n16chw, which walks input 0's n, c, h, w.
#include <stdint.h>

#include <initializer_list>

#include "yew/neuron/runtime/x86/kernels/unary_kernels.h"

namespace yew::neuron::runtime::x86 {

namespace {

bool blocked(const yew::core::Array<TensorImp *> &outputs) {
  return outputs.count() != 0 && outputs[0]->shape.dataFormat == kFormatN16chw;
}

// The entry takes the low 32 bits of each extent, sign-extended.
void extentsOf(const TensorShape &shape, int64_t extents[4]) {
  for (int i = 0; i < 4; ++i) extents[i] = static_cast<int32_t>(shape.dims[i]);
}

}  // namespace

int32_t log_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadFields(data, size, &base, &scale, &shift);
}

// The blocked walk touches n x ceil(c / 16) x 16 x h x w floats of both tensors.
int32_t log_kernel::checkTensors() {
  if (!blocked(outputs)) return UnaryKernel::checkTensors();
  if (inputs.count() == 0) return -11;
  int64_t e[4];
  extentsOf(inputs[0]->shape, e);
  if (e[0] <= 0 || e[1] <= 0 || e[2] <= 0 || e[3] <= 0) return 0;
  uint64_t reach = 16 * ((static_cast<uint64_t>(e[1]) + 15) / 16), bytes = 0;
  for (int i : {0, 2, 3})
    if (__builtin_mul_overflow(reach, static_cast<uint64_t>(e[i]), &reach)) return -11;
  if (__builtin_mul_overflow(reach, sizeof(float), &reach)) return -11;
  for (TensorImp *t : {inputs[0], outputs[0]})
    if (!paddedByteSize(t->shape, &bytes) || bytes < reach) return -11;
  return 0;
}

int32_t log_kernel::execute() {
  const float params[3] = {base, scale, shift};
  if (!blocked(outputs)) return runEntry(UnaryOp::log_nchw, params);
  int64_t extents[4] = {};
  if (inputs.count() != 0) extentsOf(inputs[0]->shape, extents);
  return runEntry(UnaryOp::log_n16chw, params, extents);
}

}  // namespace yew::neuron::runtime::x86
