// Local response normalisation across channels, with its workspace.
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

#include "yew/neuron/runtime/x86/generated/norm.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"

namespace yew::neuron::runtime::x86 {

int32_t lrn_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  // Without a window the squares of the last channel land past the squares area.
  return loadValidFields(
      data, size, [&] { return localSize >= 1; }, &localSize, &alpha, &beta, &k, &unused);
}

namespace {

// The LRN workspace in 64 bits; -1 when its int32 products (or the element count) overflow.
int64_t lrnBytes(const TensorShape &s, int32_t localSize) {
  for (int i = 0; i < 4; ++i)
    if (s.dims[i] < 0 || s.dims[i] > INT32_MAX) return -1;
  int64_t hw, squares, nc, energies;
  if (__builtin_mul_overflow(s.dims[2], s.dims[3], &hw) ||
      __builtin_mul_overflow(localSize + s.dims[1] - 1, hw, &squares) ||
      __builtin_mul_overflow(s.dims[0], s.dims[1], &nc) ||
      __builtin_mul_overflow(nc, hw, &energies) || squares > INT32_MAX || energies > INT32_MAX)
    return -1;
  return 4 * (squares + 2 * energies);
}

}  // namespace

int32_t lrn_kernel::reshape() {
  if (inputs.count() < 1) return -11;
  if (lrnBytes(inputs[0]->shape, localSize) < 0) return -11;
  return Kernel::reshape();
}

uint64_t lrn_kernel::getWorkspaceSize() {
  if (inputs.count() < 1) return 0;
  const int64_t bytes = lrnBytes(inputs[0]->shape, localSize);
  return bytes < 0 ? 0 : uint64_t(bytes);
}

int32_t lrn_kernel::execute() {
  Operands4d o;
  if (!operands4d(*this, false, &o)) return -11;
  const int64_t bytes = lrnBytes(inputs[0]->shape, localSize);
  float *ws = bytes < 0 ? nullptr : workspaceFloats(*this, bytes);
  if (!ws) return -11;
  lrn_fp32(o.d[0], o.d[1], o.d[2] * o.d[3], o.in, localSize, alpha, beta, k, ws, o.out);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
