// The depthwise n16chw convolution with 2x3 tiles as conv_n16chw_general_ds_blk2x3_kernels.inc
// lists it: the name and argument macros, the fusion record, the declarations of the entries,
// drivers, selectors, tile sums and micro-kernels, the member records the selectors and tests read,
// and the packers and sizes of the six depthwise-style blocked types (five of them only pack and
// size: their compute entries are empty). Counts by address, sizes as 64-bit bytes; nothing is
// validated or reported.
//
// Micro-kernel contract: (src, add_src, dst, filter, bias, add_scales, &relu, &src_stride,
// &dst_stride), strides in floats. Each value is bias, then one fused multiply-add per tap, filter
// row by row; add members then alpha x acc (rounded) and one fused multiply-add of beta x the
// second input; ReLU by bit 0 of relu as max(0, v), so NaN and -0 pass. Plain members never read
// add_src or add_scales; 1-row members never read dst_stride, and with k = 1 no stride at all.
#ifndef YEW_RUNTIME_X86_GENERATED_CONV_DS_BLK2X3_TABLE_H
#define YEW_RUNTIME_X86_GENERATED_CONV_DS_BLK2X3_TABLE_H

#include <stdint.h>

#include "yew/neuron/runtime/x86/generated/conv/n16chw_blocked_entries.h"

namespace yew::neuron::runtime::x86 {

// The depthwise family's fusion record, fields in order without gaps: the kernel class fills it
// from its short record (alpha from fuse_word's bits, the coefficients from the fuse constant).
#pragma pack(push, 4)
struct DepthwiseFusion {
  uint32_t flags;             // bit 0 ReLU, bit 1 weighted sum, bit 5 channel slice
  int32_t count;              // extra inputs of the sum
  const float *const *extra;  // their data, each of the output's layout
  float alpha;                // weight of the convolution result
  const float *coefficients;  // weight of extra input i at i
  int32_t batch_stride;       // floats between destination images, with bit 5
};
#pragma pack(pop)

}  // namespace yew::neuron::runtime::x86

#define YNCR_DSB_MK_ARGS                                                                      \
  const float *src, const float *add_src, float *dst, const float *filter, const float *bias, \
      const float *add_scales, const int32_t *relu_flag, const int32_t *src_stride,           \
      const int32_t *dst_stride
#define YNCR_DSB_SELECT_ARGS                                                                  \
  const float *src, const float *add_src, float *dst, const float *filter, const float *bias, \
      const float *add_scales, const int32_t *tile_channels, const int32_t *tile_rows,        \
      const int32_t *tile_cols, const int32_t *relu_flag, const int32_t *src_stride,          \
      const int32_t *dst_stride
// The fusion tail is the record from its count on (null without a record).
#define YNCR_DSB_DRIVER_ARGS                                                                       \
  const float *input, float *output, const float *filter, const float *bias, const int32_t *batch, \
      const int32_t *channels, const int32_t *height, const int32_t *width, const int32_t *pad_h,  \
      const int32_t *pad_w, const int32_t *flags, float *workspace, const void *fusion_tail
#define YNCR_DSB_TILE_SUM_ARGS                                                          \
  float *dst, const float *alpha, const float *const *table, const float *coefficients, \
      const int64_t *count, const int64_t *rows, const int64_t *width, const int64_t *pitch
#define YNCR_DSB_EXECUTE_ARGS                                                                      \
  const float *input, float *output, const float *filter, const float *bias, const int32_t *batch, \
      const int32_t *channels, const int32_t *height, const int32_t *width,                        \
      const int32_t *kernel_h, const int32_t *kernel_w, const int32_t *stride_h,                   \
      const int32_t *stride_w, const int32_t *pad_h, const int32_t *pad_w, float *workspace,       \
      const yew::neuron::runtime::x86::DepthwiseFusion *fusion

