// The compiled-graph runtime's generated direct 3x3/5x5 convolution: four drivers (filter 3 or
// 5, stride 1 or 2) over square output tiles, their entries and workspace sizes, the window
// packer, the bias stores and the micro-kernels, one per (filter, stride, block width).
//
// The micro-kernels are instances of the operator library's direct kernel template with its
// register tiles (conv/direct/direct_kernels.inc): for each accumulator, channels ascending,
// taps row-major, one fused multiply-add each. Drivers clear the accumulators, run the
// kernels over groups of 8 input channels and add the bias in the store, so every output is
// (taps from +0) + bias. Nothing is validated: the callers size the workspace by the workspace
// routine and give a bias of C_out floats (asserted in debug builds). No buffer needs any
// alignment.
#ifndef YEW_GENERATED_CONV_DIRECT_H
#define YEW_GENERATED_CONV_DIRECT_H

#include <stdint.h>

#include "conv/direct/direct_kernels.inc"

namespace yew::generated {

// (window, window rows, window columns (the row pitch), accumulator rows, accumulator columns
// (the pitch in pixels), channel count 1..8, filter of the group, accumulator area).
#define YNCR_DIRECT_MICRO_ARGS                                                              \
  const float *window, int window_rows, int window_cols, int rows, int cols, int count,     \
      const float *filter, float *acc
#define YNCR_DIRECT_MICRO_NAME(K, S, WB, RB, CB) conv_direct_f##K##x##K##s##S##_oc##WB##_r##RB##c##CB
#define YNCR_DIRECT_MICRO_DECLARE(K, S, WB, RB, CB, ISA) \
  void YNCR_DIRECT_MICRO_NAME(K, S, WB, RB, CB)(YNCR_DIRECT_MICRO_ARGS);
YEW_DIRECT_ALL(YNCR_DIRECT_MICRO_DECLARE, fma)
#undef YNCR_DIRECT_MICRO_DECLARE

using DirectMicroKernelFn = void (*)(YNCR_DIRECT_MICRO_ARGS);

// One micro-kernel: filter, stride, block width, register tile rows x columns.
struct DirectMicroKernelRow {
  int K, S, B, RT, CT;
  DirectMicroKernelFn fn;
  const char *name;
};
extern const DirectMicroKernelRow kDirectMicroKernelRows[];
extern const int kDirectMicroKernelRowCount;

// (input, batch, group count (not read), H, W, C_in, pad_h, pad_w, packed filter, C_out,
// workspace, output, bias).
#define YNCR_DIRECT_DRIVER_ARGS                                                                \
  const float *input, int batch, int group, int H, int W, int C_in, int pad_h, int pad_w,      \
      const float *filter, int C_out, float *workspace, float *output, const float *bias
#define YNCR_DIRECT_DRIVER_DECLARE(KS)                                             \
  void conv_direct_##KS(YNCR_DIRECT_DRIVER_ARGS);                                  \
  void conv_direct_##KS##_entry(YNCR_DIRECT_DRIVER_ARGS);                          \
  int32_t conv_direct_##KS##_workspace_bytes(int H, int W, int C_in, int pad_h, int pad_w, \
                                             int C_out);                           \
  void conv_direct_##KS##_tile_multiples(int C_out8, int *RM, int *CM);
YNCR_DIRECT_DRIVER_DECLARE(f3x3s1)
YNCR_DIRECT_DRIVER_DECLARE(f3x3s2)
YNCR_DIRECT_DRIVER_DECLARE(f5x5s1)
YNCR_DIRECT_DRIVER_DECLARE(f5x5s2)
#undef YNCR_DIRECT_DRIVER_DECLARE

// The workspace of the driver of (K, S) in 64 bits: the tile table's offset plus 8 bytes a tile.
int64_t conv_direct_workspace_bytes64(int K, int S, int H, int W, int C_in, int pad_h, int pad_w);
// Byte offset of the tile table in the workspace of (K, S).
int64_t conv_direct_tile_table_offset(int K, int S, int C_in);

// Writes channels x WR x WC floats: input value (top + r, left + c) of each plane, 0 outside.
void conv_direct_pack_input_window(const float *input, int H, int W, int channels, int top,
                                   int left, float *destination, int window_rows,
                                   int window_cols);

// (accumulator area, bias of the block, valid rows, valid columns, accumulator pitch in pixels,
// output at the tile's corner in the block's first plane, OH, OW, valid channels 1..B): writes
// accumulator + bias of the valid rows, columns and channels only.
#define YNCR_DIRECT_STORE_ARGS                                                                 \
  const float *acc, const float *bias, int rows, int cols, int pitch, float *output, int OH,   \
      int OW, int channels
void conv_direct_store_oc32(YNCR_DIRECT_STORE_ARGS);
void conv_direct_store_oc24(YNCR_DIRECT_STORE_ARGS);
void conv_direct_store_oc16(YNCR_DIRECT_STORE_ARGS);
void conv_direct_store_oc8(YNCR_DIRECT_STORE_ARGS);
// The same over 4-pixel groups with 128-bit vectors, for 16- and 4-channel blocks.
void conv_direct_store_oc16_w4(YNCR_DIRECT_STORE_ARGS);
void conv_direct_store_oc4_w4(YNCR_DIRECT_STORE_ARGS);

// The smallest positive multiple of a that b divides; -1 when the multiplier would pass 2e9 / a.
int conv_direct_least_multiple(int a, int b);

// Zero-bordered copies of `planes` planes of R x M floats: top zero rows, each row between left
// and right zeros, bottom zero rows; a negative bottom or right drops that many rows or columns.
void conv_direct_pad_planes(const float *source, int R, int M, int planes, int left, int right,
                            int bottom, int top, float *destination);

// Window cursors over an overlapping walk of the padded input (not used by the drivers). The
// window at (row, column) has min(end_row - row, max_window) rows and min(end_col - column,
// max_window) columns; the cursor then moves right by columns - kernel_w + stride_w, or, at the
// end column, back to start_col and down by rows - kernel_h + stride_h. The second cursor
// moves right by the window's columns and, at out_limit, back to 0 and down by its rows.
void conv_direct_next_window(int *row, int *col, int start_col, int end_row, int end_col,
                             int max_window, int kernel_h, int kernel_w, int stride_h,
                             int stride_w, int *rows, int *cols, int *out_row, int *out_col,
                             int out_limit);
// False once row + kernel_h - stride_h reaches end_row; else packs the window of all channels
// as conv_direct_pack_input_window (rows at *row, columns at *col), sets *rows and *cols and
// moves the cursor as above. The operator library's tile stager, which walks the same way.
bool conv_direct_pack_next_window(const float *input, int H, int W, int channels, int kernel_h,
                                  int kernel_w, int stride_h, int stride_w, int start_col,
                                  int end_col, int end_row, int max_window, int *row, int *col,
                                  float *destination, int *rows, int *cols);

}  // namespace yew::generated

#endif
