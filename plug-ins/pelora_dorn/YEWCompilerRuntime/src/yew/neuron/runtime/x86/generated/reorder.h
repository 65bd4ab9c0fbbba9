// The two single-precision layouts' reorders (plain nchw and 16-channel blocked n16chw) and byte
// sizes. Channels are given as two factors of which at most one differs from 1; otherwise the
// reorders write nothing and the blocked size is 0. The blocked form pads the channels to a
// multiple of 16 with 0.0.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_REORDER_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_REORDER_H

#include <stdint.h>

// The arguments of every reorder below.
#define YEW_REORDER_ARGS                                                                          \
  const float *src, float *dst, const int32_t *n, const int32_t *c_outer, const int32_t *c_inner, \
      const int32_t *spatial

extern "C" {

void reorder_nchw_to_n16chw_fp32(YEW_REORDER_ARGS);
void reorder_n16chw_to_nchw_fp32(YEW_REORDER_ARGS);
uint64_t nchw_tensor_bytes(const int32_t *n, const int32_t *c, const int32_t *h,
                           const int32_t *w);
uint64_t n16chw_tensor_bytes(const int32_t *n, const int32_t *c_outer, const int32_t *c_inner,
                             const int32_t *spatial);
}

namespace yew::neuron::runtime::x86 {

// One instance of the reorder template each: 8x8 tiles by 256-bit AVX transposes, or by scalar
// copies (taken where the processor lacks AVX). Same arguments as the entries above.
using ReorderFn = void (*)(YEW_REORDER_ARGS);
void reorderNchwToN16chwAvx(YEW_REORDER_ARGS);
void reorderN16chwToNchwAvx(YEW_REORDER_ARGS);
void reorderNchwToN16chwScalar(YEW_REORDER_ARGS);
void reorderN16chwToNchwScalar(YEW_REORDER_ARGS);

}  // namespace yew::neuron::runtime::x86

#endif
