// The 16-channel blocked (n16chw) direct convolution from a plain (nchw) input with 1x6 tiles
// (up to six pixels of one output row by 16 or 8 output channels), for the square kernels and
// strides of conv_n16chw_general_direct_blk1x6_nchw_in_kernels.inc: the execute dispatcher, twelve
// drivers, their 24 selectors and 288 micro-kernels, the filter packer, sizes, shape predicates and
// the weighted sum of further inputs. AVX with FMA (no AVX2 instruction); nothing is validated or
// reported: the kernel class refuses at load what these routines cannot compute.
//
// Micro-kernel (input, residual, tile, filter, bias, coefficients, &relu, &channels, &row_pitch,
// &plane_pitch, &output_row_pitch): W pixels by 8 or 16 channels from the bias, one fused
// multiply-add per kernel row, kernel column, input channel ascending; the add members then
// form fma(beta, residual, alpha * sum); the clamp is (0 > v ? 0 : v), so NaN and -0 pass.
// output_row_pitch is never read, row_pitch not by the 1x1 members; the plain members read
// neither residual nor coefficients.
#ifndef YEW_RUNTIME_X86_GENERATED_CONV_BLK1X6_NCHW_IN_TABLE_H
#define YEW_RUNTIME_X86_GENERATED_CONV_BLK1X6_NCHW_IN_TABLE_H

#include <stdint.h>

#include "yew/neuron/runtime/x86/generated/conv/n16chw_blocked_entries.h"

#define YNCR_CB6NI_MK_ARGS                                                                        \
  const float *input, const float *residual, float *tile, const float *filter, const float *bias, \
      const float *coefficients, const int32_t *relu_flag, const int32_t *channels,               \
      const int32_t *input_row_pitch, const int32_t *input_plane_pitch,                           \
      const int32_t *output_row_pitch
#define YNCR_CB6NI_MK_PASS                                                                 \
  input, residual, tile, filter, bias, coefficients, relu_flag, channels, input_row_pitch, \
      input_plane_pitch, output_row_pitch
#define YNCR_CB6NI_SELECT_ARGS                                                                    \
  const float *input, const float *residual, float *tile, const float *filter, const float *bias, \
      const float *coefficients, const int32_t *relu_flag, const int32_t *channel_width,          \
      const int32_t *rows, const int32_t *tile_width, const int32_t *channels,                    \
      const int32_t *input_row_pitch, const int32_t *input_plane_pitch,                           \
      const int32_t *output_row_pitch
#define YNCR_CB6NI_DRIVER_ARGS                                                                \
  const float *src, float *dst, const float *filter, const float *bias, const int32_t *batch, \
      const int32_t *group, const int32_t *ic, const int32_t *ih, const int32_t *iw,          \
      const int32_t *oc, const int32_t *pad_h, const int32_t *pad_w, const int32_t *flags,    \
      float *workspace, const NchwInFusionFields *fusion_fields

