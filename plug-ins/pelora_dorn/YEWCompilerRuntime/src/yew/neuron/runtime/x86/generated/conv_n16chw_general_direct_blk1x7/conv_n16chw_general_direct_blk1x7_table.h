// The 1x7 blocked convolution on n16chw tensors (kernel type
// "YEW3.x86.fp32.convolution.general_direct.blk1x7.n16chw"): the execute entry, the twelve
// drivers of conv_n16chw_general_direct_blk1x7_kernels.inc with their selectors and 192
// micro-kernel slots, the eight epilogue helpers, the packer and sizes of the FMA level, the
// entries of the level above it, and the row records that the selectors, the execute and the tests
// read. Nothing here validates or reports: the kernel class refuses what the family cannot serve.
//
// Micro-kernel contract: one 1x7 tile (7 pixels x 16 channels, channel j of pixel p at 16 p + j)
// starts from the bias (or, with accumulate, from the tile), takes one fused multiply-add per
// tap and input channel (taps row-major, channels ascending within a tap; one 16-float filter
// row per step, read front to back), then the post-op, and stores all 112 floats. Strides are
// byte counts by address, read with their two low bits cleared.
#ifndef YEW_RUNTIME_X86_GENERATED_CONV_BLK1X7_TABLE_H
#define YEW_RUNTIME_X86_GENERATED_CONV_BLK1X7_TABLE_H

#include <immintrin.h>
#include <stdint.h>

#include "yew/neuron/runtime/x86/generated/conv/n16chw_blocked_entries.h"

#define YNCR_B7_MK_ARGS                                                                    \
  float *out_tile, const float *in_panel, const float *packed_filter, const float *bias,   \
      int32_t in_channels, const uint64_t *in_row_stride, const uint64_t *in_block_stride, \
      uint8_t accumulate, const float *second_tile
#define YNCR_B7_MK_PASS \
  out_tile, in_panel, packed_filter, bias, in_channels, in_row_stride, in_block_stride, accumulate, second_tile
#define YNCR_B7_SELECT_ARGS                                                                \
  float *out_tile, const float *in_panel, const float *packed_filter, const float *bias,   \
      int32_t in_channels, const uint64_t *in_row_stride, const uint64_t *in_block_stride, \
      uint8_t accumulate, uint8_t more_than_7_oc_left, int32_t post_op,                    \
      const float *second_tile
#define YNCR_B7_DRIVER_ARGS                                                                 \
  const float *input, int32_t N, int32_t IC, int32_t H, int32_t W, int32_t OC, int32_t ph,  \
      int32_t pw, const float *packed_filter, const float *bias, void *workspace,           \
      float *output, const Blk1x7FusionRecord *record

#define YNCR_B7_DRIVER_NAME(K, S) conv_n16chw_general_direct_blk1x7_f##K##x##K##s##S
#define YNCR_B7_SELECT_NAME(K, S) conv_n16chw_general_direct_blk1x7_f##K##x##K##s##S##_select
#define YNCR_B7_ENTRY_NAME(K, S, post, oc, ic) \
  conv_n16chw_general_direct_blk1x7_f##K##x##K##s##S##_##post##_##oc##_##ic

// The 16 slots of a table in entry order: M(K, S, post, slot, oc, ic, index), the index being
// slot + 4 (icr) + 8 (oc8).
#define YNCR_B7_QUAD(M, K, S, oc, ic, base)                                             \
  M(K, S, relu, 0, oc, ic, base) M(K, S, add, 1, oc, ic, base + 1)                      \
  M(K, S, addrelu, 2, oc, ic, base + 2) M(K, S, none, 3, oc, ic, base + 3)
#define YNCR_B7_SLOTS(M, K, S)                                                           \
  YNCR_B7_QUAD(M, K, S, oc16, ic16, 0) YNCR_B7_QUAD(M, K, S, oc16, icr, 4)              \
  YNCR_B7_QUAD(M, K, S, oc8, ic16, 8) YNCR_B7_QUAD(M, K, S, oc8, icr, 12)

