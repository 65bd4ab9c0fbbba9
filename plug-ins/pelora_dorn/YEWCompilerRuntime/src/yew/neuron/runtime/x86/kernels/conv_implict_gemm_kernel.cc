// The implicit-GEMM convolution on nchw tensors, ReLU as a pass over the output.
#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"

namespace yew::neuron::runtime::x86 {

YEW_CONV_INFO(conv_implict_gemm_kernel, "conv_implict_gemm", {}, isa::avx_fma, kIfOriginal,
              kIfOriginal, false, false, true, false, true, false, true, false, false, kNoRecord, 0)

}  // namespace yew::neuron::runtime::x86
