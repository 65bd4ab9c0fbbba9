// The generated pooling entries of the compiled-graph runtime: max and average pooling of nchw
// and n16chw single-precision tensors. Every entry takes (input, output, then by address n, c,
// H, W, out_h, out_w, kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w); the ds entries put
// their workspace third. c is the unpadded channel count; n16chw entries pool every lane of every
// 16-channel block. Nothing is checked: the caller gives out_h, out_w from the pooling shape rule
// and buffers of those sizes. Entries for parameters outside their reach return writing nothing.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_POOLING_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_POOLING_H

#include <stdint.h>

#define YNCR_POOLING_ARGS                                                                    \
  const float *input, float *output, const int32_t *n, const int32_t *c, const int32_t *H,   \
      const int32_t *W, const int32_t *out_h, const int32_t *out_w, const int32_t *kernel_h, \
      const int32_t *kernel_w, const int32_t *stride_h, const int32_t *stride_w,             \
      const int32_t *pad_h, const int32_t *pad_w
#define YNCR_POOLING_SIZE_ARGS                                                                  \
  const int32_t *n, const int32_t *c, const int32_t *H, const int32_t *W, const int32_t *out_h, \
      const int32_t *out_w, const int32_t *kernel_h, const int32_t *kernel_w,                   \
      const int32_t *stride_h, const int32_t *stride_w, const int32_t *pad_h, const int32_t *pad_w

extern "C" {

// nchw, scalar. Max: running maximum from -FLT_MAX taking only greater values (NaNs skipped), a
// window wholly in the padding 0.0. Mean: the clipped window's sum in row order, divided by the
// cells inside the input (exclude) or inside the padded input (include); no cell gives 0.0.
void pooling_max_normal_fp32(YNCR_POOLING_ARGS);
void pooling_mean_exclude_normal_fp32(YNCR_POOLING_ARGS);
void pooling_mean_include_normal_fp32(YNCR_POOLING_ARGS);

// nchw, stride 1 only: scalar border columns, vector interior columns (lanes take NaNs); a
// window wholly in the padding gives -FLT_MAX.
void pooling_max_slide_window_fp32_avx(YNCR_POOLING_ARGS);
void pooling_max_slide_window_fp32_sse(YNCR_POOLING_ARGS);

// nchw, 3x3 window with both strides 1 or both 2: groups of 8 (avx) or 4 (sse) planes
// interleaved in a -FLT_MAX padded tile of the workspace. Other windows: nothing, and 0 bytes.
void pooling_max_ds_fp32_avx(const float *input, float *output, void *workspace,
                             YNCR_POOLING_SIZE_ARGS);
void pooling_max_ds_fp32_sse(const float *input, float *output, void *workspace,
                             YNCR_POOLING_SIZE_ARGS);
int32_t pooling_max_ds_fp32_workspace_bytes_avx(YNCR_POOLING_SIZE_ARGS);
int32_t pooling_max_ds_fp32_workspace_bytes_sse(YNCR_POOLING_SIZE_ARGS);

// n16chw, AVX: as the nchw max and means, on two 8-lane halves per pixel (max lanes take
// NaNs). The _isa4096 entries and blk3x4 return at once.
void pooling_n16chw_max_normal_fp32_avx(YNCR_POOLING_ARGS);
void pooling_n16chw_mean_exclude_normal_fp32_avx(YNCR_POOLING_ARGS);
void pooling_n16chw_mean_include_normal_fp32_avx(YNCR_POOLING_ARGS);
void pooling_n16chw_max_normal_fp32_isa4096(YNCR_POOLING_ARGS);
void pooling_n16chw_mean_exclude_normal_fp32_isa4096(YNCR_POOLING_ARGS);
void pooling_n16chw_mean_include_normal_fp32_isa4096(YNCR_POOLING_ARGS);
void pooling_n16chw_max_blk3x4_fp32_isa4096(YNCR_POOLING_ARGS);

// n16chw max for the square windows and strides of pooling_blk2x4_kernels.inc (uses AVX):
// border outputs as pooling_n16chw_max_normal_fp32_avx, interior 2x4 output blocks in
// registers. Other windows or strides: nothing.
void pooling_n16chw_max_blk2x4_fp32(YNCR_POOLING_ARGS);

// Its members: a driver over the blocks and a 2x4 block routine (output block, input window
// start, input and output row strides in floats) per window k and stride s.
#define POOLING_BLK2X4(set, k, stride)                                                           \
  void pooling_n16chw_max_blk2x4_f##k##x##k##s##stride(                                          \
      const float *input, float *output, const int32_t *n, const int32_t *c, const int32_t *H,   \
      const int32_t *W, const int32_t *out_h, const int32_t *out_w, const int32_t *pad_h,        \
      const int32_t *pad_w);                                                                     \
  void pooling_n16chw_max_blk2x4_f##k##x##k##s##stride##_r2c4(float *output, const float *input, \
                                                              int32_t in_row, int32_t out_row);
#include "yew/neuron/runtime/x86/generated/pooling_blk2x4_kernels.inc"
#undef POOLING_BLK2X4
}

namespace yew::neuron::runtime::x86::pooling {

using PoolingFn = void (*)(YNCR_POOLING_ARGS);
using PoolingDsFn = void (*)(const float *, float *, void *, YNCR_POOLING_SIZE_ARGS);
using PoolingDsBytesFn = int32_t (*)(YNCR_POOLING_SIZE_ARGS);
using Blk2x4DriverFn = void (*)(const float *, float *, const int32_t *, const int32_t *,
                                const int32_t *, const int32_t *, const int32_t *, const int32_t *,
                                const int32_t *, const int32_t *);
using Blk2x4BlockFn = void (*)(float *, const float *, int32_t, int32_t);

// One row of pooling_nchw_kernels.inc: the slide-window and ds entries of a lane width.
struct NchwLevelRow {
  const char *set;
  int lanes;
  uint64_t isaFlag;  // the ISA mask flag that admits the row
  PoolingFn slideWindow;
  PoolingDsFn ds;
  PoolingDsBytesFn dsBytes;
};
extern const NchwLevelRow kNchwLevelRows[];
extern const int kNchwLevelRowCount;

// One row of pooling_blk2x4_kernels.inc.
struct Blk2x4Row {
  int k, s;
  const char *name;  // the driver's
  Blk2x4DriverFn driver;
  Blk2x4BlockFn block;
};
extern const Blk2x4Row kBlk2x4Rows[];
extern const int kBlk2x4RowCount;
// The row of a square window k with stride s in both dimensions; null when there is none.
const Blk2x4Row *findBlk2x4(int32_t kernel_h, int32_t kernel_w, int32_t stride_h, int32_t stride_w);

// Whether the ds entries compute for these parameters (3x3, strides both 1 or both 2).
inline bool dsComputes(int32_t kernel_h, int32_t kernel_w, int32_t stride_h, int32_t stride_w) {
  return kernel_h == 3 && kernel_w == 3 && stride_h == stride_w && (stride_h == 1 || stride_h == 2);
}
// The ds workspace in 64-bit arithmetic (the int32 entries above wrap for large outputs).
int64_t dsWorkspaceBytes(int64_t lanes, int64_t out_h, int64_t out_w, int32_t kernel_h,
                         int32_t kernel_w, int32_t stride_h, int32_t stride_w);

}  // namespace yew::neuron::runtime::x86::pooling

#endif
