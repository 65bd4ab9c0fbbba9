// The compiled-graph runtime's non-fused Winograd convolutions F(2x2,3x3) and F(6x6,3x3) on nchw
// tensors: 3x3 kernel, stride 1, zero padding, groups, bias, optional ReLU. Three passes per
// 24-tile block: input transform (six tiles in the lanes of one vector), a 6-tile x 16-channel
// FMA product per transform position continuing its chain across input-channel blocks, and the
// output transform with the bias. Scalars by address; AVX with FMA, no processor test.
//
// Input-channel blocks come from the L3 size of the CPU record (8 MiB when it reads below 64)
// and are built into the transformed filter: a filter transformed on another machine may not fit.
// Shapes the tile rule cannot cover (output below one tile), an empty block and sizes past
// INT32_MAX are declined: the entries write nothing and the size routines answer 0.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_CONV_WINOGRAD_NCHW_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_CONV_WINOGRAD_NCHW_H

#include <stdint.h>

namespace yew::generated {

#define YNCR_WINOGRAD_EXECUTE_ARGS                                                           \
  const float *src, const int32_t *batch, const int32_t *group, const int32_t *ic_per_group, \
      const int32_t *oc_per_group, const int32_t *in_h, const int32_t *in_w,                 \
      const int32_t *pad_h, const int32_t *pad_w, const float *filter, const float *bias,    \
      void *workspace, float *dst
#define YNCR_WINOGRAD_SHAPE_ARGS                                                              \
  const float *src, const int32_t *batch, const int32_t *group, const int32_t *ic_per_group,  \
      const int32_t *oc_per_group, const int32_t *in_h, const int32_t *in_w,                  \
      const int32_t *pad_h, const int32_t *pad_w
// Output-transform members: F(2x2) (out, products, bias, &plane, &out_w); F(6x6) takes the
// transform scratch second.
#define YNCR_WINOGRAD_OUTPUT_ARGS_2 \
  float *out, const float *products, const float *bias, const int32_t *plane, const int32_t *out_w
#define YNCR_WINOGRAD_OUTPUT_ARGS_6                                                         \
  float *out, float *scratch, const float *products, const float *bias, const int32_t *plane, \
      const int32_t *out_w
#define YNCR_WINOGRAD_POST_none
#define YNCR_WINOGRAD_POST_relu relu_
#define YNCR_WINOGRAD_CAT_(a, b, c, d) a##b##c##d
#define YNCR_WINOGRAD_CAT(a, b, c, d) YNCR_WINOGRAD_CAT_(a, b, c, d)
#define YNCR_WINOGRAD_OUTPUT_NAME(stem, post, n) \
  YNCR_WINOGRAD_CAT(conv_##stem##_output_transform_, YNCR_WINOGRAD_POST_##post, oc, n)

// The six windows of one six-tile group: first element, row stride, channel stride (floats).
struct WinogradWindows {
  const float *ptr[6];
  int64_t row_stride[6];
  int64_t channel_stride[6];
};

#define WINOGRAD_NCHW_FAMILY(set, stem, m)                                                     \
  void conv_##stem##_execute(YNCR_WINOGRAD_EXECUTE_ARGS);                                      \
  void conv_##stem##_relu_execute(YNCR_WINOGRAD_EXECUTE_ARGS);                                 \
  int32_t conv_##stem##_supported(const int32_t *kernel_h, const int32_t *kernel_w,            \
                                  const int32_t *stride_h, const int32_t *stride_w);           \
  void conv_##stem##_transform_filter(const float *raw, const int32_t *ic_per_group,           \
                                      const int32_t *oc_per_group, const int32_t *group,       \
                                      float *out);                                             \
  int32_t conv_##stem##_transformed_filter_bytes(const int32_t *group,                         \
                                                 const int32_t *ic_per_group,                  \
                                                 const int32_t *oc_per_group);                 \
  int32_t conv_##stem##_transformed_filter_floats(const int32_t *group,                        \
                                                  const int32_t *ic_per_group,                 \
                                                  const int32_t *oc_per_group);                \
  int32_t conv_##stem##_workspace_bytes(const int32_t *batch, const int32_t *in_h,             \
                                        const int32_t *in_w, const int32_t *ic_per_group,      \
                                        const int32_t *pad_h, const int32_t *pad_w,            \
                                        const int32_t *oc_per_group);                          \
  int32_t conv_##stem##_ic_block(const int32_t *oc_per_group, const int32_t *ic_per_group);    \
  /* image and origin of tile t (clamped to T - 1 = tiles - 1) */                              \
  void conv_##stem##_tile_origin(const int32_t *table, int64_t t, int64_t tiles,               \
                                 int64_t tiles_per_image, int64_t *img, int32_t *y,            \
                                 int32_t *x);                                                  \
  /* the six windows of the group starting at tile first, for icn channels from ic0 of group g */ \
  void conv_##stem##_gather_tiles(const int32_t *table, int64_t first, YNCR_WINOGRAD_SHAPE_ARGS,  \
                                  int64_t g, int64_t ic0, int32_t icn, float *patch,              \
                                  WinogradWindows *w);                                            \
  void conv_##stem##_input_transform(const WinogradWindows *w, float *section, float *scratch, \
                                     int32_t icn);
#define WINOGRAD_NCHW_GEMM(set, stem, m, kind)                                         \
  void conv_##stem##_gemm_##kind(float *out, const float *filter, const float *inputs, \
                                 const int32_t *icn);
#define WINOGRAD_NCHW_OUTPUT(set, stem, m, post, n) \
  void YNCR_WINOGRAD_OUTPUT_NAME(stem, post, n)(YNCR_WINOGRAD_OUTPUT_ARGS_##m);
#include "yew/neuron/runtime/x86/generated/conv/winograd_nchw_kernels.inc"

}  // namespace yew::generated

#endif