#define YNCR_DSB_POST_add _add
#define YNCR_DSB_POST_plain
#define YNCR_DSB_ADD_add true
#define YNCR_DSB_ADD_plain false
#define YNCR_DSB_PASTE_(a, b, c, d, e, f, g, h, i) a##b##c##d##e##f##g##h##i
#define YNCR_DSB_PASTE(a, b, c, d, e, f, g, h, i) YNCR_DSB_PASTE_(a, b, c, d, e, f, g, h, i)
#define YNCR_DSB_DRIVER_NAME(K, S) conv_n16chw_general_ds_blk2x3_f##K##x##K##s##S
#define YNCR_DSB_NAME(k, s, post, R, Q) \
  YNCR_DSB_PASTE(YNCR_DSB_DRIVER_NAME(k, s), YNCR_DSB_POST_##post, _oc16_r, R, c, Q, , , )

// The twelve drivers: X(k, s, whole-plane strategy).
#define YNCR_DSB_DRIVERS(X) \
  X(1, 1, 0)                \
  X(1, 2, 0)                \
  X(3, 1, 1)                \
  X(3, 2, 0)                \
  X(5, 1, 1)                \
  X(5, 2, 1)                \
  X(7, 1, 1)                \
  X(7, 2, 1)                \
  X(9, 1, 1)                \
  X(9, 2, 1)                \
  X(11, 1, 1)               \
  X(11, 2, 1)

namespace yew::generated {

using DsBlk2x3MicroFn = void (*)(YNCR_DSB_MK_ARGS);
using DsBlk2x3SelectFn = void (*)(YNCR_DSB_SELECT_ARGS);
using DsBlk2x3DriverFn = void (*)(YNCR_DSB_DRIVER_ARGS);

#define YNCR_DS_BLK2X3(set, k, s, post, R, Q) \
  void YNCR_DSB_NAME(k, s, post, R, Q)(YNCR_DSB_MK_ARGS);
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_ds_blk2x3/conv_n16chw_general_ds_blk2x3_kernels.inc"
#undef YNCR_DS_BLK2X3

#define YNCR_DSB_DECLARE(k, s, plane)                                                           \
  void YNCR_DSB_DRIVER_NAME(k, s)(YNCR_DSB_DRIVER_ARGS);                                        \
  void YNCR_DSB_PASTE(YNCR_DSB_DRIVER_NAME(k, s), _select, , , , , , , )(YNCR_DSB_SELECT_ARGS); \
  void YNCR_DSB_PASTE(YNCR_DSB_DRIVER_NAME(k, s), _select_add, , , , , , , )(YNCR_DSB_SELECT_ARGS);
YNCR_DSB_DRIVERS(YNCR_DSB_DECLARE)
#undef YNCR_DSB_DECLARE

// One micro-kernel of the table.
struct DsBlk2x3Member {
  const char *name;
  int k, s;
  bool add;
  int R, Q;
  DsBlk2x3MicroFn fn;
};
extern const DsBlk2x3Member kDsBlk2x3Members[];
extern const int kDsBlk2x3MemberCount;

// One driver with its two selectors.
struct DsBlk2x3Driver {
  const char *name;
  int k, s;
  bool plane;  // has the whole-plane strategy
  DsBlk2x3DriverFn driver;
  DsBlk2x3SelectFn select, select_add;
};
extern const DsBlk2x3Driver kDsBlk2x3Drivers[];
extern const int kDsBlk2x3DriverCount;

// The most extra inputs a driver sums (its per-call table lives on its stack); a record with
// more computes nothing.
constexpr int32_t kDsBlk2x3MaxExtra = 64;

/* The FMA level */

// Picks the driver by the square kernel and the equal strides; anything else writes nothing.
void conv_n16chw_general_ds_blk2x3_execute(YNCR_DSB_EXECUTE_ARGS);
// (dilation_h, dilation_w, kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w).
bool conv_n16chw_general_ds_blk2x3_supported(const int32_t *dilation_h, const int32_t *dilation_w,
                                             const int32_t *kernel_h, const int32_t *kernel_w,
                                             const int32_t *stride_h, const int32_t *stride_w,
                                             const int32_t *pad_h, const int32_t *pad_w);
// alpha x dst, then one fused multiply-add per table entry in order; the _relu form then
// max(v, 0) (NaN and -0 become +0). rows x width floats, rows pitch apart.
void conv_n16chw_general_ds_blk2x3_tile_sum(YNCR_DSB_TILE_SUM_ARGS);
void conv_n16chw_general_ds_blk2x3_tile_sum_relu(YNCR_DSB_TILE_SUM_ARGS);

/* Packing and sizes of the six types (B the channel block of the packed filter) */

// One row per packer: X(type, suffix, B). name_pack_filter<suffix> (src, &C, &kh, &kw, dst):
// ceil(C / B) blocks of kh kw taps of B lanes, zeros past C; name_packed_filter_bytes<suffix>
// (&C, &kh, &kw) their size.
#define YNCR_DSB_PACKERS(X)                              \
  X(conv_n16chw_general_ds_blk2x3, , 16)                 \
  X(conv_n16chw_general_ds_blk2x3, _isa4096, 64)         \
  X(conv_n16chw_general_ds_blk1x7, , 64)                 \
  X(conv_n16chw_general_ds_blk2x3_dilation, , 64)        \
  X(conv_n16chw_general_ds_blk2x7, , 32)                 \
  X(conv_n16chw_general_ds_blk4x5, , 16)
#define YNCR_DSB_DECLARE_PACKER(name, suffix, B)                                         \
  void name##_pack_filter##suffix(const float *src, const int32_t *C, const int32_t *kh, \
                                  const int32_t *kw, float *dst);                        \
  int64_t name##_packed_filter_bytes##suffix(const int32_t *C, const int32_t *kh,        \
                                             const int32_t *kw);
