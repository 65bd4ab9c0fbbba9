// add_kernel, sub_kernel, mul_kernel and div_kernel: two inputs that broadcast, A = input 0 the
// left operand, on nchw or n16chw data; alike but for the generated entries they call.
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_BINARY_KERNELS_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_BINARY_KERNELS_H

#include "yew/neuron/runtime/x86/x86_kernel.h"

namespace yew::neuron::runtime::x86 {

// One layout's entries at the two levels.
using BinaryEntry = void (*)(const float *, const int32_t *, const int32_t *, const int32_t *,
                             const int32_t *, const float *, const int32_t *, const int32_t *,
                             const int32_t *, const int32_t *, float *);
struct BinaryEntries {
  BinaryEntry nchwAvx, nchwSse, n16chwAvx, n16chwSse;
};

class BinaryKernel : public Kernel {
 public:
  explicit BinaryKernel(const BinaryEntries *entries) : entries_(entries) {}
  // -1 ("cannot broadcast.") when the shapes do not broadcast; -4 without two inputs and an
  // output.
  int32_t reshape() override;
  // -10 for a format other than nchw and n16chw; -1 ("unsupported isa.") when the mask admits
  // neither level; -11 when the shapes no longer broadcast or a buffer is shorter than they say.
  int32_t execute() override;

 private:
  const BinaryEntries *entries_;
};

YEW_CONSTRUCTED_KERNEL(add_kernel, BinaryKernel)
YEW_CONSTRUCTED_KERNEL(sub_kernel, BinaryKernel)
YEW_CONSTRUCTED_KERNEL(mul_kernel, BinaryKernel)
YEW_CONSTRUCTED_KERNEL(div_kernel, BinaryKernel)

// A class's source: its constructor over its four rows of broadcast_kernels.inc.
#define YEW_BINARY_KERNEL_ENTRIES(op)                                                  \
  namespace {                                                                          \
  const BinaryEntries k_##op##_entries = {op##_fp32_nchw_avx, op##_fp32_nchw_sse,      \
                                          op##_fp32_n16chw_avx, op##_fp32_n16chw_sse}; \
  }                                                                                    \
  op##_kernel::op##_kernel() : BinaryKernel(&k_##op##_entries) {}

}  // namespace yew::neuron::runtime::x86

#endif
