// tanh: the polynomial blocks at the FMA level, else expf of x and -x.
#include "yew/neuron/runtime/x86/generated/elementwise.h"
#include "yew/neuron/runtime/x86/kernels/exp_kernels.h"

namespace yew::neuron::runtime::x86 {

tanh_kernel::tanh_kernel() : TranscendentalKernel(tanh_fp32_fma, tanh_fp32) {}

}  // namespace yew::neuron::runtime::x86
