// The Winograd F(2x2,3x3) convolution on nchw tensors.
#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"

#include "yew/neuron/runtime/x86/kernels/conv_winograd_check.h"

namespace yew::neuron::runtime::x86 {

YEW_CONV_INFO(conv_winograd_2x3_kernel, "conv_winograd_2x3", {}, isa::avx, kIfOriginal, kIfOriginal,
              false, false, false, false, true, false, false, false, false, kNoRecord, 0,
              checkWinograd<2>)

}  // namespace yew::neuron::runtime::x86
