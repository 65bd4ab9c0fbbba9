// exp_kernel (exp(x * scale + shift)), tanh_kernel and gelu_kernel (tanh form): the polynomial
// FMA entries when the mask admits FMA, else the math-library entries.
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_EXP_KERNELS_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_EXP_KERNELS_H

#include "yew/neuron/runtime/x86/x86_kernel.h"

namespace yew::neuron::runtime::x86 {

// -11 from execute when a buffer holds fewer floats than input 0's stored count.
class exp_kernel : public Kernel {
 public:
  YEW_KERNEL_CREATE(exp_kernel)
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t execute() override;

  float scale = 0.0f, shift = 0.0f;
};

// An entry pair over (src, count, dst): the FMA one when the mask admits FMA, else the plain.
class TranscendentalKernel : public Kernel {
 public:
  using Entry = void (*)(const float *, const int64_t *, float *);
  TranscendentalKernel(Entry fma, Entry plain) : fma_(fma), plain_(plain) {}
  int32_t execute() override;

 private:
  Entry fma_, plain_;
};

YEW_CONSTRUCTED_KERNEL(tanh_kernel, TranscendentalKernel)
YEW_CONSTRUCTED_KERNEL(gelu_kernel, TranscendentalKernel)

}  // namespace yew::neuron::runtime::x86

#endif
