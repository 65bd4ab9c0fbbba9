// The general direct convolution's entries on NCHW float tensors: square kernels 1, 3, 5, 7, 9
// and 11 at equal strides 1 or 2, zero padding, groups, a bias per output channel, plain or
// with the fused ReLU. The FMA level (16-channel blocks) runs; the 0x1000 level (32-channel
// blocks) packs and sizes but computes nothing. Scalars by address, never written; nothing is
// validated or reported: the kernel class refuses what the drivers cannot take.
#ifndef YEW_RUNTIME_X86_GENERATED_CONV_GENERAL_DIRECT_H
#define YEW_RUNTIME_X86_GENERATED_CONV_GENERAL_DIRECT_H

#include <stdint.h>

namespace yew::generated {

// (src, dst, workspace, packed filter, bias of group x num_output, batch, group, channels and
// num_output per group, src_h, src_w, kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w).
#define YNCR_GD_EXECUTE_ARGS                                                                  \
  const float *src, float *dst, float *workspace, const float *packed_filter,                 \
      const float *bias, const int32_t *batch, const int32_t *group, const int32_t *channels, \
      const int32_t *num_output, const int32_t *src_h, const int32_t *src_w,                  \
      const int32_t *kernel_h, const int32_t *kernel_w, const int32_t *stride_h,              \
      const int32_t *stride_w, const int32_t *pad_h, const int32_t *pad_w

// Runs the driver of (kernel, stride); any other geometry returns at once, nothing touched.
void conv_general_direct_execute(YNCR_GD_EXECUTE_ARGS);
void conv_general_direct_relu_execute(YNCR_GD_EXECUTE_ARGS);

// 8 (T + 2 (P + 8)) bytes: T tiles of 6 pixels per output plane, P = channels kernel_h
// (kernel_w + 5 stride_w) panel floats; 0 for a stride below 1.
int64_t conv_general_direct_workspace_bytes(const int32_t *channels, const int32_t *kernel_h,
                                            const int32_t *kernel_w, const int32_t *src_h,
                                            const int32_t *src_w, const int32_t *stride_h,
                                            const int32_t *stride_w, const int32_t *pad_h,
                                            const int32_t *pad_w);
// 4 x ceil16(num_output) x group x channels x kernel_h x kernel_w.
#define YNCR_GD_PACKED_FILTER_BYTES(entry)                                                \
  int64_t entry(const int32_t *group, const int32_t *channels, const int32_t *num_output, \
                const int32_t *kernel_h, const int32_t *kernel_w)
YNCR_GD_PACKED_FILTER_BYTES(conv_general_direct_packed_filter_bytes);
// Weights [group num_output][channels][kernel_h][kernel_w] into blocks of 16 output channels per
// group, one 16-lane tap after another, lanes past num_output 0.
#define YNCR_GD_PACK_FILTER(entry)                                                      \
  void entry(const float *weights, const int32_t *group, const int32_t *num_output,     \
             const int32_t *channels, const int32_t *kernel_h, const int32_t *kernel_w, \
             float *packed)
YNCR_GD_PACK_FILTER(conv_general_direct_pack_filter);

// The 0x1000 level: the same packing at 32 lanes, its sizes, and execute entries that return
// at once (the runtime never selects the level on its own: no processor record offers it).
YNCR_GD_PACK_FILTER(conv_general_direct_pack_filter_isa4096);
YNCR_GD_PACKED_FILTER_BYTES(conv_general_direct_packed_filter_bytes_isa4096);
int64_t conv_general_direct_workspace_bytes_isa4096(
    const int32_t *group, const int32_t *num_output, const int32_t *channels,
    const int32_t *kernel_h, const int32_t *kernel_w, const int32_t *src_h, const int32_t *src_w,
    const int32_t *stride_h, const int32_t *stride_w, const int32_t *pad_h, const int32_t *pad_w);
// (k + 2 s1) (k + 3 s2) c 4 + 64 of its second (c), fourth (k), seventh (s1) and eighth (s2)
// arguments; the others are not read.
int64_t conv_general_direct_panel_bytes_isa4096(const int32_t *, const int32_t *c,
                                                const int32_t *, const int32_t *k,
                                                const int32_t *, const int32_t *,
                                                const int32_t *s1, const int32_t *s2);
bool conv_general_direct_return_false_isa4096();
// (src, batch, channels, group, src_h, src_w, num_output, kernel_h, kernel_w, stride_h,
// stride_w, pad_h, pad_w, packed filter, bias, workspace, dst).
#define YNCR_GD_EXECUTE_ISA4096_ARGS                                                          \
  const float *src, const int32_t *batch, const int32_t *channels, const int32_t *group,      \
      const int32_t *src_h, const int32_t *src_w, const int32_t *num_output,                  \
      const int32_t *kernel_h, const int32_t *kernel_w, const int32_t *stride_h,              \
      const int32_t *stride_w, const int32_t *pad_h, const int32_t *pad_w,                    \
      const float *packed_filter, const float *bias, float *workspace, float *dst
void conv_general_direct_execute_isa4096(YNCR_GD_EXECUTE_ISA4096_ARGS);
void conv_general_direct_relu_execute_isa4096(YNCR_GD_EXECUTE_ISA4096_ARGS);

}  // namespace yew::generated

#endif
