// The single-input element-wise kernel classes: each runs input 0 through its rows of
// unary_kernels.inc into output 0 (one source file per class); and dropout, which copies.
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_UNARY_KERNELS_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_UNARY_KERNELS_H

#include "yew/neuron/runtime/x86/generated/unary.h"
#include "yew/neuron/runtime/x86/x86_kernel.h"

namespace yew::neuron::runtime::x86 {

class UnaryKernel : public Kernel {
 public:
  // The base's shapes; then -11 unless input 0 and output 0 hold what execute will touch.
  int32_t reshape() override;

 protected:
  // 0, or -11 where the tensors are missing or smaller than the entry's reach.
  virtual int32_t checkTensors();
  // The best row of op for the ISA mask, over extents (null: input 0's padded element count):
  // 0, -10 when the mask admits no row (nothing computed), -11 as checkTensors or without data.
  int32_t runEntry(UnaryOp op, const float *params, const int64_t *extents = nullptr);
};

YEW_EXECUTE_KERNEL(abs_kernel, UnaryKernel)
YEW_EXECUTE_KERNEL(sqrt_kernel, UnaryKernel)
YEW_EXECUTE_KERNEL(relu_kernel, UnaryKernel)
YEW_EXECUTE_KERNEL(hsigmoid_kernel, UnaryKernel)
YEW_EXECUTE_KERNEL(hswish_kernel, UnaryKernel)
YEW_EXECUTE_KERNEL(sigmoid_kernel, UnaryKernel)

// The parameter classes: their fields are the floats before the ISA mask.
class relu6_kernel : public UnaryKernel {
 public:
  YEW_KERNEL_CREATE(relu6_kernel)
  int32_t execute() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  float slope = 0.0f;
};

class power_kernel : public UnaryKernel {
 public:
  YEW_KERNEL_CREATE(power_kernel)
  int32_t execute() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  float power = 0.0f, scale = 0.0f, shift = 0.0f;
};

// Output 0 in n16chw: the blocked entry over input 0's n, c, h, w; else the flat one.
class log_kernel : public UnaryKernel {
 public:
  YEW_KERNEL_CREATE(log_kernel)
  int32_t execute() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  float base = 0.0f, scale = 0.0f, shift = 0.0f;

 protected:
  int32_t checkTensors() override;
};

// Copies input 0's padded elements to output 0 when their buffers differ; drops nothing.
class dropout_kernel : public Kernel {
 public:
  YEW_KERNEL_CREATE(dropout_kernel)
  // The base's shapes; then -11 unless output 0 holds input 0's bytes.
  int32_t reshape() override;
  int32_t execute() override;
};

}  // namespace yew::neuron::runtime::x86

#endif
