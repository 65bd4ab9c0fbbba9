// eltwise_add_kernel (sum of coefficient times input), eltwise_max_kernel and
// eltwise_prod_kernel: any number of same-sized inputs, as flat arrays of output 0's stored
// element count.
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_ELTWISE_KERNELS_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_ELTWISE_KERNELS_H

#include "yew/neuron/runtime/x86/x86_kernel.h"

namespace yew::neuron::runtime::x86 {

class EltwiseKernel : public Kernel {
 public:
  ~EltwiseKernel() override;
  uint64_t getWorkspaceSize() override { return 0; }
  // -4 when the coefficients (one float per input, sum only) or the ISA mask fall short; -1 when
  // an array cannot be allocated.
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  // -10 when the mask admits no level; -11 when an input or the output holds fewer elements
  // than the output's stored count; -4 without an output.
  int32_t execute() override;

  float *coefficients = nullptr;      // 64-byte aligned, one per input (sum only)
  const float **inputData = nullptr;  // 64-byte aligned, one per input

 protected:
  enum class Op { kSum, kMax, kProd };
  explicit EltwiseKernel(Op op) : op_(op) {}

 private:
  Op op_;
  uint32_t capacity_ = 0;  // inputs the arrays hold
};

#define YEW_ELTWISE_KERNEL(cls, op)                                        \
  class cls : public EltwiseKernel {                                       \
   public:                                                                 \
    cls() : EltwiseKernel(Op::op) {}                                       \
    static yew::neuron::runtime::Kernel *create(void *memory, uint64_t) { \
      return createKernelObject<cls>(memory);                              \
    }                                                                      \
  };
YEW_ELTWISE_KERNEL(eltwise_add_kernel, kSum)
YEW_ELTWISE_KERNEL(eltwise_max_kernel, kMax)
YEW_ELTWISE_KERNEL(eltwise_prod_kernel, kProd)
#undef YEW_ELTWISE_KERNEL

}  // namespace yew::neuron::runtime::x86

#endif
