// The 16-channel blocked (n16chw) direct convolution with 1x6 tiles (six pixels of one output row
// by 16 output channels), for the ten kernel shapes and two strides of
// conv_n16chw_general_direct_blk1x6_kernels.inc: the execute dispatcher, the twenty drivers, their
// selects and 320 micro-kernel slots, the eight epilogues that finish border tiles, the filter
// packer and the block and buffer sizes. AVX with FMA (no AVX2 instruction); nothing is validated
// or reported: the kernel class refuses at load what these routines cannot compute.
//
// Micro-kernel slot (tile, input, filter, bias, channels, &row_step, &block_step, accumulate,
// residual): one 1x6 tile of one 16-channel output group over `channels` input channels; starts
// from the tile (accumulate nonzero) or the bias, then one fused multiply-add per kernel row,
// kernel column, input channel ascending, then the post-operation of the slot. Steps are bytes;
// the four slots of one post-operation in a row are one body.
#ifndef YEW_RUNTIME_X86_GENERATED_CONV_BLK1X6_TABLE_H
#define YEW_RUNTIME_X86_GENERATED_CONV_BLK1X6_TABLE_H

#include <stdint.h>

#include "yew/neuron/runtime/x86/generated/conv/n16chw_blocked_entries.h"

#define YNCR_CBLK1X6_MK_ARGS                                                                  \
  float *tile, const float *input, const float *filter, const float *bias, int32_t channels, \
      const uint64_t *row_step, const uint64_t *block_step, uint8_t accumulate,              \
      const float *residual
#define YNCR_CBLK1X6_MK_PASS \
  tile, input, filter, bias, channels, row_step, block_step, accumulate, residual
#define YNCR_CBLK1X6_SELECT_ARGS                                                              \
  float *tile, const float *input, const float *filter, const float *bias, int32_t channels, \
      const uint64_t *row_step, const uint64_t *block_step, uint8_t accumulate, uint8_t wide, \
      int32_t post_op, const float *residual
#define YNCR_CBLK1X6_DRIVER_ARGS                                                             \
  const float *src, int32_t batch, int32_t ic, int32_t ih, int32_t iw, int32_t oc,          \
      int32_t pad_h, int32_t pad_w, const float *filter, const float *bias, void *workspace, \
      float *dst, const ConvFusionParam *fusion
#define YNCR_CBLK1X6_EPILOGUE_ARGS \
  float *dst, const float *tile, const float *residual, int64_t count

#define YNCR_CBLK1X6_DRIVER(KH, KW, S) conv_n16chw_general_direct_blk1x6_f##KH##x##KW##s##S
#define YNCR_CBLK1X6_SELECT(KH, KW, S) \
  YNCR_PASTE(YNCR_CBLK1X6_DRIVER(KH, KW, S), _select)