YNCR_DSB_PACKERS(YNCR_DSB_DECLARE_PACKER)
#undef YNCR_DSB_DECLARE_PACKER

// (&N, &C, &kh, &kw, &sh, &sw, &ph, &pw, &H, &W); the FMA query reads no N.
#define YNCR_DSB_WS_ARGS                                                                       \
  const int32_t *N, const int32_t *C, const int32_t *kh, const int32_t *kw, const int32_t *sh, \
      const int32_t *sw, const int32_t *ph, const int32_t *pw, const int32_t *H, const int32_t *W
int64_t conv_n16chw_general_ds_blk2x3_workspace_bytes(YNCR_DSB_WS_ARGS);
int64_t conv_n16chw_general_ds_blk2x3_workspace_bytes_isa4096(YNCR_DSB_WS_ARGS);
int64_t conv_n16chw_general_ds_blk1x7_workspace_bytes(YNCR_DSB_WS_ARGS);
int64_t conv_n16chw_general_ds_blk2x7_workspace_bytes(YNCR_DSB_WS_ARGS);
int64_t conv_n16chw_general_ds_blk4x5_workspace_bytes(YNCR_DSB_WS_ARGS);
#define YNCR_DSB_DILATION_WS_ARGS                                                              \
  const int32_t *N, const int32_t *C, const int32_t *kh, const int32_t *kw, const int32_t *sh, \
      const int32_t *sw, const int32_t *ph, const int32_t *pw, const int32_t *dh,              \
      const int32_t *dw, const int32_t *H, const int32_t *W
int64_t conv_n16chw_general_ds_blk2x3_dilation_workspace_bytes(YNCR_DSB_DILATION_WS_ARGS);

// The ordinary convolution from nchw input to n16chw output: 64-output-channel blocks of
// (tap, input channel) rows.
// workspace (reads kh, kw, sh, sw, oc, ic): the input window and the bias copy.
YNCR_N16CHW_LANE_ENTRIES(conv_n16chw_general_direct_blk2x3_nchw_in, )

/* The 0x1000 level: compute entries that return at once, and support queries */

void conv_n16chw_general_ds_blk2x3_execute_isa4096(YNCR_DSB_EXECUTE_ARGS);
void conv_n16chw_general_ds_blk1x7_execute_isa4096(YNCR_DSB_EXECUTE_ARGS);
void conv_n16chw_general_ds_blk2x7_execute_isa4096(YNCR_DSB_EXECUTE_ARGS);
void conv_n16chw_general_ds_blk4x5_execute_isa4096(YNCR_DSB_EXECUTE_ARGS);
void conv_n16chw_general_ds_blk2x3_dilation_execute_isa4096(
    const float *input, float *output, const float *filter, const float *bias, const int32_t *batch,
    const int32_t *channels, const int32_t *height, const int32_t *width, const int32_t *kernel_h,
    const int32_t *kernel_w, const int32_t *stride_h, const int32_t *stride_w, const int32_t *pad_h,
    const int32_t *pad_w, const int32_t *dilation_h, const int32_t *dilation_w, float *workspace,
    const yew::neuron::runtime::x86::DepthwiseFusion *fusion);
void conv_n16chw_general_direct_blk2x3_nchw_in_execute_isa4096(
    const float *input, float *output, const float *filter, const float *bias, const int32_t *batch,
    const int32_t *group, const int32_t *IC, const int32_t *height, const int32_t *width,
    const int32_t *OC, const int32_t *kernel_h, const int32_t *kernel_w, const int32_t *stride_h,
    const int32_t *stride_w, const int32_t *pad_h, const int32_t *pad_w, float *workspace,
    const yew::neuron::runtime::x86::DepthwiseFusion *fusion);
bool conv_n16chw_general_ds_blk2x3_supported_isa4096();
bool conv_n16chw_general_ds_blk1x7_supported_isa4096();
bool conv_n16chw_general_ds_blk2x3_dilation_supported_isa4096();
bool conv_n16chw_general_ds_blk2x7_supported_isa4096();
bool conv_n16chw_general_ds_blk4x5_supported_isa4096();
// (&v, &kh, &kw, &sh, &sw, &ph, &pw): v 1, a 1x1 unpadded or odd square kernel up to 11, equal
// strides 1 or 2.
bool conv_n16chw_general_direct_blk2x3_nchw_in_supported_isa4096(
    const int32_t *v, const int32_t *kh, const int32_t *kw, const int32_t *sh, const int32_t *sw,
    const int32_t *ph, const int32_t *pw);

}  // namespace yew::generated

#endif
