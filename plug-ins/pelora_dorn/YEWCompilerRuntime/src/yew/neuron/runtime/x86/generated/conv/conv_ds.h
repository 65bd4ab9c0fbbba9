// The depthwise 3x3 convolution entry on nchw float tensors: filter packers and their sizes,
// workspace sizes and the batch entries at the FMA level (the one the kernel class calls) and
// the AVX and SSE levels. Integers by value; nothing is validated or reported: a kernel other
// than 3x3, or strides other than 1,1 and 2,2, make the entries write nothing.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_CONV_CONV_DS_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_CONV_CONV_DS_H

#include <stdint.h>

namespace yew::generated {

#define YNCR_DS_ENTRY_DECLARE(sfx)                                                             \
  /* Per group of 8 (4 at SSE) channels and tap, the channels side by side, 0 past the last. */ \
  void conv_ds_pack_filter##sfx(const float *source, int kernel_h, int kernel_w, int channels, \
                                float *destination);                                          \
  int64_t conv_ds_packed_filter_bytes##sfx(int kernel_h, int kernel_w, int channels);         \
  /* Flag 1 and the bytes of P and T for a 3x3 kernel at strides 1,1 or 2,2, else 0 and 0; */ \
  /* bytes -1 when they fall outside 0 .. INT32_MAX. */                                       \
  void conv_ds_workspace_bytes##sfx(int in_h, int in_w, int kernel_h, int kernel_w,           \
                                    int stride_h, int stride_w, int pad_h, int pad_w,         \
                                    int channels, int32_t *applicable, int32_t *bytes);       \
  /* Images n*channels*in_h*in_w floats apart in, n*channels*out_h*out_w out. */               \
  void conv_ds_execute##sfx(int batch, int channels, int in_h, int in_w, int out_h, int out_w, \
                            int kernel_h, int kernel_w, int pad_h, int pad_w, int stride_h,   \
                            int stride_w, const float *src, int unused, const float *filter,  \
                            const float *bias, float *workspace, float *dst);
YNCR_DS_ENTRY_DECLARE()
YNCR_DS_ENTRY_DECLARE(_avx)
YNCR_DS_ENTRY_DECLARE(_sse)
#undef YNCR_DS_ENTRY_DECLARE

}  // namespace yew::generated

#endif