#define YNCR_CBLK1X6_SLOT(KH, KW, S, post, oc, ic) \
  YNCR_PASTE(YNCR_CBLK1X6_DRIVER(KH, KW, S), _##post##_oc##oc##_ic##ic)

// The sixteen slots of a row in table order: X(KH, KW, S, post, code, oc, ic).
#define YNCR_CBLK1X6_SLOTS(X, KH, KW, S)                                                  \
  X(KH, KW, S, relu, 1, 16, 16) X(KH, KW, S, add, 2, 16, 16)                              \
  X(KH, KW, S, addrelu, 3, 16, 16) X(KH, KW, S, none, 0, 16, 16)                          \
  X(KH, KW, S, relu, 1, 16, r) X(KH, KW, S, add, 2, 16, r) X(KH, KW, S, addrelu, 3, 16, r) \
  X(KH, KW, S, none, 0, 16, r) X(KH, KW, S, relu, 1, 8, 16) X(KH, KW, S, add, 2, 8, 16)    \
  X(KH, KW, S, addrelu, 3, 8, 16) X(KH, KW, S, none, 0, 8, 16) X(KH, KW, S, relu, 1, 8, r) \
  X(KH, KW, S, add, 2, 8, r) X(KH, KW, S, addrelu, 3, 8, r) X(KH, KW, S, none, 0, 8, r)

// The four epilogues of one merge in code order, and all eight: X(merge, post, acc, code).
#define YNCR_CBLK1X6_MERGE(X, merge, acc) \
  X(merge, none, acc, 0) X(merge, relu, acc, 1) X(merge, add, acc, 2) X(merge, addrelu, acc, 3)
#define YNCR_CBLK1X6_EPILOGUES(X) \
  YNCR_CBLK1X6_MERGE(X, store, 0) YNCR_CBLK1X6_MERGE(X, accumulate, 1)

namespace yew::generated {

// The kernel class's fusion record (its FusionArgs), fields in order without gaps. The drivers
// read flags (bit 0 ReLU, bit 1 add, bit 5 channel slice), residuals[0] under bit 1 and
// dst_image_stride under bit 5.
#pragma pack(push, 4)
struct ConvFusionParam {
  int32_t flags;
  int32_t post_op;
  int32_t residual_count;
  const float *const *residuals;
  int32_t fuse_word;
  const float *fuse_data;
  int32_t dst_image_stride;  // floats from one destination image to the next
};
#pragma pack(pop)

using ConvBlk1x6MicroFn = void (*)(YNCR_CBLK1X6_MK_ARGS);
using ConvBlk1x6SelectFn = void (*)(YNCR_CBLK1X6_SELECT_ARGS);
using ConvBlk1x6DriverFn = void (*)(YNCR_CBLK1X6_DRIVER_ARGS);
using ConvBlk1x6EpilogueFn = void (*)(YNCR_CBLK1X6_EPILOGUE_ARGS);

#define YNCR_CBLK1X6_DECLARE_SLOT(KH, KW, S, post, code, oc, ic) \
  void YNCR_CBLK1X6_SLOT(KH, KW, S, post, oc, ic)(YNCR_CBLK1X6_MK_ARGS);
#define YNCR_CONV_BLK1X6(set, KH, KW, S, W)                                \
  YNCR_CBLK1X6_SLOTS(YNCR_CBLK1X6_DECLARE_SLOT, KH, KW, S)                 \
  void YNCR_CBLK1X6_SELECT(KH, KW, S)(YNCR_CBLK1X6_SELECT_ARGS);           \
  void YNCR_CBLK1X6_DRIVER(KH, KW, S)(YNCR_CBLK1X6_DRIVER_ARGS);
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x6/conv_n16chw_general_direct_blk1x6_kernels.inc"
#undef YNCR_CONV_BLK1X6
#undef YNCR_CBLK1X6_DECLARE_SLOT

// dst[i] for i < count (nothing for count <= 0), in groups of 8: store none/relu/add/addrelu
// give tile, relu(tile), tile + residual, relu(tile + residual); accumulate ones add the
// destination last: (tile + residual) + dst. relu is max(v, +0) with v first: NaN and -0 give +0.
#define YNCR_CBLK1X6_DECLARE_EPILOGUE(merge, post, acc, code) \
  void conv_n16chw_general_direct_blk1x6_##merge##_##post(YNCR_CBLK1X6_EPILOGUE_ARGS);
YNCR_CBLK1X6_EPILOGUES(YNCR_CBLK1X6_DECLARE_EPILOGUE)
#undef YNCR_CBLK1X6_DECLARE_EPILOGUE

// One row of the table: its driver, select and sixteen slots in table order.
struct ConvBlk1x6Shape {
  const char *name, *select_name;
  int kh, kw, stride, width;
  ConvBlk1x6DriverFn driver;
  ConvBlk1x6SelectFn select;
  const char *slot_names[16];
  ConvBlk1x6MicroFn slots[16];
  int slot_post[16];  // post-operation code of each slot
};
extern const ConvBlk1x6Shape kConvBlk1x6Shapes[];
extern const int kConvBlk1x6ShapeCount;

// The eight epilogues: [accumulate][post-operation code].
extern const ConvBlk1x6EpilogueFn kConvBlk1x6Epilogues[2][4];

/* Entries */

// Strides (equal, 1 or 2) then kernel shape pick the driver; anything else returns untouched.
// group is not read: the drivers compute one group.
void conv_n16chw_general_direct_blk1x6_execute(
    const float *src, const int32_t *batch, const int32_t *ic, const int32_t *group,
    const int32_t *ih, const int32_t *iw, const int32_t *oc, const int32_t *kernel_h,
    const int32_t *kernel_w, const int32_t *stride_h, const int32_t *stride_w,
    const int32_t *pad_h, const int32_t *pad_w, const float *filter, const float *bias,
    void *workspace, float *dst, const ConvFusionParam *fusion);

// pack_filter: source [G oc][ic][kh][kw] into groups of input-channel blocks of B channels,
// each block of 16-output-channel groups ordered kernel row, kernel column, input channel,
// output channel (a short last block stored with its own width); zeros elsewhere, a 64-byte
// margin. The per-group float count is a 32-bit product. ic_block B: min(ic, 512) for 1x1,
// else min(ic, 64). oc_block: output channels per chunk from the L2 size of the CPU record, a
// multiple of 16, at least 16. workspace: tile list, padded bias, one input panel and a 64-byte
// margin.
YNCR_N16CHW_BLOCKED_ENTRIES(conv_n16chw_general_direct_blk1x6)

}  // namespace yew::generated

#endif
