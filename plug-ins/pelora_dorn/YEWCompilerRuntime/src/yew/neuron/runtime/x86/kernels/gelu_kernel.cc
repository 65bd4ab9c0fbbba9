// GELU in its tanh form: the polynomial blocks at the FMA level, else double precision.
#include "yew/neuron/runtime/x86/generated/elementwise.h"
#include "yew/neuron/runtime/x86/kernels/exp_kernels.h"

namespace yew::neuron::runtime::x86 {

gelu_kernel::gelu_kernel() : TranscendentalKernel(gelu_fp32_fma, gelu_fp32) {}

}  // namespace yew::neuron::runtime::x86
