// PReLU, y = max(x, 0) + slope * min(x, 0): prelu_channel_shared_kernel with one slope for the
// whole tensor, prelu_nchw_per_channel_kernel and prelu_nchw16_per_channel_kernel with one
// slope per channel from the model's constant data.
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_PRELU_KERNELS_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_PRELU_KERNELS_H

#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

namespace yew::neuron::runtime::x86 {

class prelu_channel_shared_kernel : public Kernel {
 public:
  YEW_KERNEL_CREATE(prelu_channel_shared_kernel)
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  // -10 when the mask admits neither AVX nor the 128-bit level; -11 when a buffer is short.
  int32_t execute() override;

  float slope = 0.0f;
};

class PreluPerChannelKernel : public NormKernel {
 public:
  using NormKernel::NormKernel;
  // The slope array's data index; -4 when it names no constant (or the record falls short).
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  // -11 when the slopes are fewer than input 0's channels.
  int32_t reshape() override;
  int32_t execute() override;

  ConstantFloats slopes;  // the runtime's copy of the constant
};

YEW_KERNEL_VARIANT(prelu_nchw_per_channel_kernel, PreluPerChannelKernel, false)
YEW_KERNEL_VARIANT(prelu_nchw16_per_channel_kernel, PreluPerChannelKernel, true)

}  // namespace yew::neuron::runtime::x86

#endif
