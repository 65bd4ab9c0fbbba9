// The tile record of the 2x3-block n16chw direct convolution: the tile-kernel, selector, driver
// and epilogue signatures, the fusion record the drivers read, the table rows the entry, the
// class and the tests read, and the declarations of every member of
// conv_n16chw_general_direct_blk2x3_kernels.inc. Plain declarations only; the bodies (AVX with FMA)
// are in conv_n16chw_general_direct_blk2x3_tile.h and conv_n16chw_general_direct_blk2x3_avx_fma.h.
//
// Tile kernel: (dst, src, filter, bias, ic, &src_row_stride, &src_blk_stride, &dst_row_stride,
// accumulate, addend). One call sums ic input channels into a tile of 2 output rows x 3 pixels
// x 16 output channels, starting from bias or (accumulate) from the tile in dst, one fused
// multiply-add per (tap row, tap column, channel) ascending, then applies its post-operation
// (the ReLU stores +0 for NaN and -0). Strides are byte counts, each offset formed from them
// rounded down to whole floats after any multiplication. The tile is always written whole.
#ifndef YEW_RUNTIME_X86_GENERATED_CONV_BLK2X3_TABLE_H
#define YEW_RUNTIME_X86_GENERATED_CONV_BLK2X3_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include "yew/neuron/runtime/x86/generated/conv/n16chw_blocked_entries.h"

#define YNCR_BLK2X3_TILE_ARGS                                                                \
  float *dst, const float *src, const float *filter, const float *bias, int32_t ic,          \
      const uint64_t *src_row_stride, const uint64_t *src_blk_stride,                         \
      const uint64_t *dst_row_stride, uint8_t accumulate, const float *addend
#define YNCR_BLK2X3_SELECT_ARGS                                                              \
  float *dst, const float *src, const float *filter, const float *bias, int32_t ic,          \
      const uint64_t *src_row_stride, const uint64_t *src_blk_stride,                         \
      const uint64_t *dst_row_stride, uint8_t accumulate, uint8_t oc_more, int32_t post_op,   \
      const float *addend
#define YNCR_BLK2X3_DRIVER_ARGS                                                              \
  const float *input, int32_t N, int32_t ic, int32_t H, int32_t W, int32_t oc, int32_t ph,     \
      int32_t pw, const float *filter, const float *bias, void *workspace, float *output,     \
      const yew::generated::Blk2x3Fusion *fusion
#define YNCR_BLK2X3_EPILOGUE_ARGS \
  float *dst, const float *tile, const float *addend, int64_t count

// Names: the table f<KH>x<KW>s<S>, its members, selector and driver.
#define YNCR_BLK2X3_TABLE(KH, KW, S) f##KH##x##KW##s##S
#define YNCR_BLK2X3_DRIVER(KH, KW, S) conv_n16chw_general_direct_blk2x3_f##KH##x##KW##s##S
#define YNCR_BLK2X3_SELECT(KH, KW, S) conv_n16chw_general_direct_blk2x3_f##KH##x##KW##s##S##_select
#define YNCR_BLK2X3_MEMBER(KH, KW, S, post, oc, icc) \
  conv_n16chw_general_direct_blk2x3_f##KH##x##KW##s##S##_##post##_##oc##_##icc

// The sixteen slots of a table in slot order: X(KH, KW, S, post, oc, ic).
#define YNCR_BLK2X3_SLOTS(X, KH, KW, S)                                                     \
  X(KH, KW, S, relu, oc16, ic16) X(KH, KW, S, add, oc16, ic16) X(KH, KW, S, addrelu, oc16, ic16) \
  X(KH, KW, S, none, oc16, ic16) X(KH, KW, S, relu, oc16, icr) X(KH, KW, S, add, oc16, icr)      \
  X(KH, KW, S, addrelu, oc16, icr) X(KH, KW, S, none, oc16, icr) X(KH, KW, S, relu, oc8, ic16)   \
  X(KH, KW, S, add, oc8, ic16) X(KH, KW, S, addrelu, oc8, ic16) X(KH, KW, S, none, oc8, ic16)    \
  X(KH, KW, S, relu, oc8, icr) X(KH, KW, S, add, oc8, icr) X(KH, KW, S, addrelu, oc8, icr)       \
  X(KH, KW, S, none, oc8, icr)

