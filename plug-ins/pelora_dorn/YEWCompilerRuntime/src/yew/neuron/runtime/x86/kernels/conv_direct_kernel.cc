// The direct 3x3 and 5x5 convolution on nchw tensors, ReLU as a pass over the output.
#include "yew/neuron/runtime/x86/kernels/conv_kernel.h"

#include "yew/common/logger.h"
#include "yew/neuron/runtime/runtime.h"

namespace yew::neuron::runtime::x86 {

namespace {

// The direct family packs and reads the filter of one group over all input channels: with more
// groups it would read past a filter of c / group channels per output.
int32_t checkDirect(const ConvKernel &k) {
  const ConvParam &p = k.param;
  if (p.group == 1) return 0;
  YEW_LOG(4, k.owner ? k.owner->sink : nullptr)
      << "conv_direct_kernel: group " << p.group << " is not 1; the direct convolution computes "
      << "one group";
  return -4;
}

}  // namespace

YEW_CONV_INFO(conv_direct_kernel, "conv_direct", {}, isa::avx_fma, kIfOriginal, kIfOriginal, false,
              false, true, false, true, false, true, false, false, kNoRecord, 0, checkDirect)

}  // namespace yew::neuron::runtime::x86