namespace yew::generated {

// The kernel class's fusion record, fields in order without gaps: the drivers read flags
// (bit 0 ReLU, bit 1 add input extra_inputs[0] unscaled, bit 5 channel slice), extra_inputs[0]
// with bit 1 and out_image_stride (floats) with bit 5.
#pragma pack(push, 4)
struct Blk1x7FusionRecord {
  int32_t flags;
  int32_t post_word;
  int32_t extra_count;
  const float *const *extra_inputs;
  float scale;
  const float *coefficients;
  int32_t out_image_stride;
};
#pragma pack(pop)

using conv_n16chw_general_direct_blk1x7_micro_kernel_fn = void (*)(YNCR_B7_MK_ARGS);
using conv_n16chw_general_direct_blk1x7_select_fn = void (*)(YNCR_B7_SELECT_ARGS);
using conv_n16chw_general_direct_blk1x7_epilogue_fn = void (*)(float *dst, const float *tile,
                                                               const float *second,
                                                               int64_t count);
using Blk1x7DriverFn = void (*)(YNCR_B7_DRIVER_ARGS);

#define YNCR_B7_DECLARE_ENTRY(K, S, post, slot, oc, ic, index) \
  void YNCR_B7_ENTRY_NAME(K, S, post, oc, ic)(YNCR_B7_MK_ARGS);
#define YNCR_BLK1X7(set, K, S, P)                         \
  void YNCR_B7_DRIVER_NAME(K, S)(YNCR_B7_DRIVER_ARGS);     \
  void YNCR_B7_SELECT_NAME(K, S)(YNCR_B7_SELECT_ARGS);     \
  YNCR_B7_SLOTS(YNCR_B7_DECLARE_ENTRY, K, S)
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x7/conv_n16chw_general_direct_blk1x7_kernels.inc"
#undef YNCR_BLK1X7
#undef YNCR_B7_DECLARE_ENTRY

// One slot of a table: its kernel and stride, post-op slot (0 relu, 1 add, 2 addrelu, 3 none),
// index in the table and the two keys it stands for.
struct Blk1x7Entry {
  int K, S, slot, index;
  bool oc8, icr;
  conv_n16chw_general_direct_blk1x7_micro_kernel_fn fn;
  const char *name;
};
extern const Blk1x7Entry kBlk1x7Entries[];
extern const int kBlk1x7EntryCount;

// One driver with its selector and table.
struct Blk1x7Driver {
  int K, S, P;
  Blk1x7DriverFn driver;
  conv_n16chw_general_direct_blk1x7_select_fn select;
  conv_n16chw_general_direct_blk1x7_micro_kernel_fn table[16];
  const char *name, *select_name;
};
extern const Blk1x7Driver kBlk1x7Drivers[];
extern const int kBlk1x7DriverCount;

/* Selection and epilogues */

// The table index a selector calls: slot + 4 (in_channels % 16 != 0) + 8 (flag clear); -1 for
// a post-op code outside 0..3 (the selector then runs nothing).
int conv_n16chw_general_direct_blk1x7_entry_index(int32_t post_op, uint8_t more_than_7_oc_left,
                                                  int32_t in_channels);
// dst[i] for i below count rounded up to whole 8-float vectors; nothing for count <= 0.
void conv_n16chw_general_direct_blk1x7_store_none(float *dst, const float *tile, const float *second, int64_t count);
void conv_n16chw_general_direct_blk1x7_store_relu(float *dst, const float *tile, const float *second, int64_t count);
void conv_n16chw_general_direct_blk1x7_store_add(float *dst, const float *tile, const float *second, int64_t count);
void conv_n16chw_general_direct_blk1x7_store_addrelu(float *dst, const float *tile, const float *second, int64_t count);
void conv_n16chw_general_direct_blk1x7_accumulate_none(float *dst, const float *tile, const float *second, int64_t count);
void conv_n16chw_general_direct_blk1x7_accumulate_relu(float *dst, const float *tile, const float *second, int64_t count);
void conv_n16chw_general_direct_blk1x7_accumulate_add(float *dst, const float *tile, const float *second, int64_t count);
void conv_n16chw_general_direct_blk1x7_accumulate_addrelu(float *dst, const float *tile, const float *second, int64_t count);
// The helper of one input-channel block; a post-op outside 0..3 on the last block takes none.
conv_n16chw_general_direct_blk1x7_epilogue_fn conv_n16chw_general_direct_blk1x7_select_epilogue(
    uint8_t last_block, uint8_t accumulate, int32_t post_op);
__m256 conv_n16chw_general_direct_blk1x7_add_vec8(const __m256 &a, const __m256 &b);

/* Entries of the FMA level */

// (input, &N, &IC, &group (not read), &H, &W, &OC, &kh, &kw, &sh, &sw, &ph, &pw, packed filter,
// bias, workspace, output, record or null): a square kernel of 1..11 odd at equal strides 1 or 2
// runs its driver; anything else returns without writing.
void conv_n16chw_general_direct_blk1x7_execute(
    const float *input, const int32_t *N, const int32_t *IC, const int32_t *group,
    const int32_t *H, const int32_t *W, const int32_t *OC, const int32_t *kernel_h,
    const int32_t *kernel_w, const int32_t *stride_h, const int32_t *stride_w,
    const int32_t *pad_h, const int32_t *pad_w, const float *packed_filter, const float *bias,
    void *workspace, float *output, const Blk1x7FusionRecord *record);
// pack_filter: per group, input-channel blocks of m = ic_block channels (the last dense),
// 16-channel output blocks, taps, channels, lanes; zeros past OC and in a partial block's slot;
// 64 spare bytes. workspace: tile table, bias copy, one panel of kw rows of kw + 6 sw pixels of
// ceil16(IC) channels, 16 spare floats; group is not read. ic_block: min(IC, 256) for 1x1,
// else min(IC, 64). oc_block: output channels whose filter runs fill the L2 size, a multiple
// of 16 and at least 16.
YNCR_N16CHW_BLOCKED_ENTRIES(conv_n16chw_general_direct_blk1x7)

/* Entries of the level above FMA: packing and sizes only, an empty body */

void conv_n16chw_general_direct_blk1x7_execute_isa4096(
    const float *input, float *output, const float *filter, const float *bias, const int32_t *N,
    const int32_t *group, const int32_t *IC, const int32_t *H, const int32_t *W,
    const int32_t *OC, const int32_t *kernel_h, const int32_t *kernel_w, const int32_t *stride_h,
    const int32_t *stride_w, const int32_t *pad_h, const int32_t *pad_w, void *workspace,
    const Blk1x7FusionRecord *record);
// pack_filter: blocks of 48 output channels x 16 input channels, taps inside; the first OC
// outputs only.
YNCR_N16CHW_BLOCKED_ENTRIES_ISA4096(conv_n16chw_general_direct_blk1x7)

}  // namespace yew::generated

#endif
