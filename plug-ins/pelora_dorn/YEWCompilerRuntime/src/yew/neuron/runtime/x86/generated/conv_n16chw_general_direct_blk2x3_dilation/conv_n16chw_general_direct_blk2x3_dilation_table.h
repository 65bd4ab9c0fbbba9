// The dilated 2x3-block n16chw convolution: its records (blocking, fusion, and the two records
// every tile kernel reads), the members of conv_n16chw_general_direct_blk2x3_dilation_kernels.inc
// with their row record, and the entries of levels 0x100 and 0x1000. Plain declarations only; the
// tile bodies, execute, blocking, packing and sizes are
// conv_n16chw_general_direct_blk2x3_dilation_avx_fma.h (built for AVX with FMA).
//
// Integer operands of the entries are passed by address as signed 32-bit values. All distances
// in the tile records count floats.
#ifndef YEW_RUNTIME_X86_GENERATED_CONV_BLK2X3_DILATION_TABLE_H
#define YEW_RUNTIME_X86_GENERATED_CONV_BLK2X3_DILATION_TABLE_H

#include <stddef.h>
#include <stdint.h>

namespace yew::generated {

// How the execute cuts one convolution, fields in this order.
struct blk2x3_dilation_blocking {
  int32_t ic_blk;  // input channels per block: a multiple of 16, at most 64
  int32_t ic_blocks;
  int32_t oc_blk;      // output channels per block, a multiple of 16
  int32_t n_blk;       // images per batch step: min(N, 1)
  int32_t g_blk;       // groups per group step: 1
  int32_t oh_blk;      // output rows per spatial block
  int32_t ow_blk;      // output pixels per spatial block
  int32_t pack_input;  // 1: each window is copied into the zero-padded panel
  int32_t ih_blk, iw_blk;
  int32_t panel_h, panel_w;  // rows and pixel pitch of the panel
  int32_t tile_rows, tile_cols;
  int32_t chunk_rows, chunk_cols;
};
static_assert(sizeof(blk2x3_dilation_blocking) == 64, "sixteen 32-bit fields");

// The class's fusion record: bit 0 ReLU, bit 1 add the second input (addend), bit 0x20 the
// output is a channel range of a larger one, images dst_image_stride floats apart. The class
// lays it out without gaps.
#pragma pack(push, 4)
struct blk2x3_dilation_fusion_args {
  uint32_t flags;
  const float *addend;
  int64_t dst_image_stride;
};
#pragma pack(pop)
static_assert(offsetof(blk2x3_dilation_fusion_args, addend) == 4 &&
                  offsetof(blk2x3_dilation_fusion_args, dst_image_stride) == 12 &&
                  sizeof(blk2x3_dilation_fusion_args) == 20,
              "the class's record layout");

// Refilled before every tile-kernel call: the rectangle's origin and size.
struct blk2x3_dilation_tile_args {
  const float *src;      // what output (0, 0) reads with tap (0, 0), input channel 0
  const float *acc_src;  // starting values unless mode has FROM_BIAS; may be dst
  float *dst;            // output (0, 0), output channel 0
  const float *filter;   // the slab of this input-channel block and output-channel step
  const float *bias;     // 16 floats (8 read by the oc8 members)
  int64_t rows;          // a positive multiple of the member's R
  int64_t cols;          // a positive multiple of the member's Q
};
static_assert(sizeof(blk2x3_dilation_tile_args) == 56 &&
                  offsetof(blk2x3_dilation_tile_args, rows) == 40,
              "seven 64-bit slots");

enum : int64_t {
  BLK2X3_DILATION_FROM_BIAS = 1,      // start from the bias, not acc_src
  BLK2X3_DILATION_FROM_BIAS_ADD = 2,  // then add the bias
  BLK2X3_DILATION_RELU = 4,           // max(+0, sum): NaN and -0 stay
};

// Filled per spatial block; the same throughout one input-channel block.
struct blk2x3_dilation_conv_args {
  int64_t ic;              // channels summed, from channel 0 of src
  int64_t src_blk_stride;  // 16-channel block to the next
  int64_t src_row_step;    // one output row's source origin to the next
  int64_t src_col_step;    // one output pixel's source origin to the next
  int64_t tap_row_step;    // tap row to tap row (dilated)
  int64_t tap_col_step;    // tap column to tap column (dilated)
  int64_t acc_row_stride;
  int64_t dst_row_stride;
  int64_t filter_tap_stride;  // a tap's channel runs to the next tap's
  int64_t mode;               // BLK2X3_DILATION_* bits; others ignored
  int64_t kernel_h, kernel_w;
};
static_assert(sizeof(blk2x3_dilation_conv_args) == 96 &&
                  offsetof(blk2x3_dilation_conv_args, mode) == 72,
              "twelve 64-bit slots");

/* Tile kernels */

#define YNCR_BLK2X3_DILATION_TILE_ARGS \
  const blk2x3_dilation_tile_args *tile, const blk2x3_dilation_conv_args *conv
#define YNCR_BLK2X3_DILATION_NAME(OC, R, Q) \
  conv_n16chw_general_direct_blk2x3_dilation_oc##OC##_r##R##c##Q
#define YNCR_BLK2X3_DILATION_STR_(x) #x
#define YNCR_BLK2X3_DILATION_STR(x) YNCR_BLK2X3_DILATION_STR_(x)

using Blk2x3DilationTileFn = void (*)(YNCR_BLK2X3_DILATION_TILE_ARGS);

#define YNCR_BLK2X3_DILATION(set, OC, R, Q, PREFETCH) \
  void YNCR_BLK2X3_DILATION_NAME(OC, R, Q)(YNCR_BLK2X3_DILATION_TILE_ARGS);
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3_dilation/conv_n16chw_general_direct_blk2x3_dilation_kernels.inc"
#undef YNCR_BLK2X3_DILATION

// One row of the table.
struct Blk2x3DilationMember {
  const char *name;
  int oc, r, q;
  bool prefetch;
  Blk2x3DilationTileFn fn;
};
extern const Blk2x3DilationMember kBlk2x3DilationMembers[];
extern const int kBlk2x3DilationMemberCount;
// The member of (oc 16 or 8, r 2 or 1, q 3, 2 or 1), or null.
const Blk2x3DilationMember *conv_n16chw_general_direct_blk2x3_dilation_member(int oc, int r, int q);

/* Entries of level 0x100 */

// The two levels' execute and workspace size take the same arguments (and define them so too).
#define YNCR_B23D_EXECUTE(entry)                                                                  \
  void entry(                                                                                     \
    const float *input, float *output, const float *filter, const float *bias, const int32_t *N,  \
    const int32_t *group, const int32_t *ic_per_group, const int32_t *H, const int32_t *W,        \
    const int32_t *oc_per_group, const int32_t *kernel_h, const int32_t *kernel_w,                \
    const int32_t *stride_h, const int32_t *stride_w, const int32_t *pad_h, const int32_t *pad_w, \
    const int32_t *dilation_h, const int32_t *dilation_w, void *workspace,                        \
    const blk2x3_dilation_fusion_args *fusion)
#define YNCR_B23D_WORKSPACE_BYTES(entry)                                                          \
  int64_t entry(                                                                                  \
    const int32_t *N, const int32_t *group, const int32_t *kernel_h, const int32_t *kernel_w,     \
    const int32_t *stride_h, const int32_t *stride_w, const int32_t *pad_h, const int32_t *pad_w, \
    const int32_t *dilation_h, const int32_t *dilation_w, const int32_t *H, const int32_t *W,     \
    const int32_t *oc_per_group, const int32_t *ic_per_group)

// One convolution on n16chw data (groups on 16-channel block boundaries); fusion may be null.
YNCR_B23D_EXECUTE(conv_n16chw_general_direct_blk2x3_dilation_execute);
void conv_n16chw_general_direct_blk2x3_dilation_blocking(
    const int32_t *N, const int32_t *group, const int32_t *ic_per_group,
    const int32_t *oc_per_group, const int32_t *H, const int32_t *W, const int32_t *kernel_h,
    const int32_t *kernel_w, const int32_t *stride_h, const int32_t *stride_w, const int32_t *pad_h,
    const int32_t *pad_w, const int32_t *dilation_h, const int32_t *dilation_w,
    blk2x3_dilation_blocking *blocking);
// Flags: the image or group count of the step changed; the block's channel count changed. The
// four addresses are not read.
void conv_n16chw_general_direct_blk2x3_dilation_refresh_blocking(
    const uint8_t *batch_changed, const uint8_t *channels_changed, const void *, const void *,
    const void *, const void *, blk2x3_dilation_blocking *blocking);
// Kernel shapes 1x1, 3x3, 1x3, 3x1, 5x5, 7x7, 1x7, 7x1, 9x9, 11x11 at strides 1,1 or 2,2 in one
// group; ic_per_group, pad_h and pad_w are not read.
bool conv_n16chw_general_direct_blk2x3_dilation_shape_supported(
    const int32_t *group, const int32_t *ic_per_group, const int32_t *kernel_h,
    const int32_t *kernel_w, const int32_t *pad_h, const int32_t *pad_w, const int32_t *stride_h,
    const int32_t *stride_w);
// One group, or both per-group channel counts whole 16-channel blocks: the only layouts in
// which the execute's block-aligned groups are the tensor's.
bool conv_n16chw_general_direct_blk2x3_dilation_blocks_aligned(const int32_t *group,
                                                               const int32_t *ic_per_group,
                                                               const int32_t *oc_per_group);
// Per group, input-channel block, 16-output-channel step and tap: ic_blk runs of 16 floats;
// the rows past the block's channels up to a multiple of 16 and the lanes past oc are zero.
void conv_n16chw_general_direct_blk2x3_dilation_pack_filter(
    const float *weights, const int32_t *group, const int32_t *oc_per_group,
    const int32_t *ic_per_group, const int32_t *kernel_h, const int32_t *kernel_w, float *packed);
int64_t conv_n16chw_general_direct_blk2x3_dilation_packed_filter_bytes(const int32_t *group,
                                                                       const int32_t *oc_per_group,
                                                                       const int32_t *ic_per_group,
                                                                       const int32_t *kernel_h,
                                                                       const int32_t *kernel_w);
// The bias area, then the panel when the blocking copies the input.
YNCR_B23D_WORKSPACE_BYTES(conv_n16chw_general_direct_blk2x3_dilation_workspace_bytes);

/* Entries of level 0x1000: packing and sizes only */

// Returns at once: nothing is read or written.
YNCR_B23D_EXECUTE(conv_n16chw_general_direct_blk2x3_dilation_execute_isa4096);
// One group: blocks of 64 output x 16 input channels, tap-major, every float written.
void conv_n16chw_general_direct_blk2x3_dilation_pack_filter_isa4096(
    const float *weights, const int32_t *oc_per_group, const int32_t *ic_per_group,
    const int32_t *kernel_h, const int32_t *kernel_w, float *packed);
int64_t conv_n16chw_general_direct_blk2x3_dilation_packed_filter_bytes_isa4096(
    const int32_t *oc_per_group, const int32_t *ic_per_group, const int32_t *kernel_h,
    const int32_t *kernel_w);
YNCR_B23D_WORKSPACE_BYTES(conv_n16chw_general_direct_blk2x3_dilation_workspace_bytes_isa4096);
// Input channels per block from the single-precision L2 budget (no substitute for an L2 of 0):
// 32 to 256, at most ceil16(ic_per_group).
int64_t conv_n16chw_general_direct_blk2x3_dilation_ic_block_isa4096(
    const int32_t *kernel_h, const int32_t *kernel_w, const int32_t *stride_h,
    const int32_t *stride_w, const int32_t *pad_h, const int32_t *pad_w, const int32_t *dilation_h,
    const int32_t *dilation_w, const int32_t *H, const int32_t *W, const int32_t *oc_per_group,
    const int32_t *ic_per_group);

}  // namespace yew::generated

#endif
