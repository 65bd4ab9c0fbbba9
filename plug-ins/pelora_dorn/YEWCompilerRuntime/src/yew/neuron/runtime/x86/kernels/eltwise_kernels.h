// eltwise_add_kernel (sum of coefficient times input), eltwise_max_kernel and
// eltwise_prod_kernel: any number of same-sized inputs, as flat arrays of output 0's stored
// element count (one source file per class).
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_ELTWISE_KERNELS_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_ELTWISE_KERNELS_H

#include "yew/neuron/runtime/x86/x86_kernel.h"

namespace yew::neuron::runtime::x86 {

class EltwiseKernel : public Kernel {
 public:
  ~EltwiseKernel() override;
  // The input address array, then the base's ISA mask; -1 when the array cannot be allocated.
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;

  const float **inputData = nullptr;  // 64-byte aligned, one per input

 protected:
  // Every input's address into inputData, with the input count and output 0's stored count: 0,
  // -4 without an output or the array, -11 when an input or the output holds fewer elements.
  int32_t gatherInputs(int32_t *inputCount, int32_t *elements, float **out);
  // The maximum's or product's AVX entry, else its 128-bit one; -10 when the mask admits
  // neither, or gatherInputs' code.
  using UnweightedEntry = void (*)(float *, const float *const *, const int32_t *, const int32_t *);
  int32_t runUnweighted(UnweightedEntry avx, UnweightedEntry sse);

 private:
  uint32_t capacity_ = 0;  // inputs the array holds
};

// -10 from execute when the mask admits no level.
class eltwise_add_kernel : public EltwiseKernel {
 public:
  YEW_KERNEL_CREATE(eltwise_add_kernel)
  ~eltwise_add_kernel() override;
  // One float per input first (-4 when they fall short; -1 when the copy cannot be allocated).
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t execute() override;

  float *coefficients = nullptr;  // 64-byte aligned copy, one per input
};

YEW_EXECUTE_KERNEL(eltwise_max_kernel, EltwiseKernel)
YEW_EXECUTE_KERNEL(eltwise_prod_kernel, EltwiseKernel)

}  // namespace yew::neuron::runtime::x86

#endif
