// The flat element-wise entries (rows of elementwise_kernels.inc): the sum, maximum and product
// of several same-sized inputs, PReLU with one shared or one per-channel slope, and the scaled
// exponential, tanh and GELU. Counts and extents come by address; a count (or extent) of 0 or
// less writes nothing. Nothing is checked: the caller guarantees buffers that hold count
// elements (n, c, h, w for the per-channel PReLU, with c slopes).
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_ELEMENTWISE_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_ELEMENTWISE_H

#include <stdint.h>

#define YNCR_ELEMENTWISE_ARGS_eltwise_add                                                \
  (float *dst, const float *const *srcs, const float *coeffs, const int32_t *num_inputs, \
   const int32_t *count)
#define YNCR_ELEMENTWISE_ARGS_eltwise_max \
  (float *dst, const float *const *srcs, const int32_t *num_inputs, const int32_t *count)
#define YNCR_ELEMENTWISE_ARGS_eltwise_prod YNCR_ELEMENTWISE_ARGS_eltwise_max
#define YNCR_ELEMENTWISE_ARGS_prelu_channel_shared \
  (const float *src, const int64_t *count, const float *slope, float *dst)
#define YNCR_ELEMENTWISE_ARGS_prelu_per_channel_nchw                                         \
  (const int32_t *n, const int32_t *c, const int32_t *h, const int32_t *w, const float *src, \
   const float *slopes, float *dst)
#define YNCR_ELEMENTWISE_ARGS_prelu_per_channel_nchw16 YNCR_ELEMENTWISE_ARGS_prelu_per_channel_nchw
#define YNCR_ELEMENTWISE_ARGS_exp \
  (float *dst, const float *src, const int64_t *count, const float *scale, const float *shift)
#define YNCR_ELEMENTWISE_ARGS_tanh (const float *src, const int64_t *count, float *dst)
#define YNCR_ELEMENTWISE_ARGS_gelu YNCR_ELEMENTWISE_ARGS_tanh

extern "C" {
#define YNCR_ELEMENTWISE(entry, operation, set) void entry YNCR_ELEMENTWISE_ARGS_##operation;
#include "yew/neuron/runtime/x86/generated/elementwise_kernels.inc"
#undef YNCR_ELEMENTWISE
}

#endif
