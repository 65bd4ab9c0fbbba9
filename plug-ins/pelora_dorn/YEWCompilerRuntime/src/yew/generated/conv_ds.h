// The compiled-graph runtime's depthwise 3x3 convolution inner kernels: per-image drivers at
// stride 1 and 2 for three copies (8 channels with fused multiply-add, 8 with multiply then add,
// 4 with 128-bit multiply then add), each over its input packer, compute kernel and tile store.
//
// A driver packs each group of channels into a zero-padded channel-interleaved block P, runs
// the compute kernel over the rounded-up R x Q tile into T (each lane: bias, then the taps
// 0..8 in order) and stores the valid out_h x out_w part. The workspace holds P then T and must
// be aligned to 32 bytes (the runtime's blocks are aligned to 64); filter and bias need no
// alignment. The bias has nc values and is always read.
#ifndef YEW_GENERATED_CONV_DS_H
#define YEW_GENERATED_CONV_DS_H

#include <stdint.h>

namespace yew::generated {

// (input planes, in_h, in_w, pad_h, pad_w, packed filter, bias, nc, workspace, output planes).
#define YNCR_DS_DRIVER_ARGS                                                                   \
  const float *input, int in_h, int in_w, int pad_h, int pad_w, const float *filter,          \
      const float *bias, int nc, float *workspace, float *output
// (P, R, Q, filter group, bias group, T).
#define YNCR_DS_KERNEL_ARGS \
  const float *packed, int R, int Q, const float *filter, const float *bias, float *tile
// (input planes, in_h, in_w, left, right, top, bottom, channels up to the lanes, P).
#define YNCR_DS_PACK_ARGS                                                                     \
  const float *input, int in_h, int in_w, int left, int right, int top, int bottom,           \
      int channels, float *destination
// (T, out_h, out_w, Q, channels up to the lanes, output planes).
#define YNCR_DS_STORE_ARGS \
  const float *tile, int out_h, int out_w, int Q, int channels, float *output

#define YNCR_DS_LEVEL(set, copy, lanes)                  \
  void conv_ds_pack_input_##copy(YNCR_DS_PACK_ARGS);     \
  void conv_ds_f3x3_tile_##copy(YNCR_DS_STORE_ARGS);
#define YNCR_DS_KERNEL(set, copy, s, rb, cb)                         \
  void conv_ds_f3x3s##s##_r##rb##c##cb##_##copy(YNCR_DS_KERNEL_ARGS); \
  void conv_ds_f3x3s##s##_##copy(YNCR_DS_DRIVER_ARGS);
#include "yew/generated/conv_ds_kernels.inc"
#undef YNCR_DS_KERNEL
#undef YNCR_DS_LEVEL

using DsDriverFn = void (*)(YNCR_DS_DRIVER_ARGS);
using DsKernelFn = void (*)(YNCR_DS_KERNEL_ARGS);

// One compute kernel and its driver per YNCR_DS_KERNEL row, in table order.
struct DsKernelRow {
  const char *copy;
  int stride, rows, cols, lanes;
  bool fused;
  DsKernelFn kernel;
  DsDriverFn driver;
};
extern const DsKernelRow kDsKernelRows[];
extern const int kDsKernelRowCount;

}  // namespace yew::generated

#endif
