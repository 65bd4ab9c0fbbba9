// The Winograd F(6x6,3x3) convolution on nchw tensors.
#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"

#include "yew/neuron/runtime/x86/kernels/conv_winograd_check.h"

namespace yew::neuron::runtime::x86 {

YEW_CONV_INFO(conv_winograd_6x3_kernel, "conv_winograd_6x3", {}, isa::avx, kIfOriginal, kIfOriginal,
              false, false, false, false, true, false, false, false, false, kNoRecord, 0,
              checkWinograd<6>)

}  // namespace yew::neuron::runtime::x86
