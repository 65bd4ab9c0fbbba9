// The data-movement entries: concatenation, slicing and the centre crop, the channel shuffles,
// the four-axis transpose and the exchange (an out-of-place matrix transpose), reflection
// padding, the mirror, the box-relative point transform, nearest upsampling and the two subpixel
// rearrangements.
//
// Tensors are single-precision nchw or n16chw (channels padded to 16, 16 lanes per pixel). Entries
// move bits unchanged (the crop with factors other than 1 and 0, and the point transform, do
// arithmetic); they check nothing and report nothing: extents and pointers are the caller's
// contract.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_MOVEMENT_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_MOVEMENT_H

#include <stdint.h>

extern "C" {

/* Concatenation. The extent table holds count extents, then count running offsets. */
int32_t concat_nchw_offset_table_size(const int32_t *count);
void concat_nchw_record_input_extent(int32_t *table, const int32_t *index, const int32_t *count,
                                     const int32_t *extent);
int32_t concat_n16chw_offset_table_size(const int32_t *count);
void concat_n16chw_record_input_extent(int32_t *table, const int32_t *index,
                                       const int32_t *count, const int32_t *extent);
void concat_fp32_nchw(const float *const *inputs, float *output, const int32_t *count,
                      const int32_t *outer, const int32_t *inner, const int32_t *table);
// Along channels; input j is not copied when bit (j mod 32) of skip_mask is set.
void concat_fp32_n16chw(const float *const *inputs, float *output, const int32_t *count,
                        const int32_t *n, const int32_t *spatial, const int32_t *table,
                        int32_t skip_mask);

/* Slicing at count cumulative points into count + 1 outputs; an axis outside 0..3 writes
 * nothing. */
#define YNCR_SLICE_ENTRY(entry)                                                                    \
  void entry(const float *input, float *const *outputs, const int32_t *n, const int32_t *c,        \
             const int32_t *h, const int32_t *w, const int32_t *axis, const int32_t *slice_points, \
             const int32_t *count)
YNCR_SLICE_ENTRY(slice_fp32_nchw);
YNCR_SLICE_ENTRY(slice_fp32_nchw16);
// The centred crop_h x crop_w window of every plane: out = in x alpha + out x beta (a plain
// copy for 1 and 0).
void crop_center_fp32(const float *input, float *output, const int32_t *n, const int32_t *c,
                      const int32_t *h, const int32_t *w, const int32_t *crop_h,
                      const int32_t *crop_w, const int32_t *out_h, const int32_t *out_w,
                      const float *alpha, const float *beta);

/* Channel shuffle: output channel j takes input channel (j mod g) x (c / g) + j / g; a group of
 * 0 writes nothing. The n16chw form leaves the output's padding lanes alone. */
#define YNCR_SHUFFLE_ENTRY(entry)                                                    \
  void entry(const int32_t *n, const int32_t *c, const int32_t *h, const int32_t *w, \
             const int32_t *group, const float *input, float *output)
YNCR_SHUFFLE_ENTRY(channel_shuffle_fp32_nchw);
YNCR_SHUFFLE_ENTRY(channel_shuffle_fp32_nchw16);
// dst[16p + l] = lane_src[l][16p] for p < *pixels and l < K, K = 1..16.
#define YNCR_SHUFFLE_GATHER(k)                                                             \
  void channel_shuffle_gather_##k(const int64_t *pixels, const float *const *lane_src, \
                                  float *dst);
#include "yew/neuron/runtime/x86/generated/shuffle_kernels.inc"
#undef YNCR_SHUFFLE_GATHER

/* Output axis i is input axis dim_i. */
void transpose_fp32(const float *input, float *output, const int32_t *n, const int32_t *c,
                    const int32_t *h, const int32_t *w, const int32_t *dim0,
                    const int32_t *dim1, const int32_t *dim2, const int32_t *dim3);
// (n, c, h, w) to (w, n, c, h): the rows x cols matrix transposed.
void exchange_fp32(int32_t cols, int32_t rows, const float *input, float *output);
void transpose_2d_blocked_fp32(int32_t rows, int32_t cols, int32_t src_stride, const float *src,
                               int32_t dst_stride, float *dst);

/* Reflection padding (the edge not repeated), the row mirror and the box-relative points. */
void reflection_pad_fp32_nchw(const float *input, float *output, const int32_t *n,
                              const int32_t *c, const int32_t *h, const int32_t *w,
                              const int32_t *out_h, const int32_t *out_w, const int32_t *pad_h,
                              const int32_t *pad_w);
void mirror_fp32_nchw(float *output, const float *input, const int32_t *rows,
                      const int32_t *cols);
void maintransform_fp32_nchw(const float *points, const float *boxes, int32_t n, int32_t c,
                             int32_t roi_pooled_h, int32_t roi_pooled_w, float *output);
void maintransform_fp32_n16chw(const float *points, const float *boxes, int32_t n, int32_t c,
                               int32_t roi_pooled_h, int32_t roi_pooled_w, float *output);

/* Nearest upsampling by f (out = in x alpha + out x beta) and the subpixel rearrangements,
 * which take the OUTPUT's extents. */
void nnupsample_fp32_nchw(float *output, const float *input, const int32_t *n, const int32_t *c,
                          const int32_t *h, const int32_t *w, const int32_t *out_h,
                          const int32_t *out_w, const int32_t *factor, const float *alpha,
                          const float *beta);
void subpixeldown_fp32_nchw(const int32_t *n, const int32_t *c, const int32_t *h,
                            const int32_t *w, const int32_t *r, const float *input,
                            float *output);
void subpixelup_fp32_nchw(const int32_t *n, const int32_t *c, const int32_t *h,
                          const int32_t *w, const int32_t *r, const float *input, float *output);
}

#endif