#define YNCR_CB6NI_DRIVER(K, S) conv_n16chw_general_direct_blk1x6_nchw_in_f##K##x##K##s##S
#define YNCR_CB6NI_SELECT(K, S) YNCR_PASTE(YNCR_CB6NI_DRIVER(K, S), _select)
#define YNCR_CB6NI_SELECT_ADD(K, S) YNCR_PASTE(YNCR_CB6NI_DRIVER(K, S), _select_add)
// post is empty for the plain members and _add for the add ones.
#define YNCR_CB6NI_MEMBER(K, S, post, oc, w) \
  YNCR_PASTE(YNCR_CB6NI_DRIVER(K, S), post##_oc##oc##_w##w)

// The 24 members of a row in table order, X(K, S, post, add, oc, w): plain 8, plain 16, add 8,
// add 16 channels, each of widths 1 to 6.
#define YNCR_CB6NI_WIDTHS(X, K, S, post, add, oc)                               \
  X(K, S, post, add, oc, 1)                                                     \
  X(K, S, post, add, oc, 2)                                                     \
  X(K, S, post, add, oc, 3) X(K, S, post, add, oc, 4) X(K, S, post, add, oc, 5) \
      X(K, S, post, add, oc, 6)
#define YNCR_CB6NI_MEMBERS(X, K, S)   \
  YNCR_CB6NI_WIDTHS(X, K, S, , 0, 8)  \
  YNCR_CB6NI_WIDTHS(X, K, S, , 0, 16) \
  YNCR_CB6NI_WIDTHS(X, K, S, _add, 1, 8) YNCR_CB6NI_WIDTHS(X, K, S, _add, 1, 16)

namespace yew::generated {

// The kernel class's fusion record, fields in order without gaps. The drivers read flags (a
// copy of it) and, through the address of residual_count, under bit 1 the four residual fields
// and under bit 5 dst_image_stride.
#pragma pack(push, 4)
struct NchwInFusionFields {
  int32_t residual_count;
  const float *const *residuals;  // residual_count tensors of the output's layout and stride
  float conv_coeff;               // factor of the convolution result
  const float *residual_coeffs;   // one factor per residual
  int32_t dst_image_stride;       // floats from one destination image to the next
};
struct NchwInFusionRecord {
  int32_t flags;  // bit 0 ReLU, bit 1 residual sum, bit 5 channel slice
  NchwInFusionFields fields;
};
#pragma pack(pop)

using ConvBlk1x6NchwInMicroFn = void (*)(YNCR_CB6NI_MK_ARGS);
using ConvBlk1x6NchwInSelectFn = void (*)(YNCR_CB6NI_SELECT_ARGS);
using ConvBlk1x6NchwInDriverFn = void (*)(YNCR_CB6NI_DRIVER_ARGS);

#define YNCR_CB6NI_DECLARE_MEMBER(K, S, post, add, oc, w) \
  void YNCR_CB6NI_MEMBER(K, S, post, oc, w)(YNCR_CB6NI_MK_ARGS);
#define YNCR_CONV_BLK1X6_NCHW_IN(set, K, S, P)              \
  YNCR_CB6NI_MEMBERS(YNCR_CB6NI_DECLARE_MEMBER, K, S)       \
  void YNCR_CB6NI_SELECT(K, S)(YNCR_CB6NI_SELECT_ARGS);     \
  void YNCR_CB6NI_SELECT_ADD(K, S)(YNCR_CB6NI_SELECT_ARGS); \
  void YNCR_CB6NI_DRIVER(K, S)(YNCR_CB6NI_DRIVER_ARGS);
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x6_nchw_in/conv_n16chw_general_direct_blk1x6_nchw_in_kernels.inc"
#undef YNCR_CONV_BLK1X6_NCHW_IN
#undef YNCR_CB6NI_DECLARE_MEMBER

// One row of the table: its driver, two selectors and 24 members in table order.
struct ConvBlk1x6NchwInShape {
  const char *name, *select_name, *select_add_name;
  int k, stride, window;  // window: P, the floats of one window row
  ConvBlk1x6NchwInDriverFn driver;
  ConvBlk1x6NchwInSelectFn select, select_add;
  const char *member_names[24];
  ConvBlk1x6NchwInMicroFn members[24];
  int member_add[24], member_oc[24], member_width[24];
};
extern const ConvBlk1x6NchwInShape kConvBlk1x6NchwInShapes[];
extern const int kConvBlk1x6NchwInShapeCount;

/* Entries */

// Equal strides 1 or 2 and a square kernel of the table pick the driver; anything else returns
// untouched. group is not read: the drivers compute one group.
#define YNCR_CB6NI_EXECUTE(entry)                                                              \
  void entry(const float *input, float *output, const float *filter, const float *bias,        \
             const int32_t *batch, const int32_t *group, const int32_t *ic, const int32_t *ih, \
             const int32_t *iw, const int32_t *oc, const int32_t *kernel_h,                    \
             const int32_t *kernel_w, const int32_t *stride_h, const int32_t *stride_w,        \
             const int32_t *pad_h, const int32_t *pad_w, void *workspace,                      \
             const NchwInFusionRecord *record)
YNCR_CB6NI_EXECUTE(conv_n16chw_general_direct_blk1x6_nchw_in_execute);

// [oc][ic][kh][kw] into blocks of 16 output channels, each ordered kernel position, input
// channel, the block's 16 output channels (zeros past oc); every float written once.
// workspace: the bias copy (ceil16(oc) floats) then one tile's input window, each rounded up
// to 64 bytes.
YNCR_N16CHW_LANE_ENTRIES(conv_n16chw_general_direct_blk1x6_nchw_in, )
// One group, a square kernel of the table, equal strides 1 or 2.
bool conv_n16chw_general_direct_blk1x6_nchw_in_supported(const int32_t *group, const int32_t *kh,
                                                         const int32_t *kw, const int32_t *sh,
                                                         const int32_t *sw);
bool conv_n16chw_general_direct_blk1x6_nchw_in_supported_ext(const int32_t *group, const int32_t *,
                                                             const int32_t *kh, const int32_t *kw,
                                                             const int32_t *, const int32_t *,
                                                             const int32_t *sh, const int32_t *sw);

// For each 16-channel block of channels, each of rows rows (row_stride apart) and each 8 floats
// of row_floats: out = fma(coefficient i, inputs[i], ... scale * out) over the inputs in order,
// clamped as max(v, +0) in the relu form (NaN and -0 give +0); after each block out and every
// inputs[i] move on by block_stride floats (the caller's array is advanced).
#define YNCR_CB6NI_ACCUMULATE(entry)                                                          \
  void entry(float *out, const float *scale, const float **inputs, const float *coefficients, \
             const int64_t *count, const int64_t *rows, const int64_t *row_floats,            \
             const int64_t *channels, const int64_t *row_stride, const int64_t *block_stride)
YNCR_CB6NI_ACCUMULATE(conv_n16chw_general_direct_blk1x6_nchw_in_accumulate_inputs);
YNCR_CB6NI_ACCUMULATE(conv_n16chw_general_direct_blk1x6_nchw_in_accumulate_inputs_relu);

}  // namespace yew::generated

#endif
