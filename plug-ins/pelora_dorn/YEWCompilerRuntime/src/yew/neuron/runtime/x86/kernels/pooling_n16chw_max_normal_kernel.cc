// Max pooling on n16chw tensors: the isa4096 entry (empty), else AVX, else -10.
#include "yew/neuron/runtime/x86/kernels/pooling_kernels.h"

#include "yew/neuron/runtime/x86/generated/pooling.h"

namespace yew::neuron::runtime::x86 {

YEW_POOLING_CLASS(pooling_n16chw_max_normal_kernel, kFormatN16chw, {
  if (checkIsa(isa::isa4096)) return run(pooling_n16chw_max_normal_fp32_isa4096);
  return checkIsa(isa::avx) ? run(pooling_n16chw_max_normal_fp32_avx) : -10;
})

}  // namespace yew::neuron::runtime::x86