namespace yew::generated {

// The class's fusion record as the drivers read it (flags, the extra-input table with bit 1,
// the destination image stride with bit 5), fields in order without gaps.
#pragma pack(push, 4)
struct Blk2x3Fusion {
  uint32_t flags;            // bit 0 ReLU, bit 1 add extra input 0, bit 5 channel-slice output
  uint32_t post_op;          // not read
  int32_t extra_count;       // not read
  const float *const *extra;  // extra input data addresses
  int32_t coefficient;       // not read
  const float *coefficients;  // not read
  int32_t dst_image_stride;  // floats between destination images, with bit 5
};
#pragma pack(pop)

// Post-operation codes (fusion flags & 3) and their slot bases in a table.
enum Blk2x3Post { kBlk2x3None = 0, kBlk2x3Relu = 1, kBlk2x3Add = 2, kBlk2x3AddRelu = 3 };

using Blk2x3TileFn = void (*)(YNCR_BLK2X3_TILE_ARGS);
using Blk2x3SelectFn = void (*)(YNCR_BLK2X3_SELECT_ARGS);
using Blk2x3DriverFn = void (*)(YNCR_BLK2X3_DRIVER_ARGS);
using Blk2x3EpilogueFn = void (*)(YNCR_BLK2X3_EPILOGUE_ARGS);

#define YNCR_BLK2X3_DECLARE_MEMBER(KH, KW, S, post, oc, icc) \
  void YNCR_BLK2X3_MEMBER(KH, KW, S, post, oc, icc)(YNCR_BLK2X3_TILE_ARGS);
#define YNCR_BLK2X3(set, KH, KW, S)                                 \
  YNCR_BLK2X3_SLOTS(YNCR_BLK2X3_DECLARE_MEMBER, KH, KW, S)          \
  void YNCR_BLK2X3_SELECT(KH, KW, S)(YNCR_BLK2X3_SELECT_ARGS);      \
  void YNCR_BLK2X3_DRIVER(KH, KW, S)(YNCR_BLK2X3_DRIVER_ARGS);
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3/conv_n16chw_general_direct_blk2x3_kernels.inc"
#undef YNCR_BLK2X3
#undef YNCR_BLK2X3_DECLARE_MEMBER

// One table: its shape and stride, its sixteen members in slot order, selector and driver.
struct Blk2x3Table {
  const char *name;  // f<KH>x<KW>s<S>
  int kh, kw, s;
  Blk2x3TileFn slots[16];
  const char *slot_names[16];
  Blk2x3SelectFn select;
  const char *select_name;
  Blk2x3DriverFn driver;
  const char *driver_name;
};
extern const Blk2x3Table kBlk2x3Tables[];
extern const int kBlk2x3TableCount;
// The table of (kh, kw) at stride s (both directions), or null.
const Blk2x3Table *conv_n16chw_general_direct_blk2x3_table(int32_t kh, int32_t kw, int32_t s);

/* Epilogues: count floats of one tile row into the output (count <= 0: nothing) */

void conv_n16chw_general_direct_blk2x3_store_none(YNCR_BLK2X3_EPILOGUE_ARGS);
void conv_n16chw_general_direct_blk2x3_store_relu(YNCR_BLK2X3_EPILOGUE_ARGS);
void conv_n16chw_general_direct_blk2x3_store_add(YNCR_BLK2X3_EPILOGUE_ARGS);
void conv_n16chw_general_direct_blk2x3_store_addrelu(YNCR_BLK2X3_EPILOGUE_ARGS);
void conv_n16chw_general_direct_blk2x3_accumulate_none(YNCR_BLK2X3_EPILOGUE_ARGS);
void conv_n16chw_general_direct_blk2x3_accumulate_relu(YNCR_BLK2X3_EPILOGUE_ARGS);
// (tile + addend) + dst: the tile and the second input meet first.
void conv_n16chw_general_direct_blk2x3_accumulate_add(YNCR_BLK2X3_EPILOGUE_ARGS);
void conv_n16chw_general_direct_blk2x3_accumulate_addrelu(YNCR_BLK2X3_EPILOGUE_ARGS);
// The epilogue of a border tile's input-channel block: none before the last block.
Blk2x3EpilogueFn conv_n16chw_general_direct_blk2x3_select_epilogue(bool last, bool accumulate,
                                                                   int32_t post_op);

/* Entries of level 0x100 (integers by address) */

// Picks the driver by stride and kernel shape; any other does nothing. group is not read.
#define YNCR_BLK2X3_EXECUTE(entry)                                                          \
  void entry(const float *input, const int32_t *N, const int32_t *ic, const int32_t *group, \
             const int32_t *H, const int32_t *W, const int32_t *oc, const int32_t *kh,      \
             const int32_t *kw, const int32_t *sh, const int32_t *sw, const int32_t *ph,    \
             const int32_t *pw, const float *filter, const float *bias, void *workspace,    \
             float *output, const Blk2x3Fusion *fusion)
YNCR_BLK2X3_EXECUTE(conv_n16chw_general_direct_blk2x3_execute);
// pack_filter: per group, blocks of min(ic, 64) input channels, 16-channel output groups
// inside, each slab tap-major; zeros in padding lanes and after a short last block, 64 zero
// bytes at the end. ic_block: min(ic, 64), kh and kw not read. oc_block: output channels per
// pass from the L2 size of the CPU record, a multiple of 16, at least 16. workspace: the tile
// list, the padded bias copy and the border panel; group is not read.
YNCR_N16CHW_BLOCKED_ENTRIES(conv_n16chw_general_direct_blk2x3)

/* Entries of level 0x1000: packing and sizes only */

// Reads nothing, writes nothing.
void conv_n16chw_general_direct_blk2x3_execute_isa4096(
    const float *input, float *output, const float *filter, const float *bias,
    const int32_t *N, const int32_t *group, const int32_t *ic, const int32_t *H,
    const int32_t *W, const int32_t *oc, const int32_t *kh, const int32_t *kw,
    const int32_t *sh, const int32_t *sw, const int32_t *ph, const int32_t *pw,
    void *workspace, const void *fusion);
// pack_filter: blocks of 64 output x 16 input channels, tap-major inside; every float written.
// ic_block: input channels per block from the single-precision L2 budget, 32 to 256, at most
// ceil16(ic). cache_share: 0.5 when Ho = Wo <= 14 and ic >= 512, else 0.8.
YNCR_N16CHW_BLOCKED_ENTRIES_ISA4096(conv_n16chw_general_direct_blk2x3)

}  // namespace yew::generated

#endif
