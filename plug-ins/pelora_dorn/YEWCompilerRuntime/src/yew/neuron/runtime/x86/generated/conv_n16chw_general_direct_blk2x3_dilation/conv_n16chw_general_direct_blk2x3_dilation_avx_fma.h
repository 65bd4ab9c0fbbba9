// The tile kernels of the dilated 2x3-block n16chw convolution at one set
// (conv_n16chw_general_direct_blk2x3_dilation_kernels.inc names avx_fma only): one template over
// (output channels, rows, pixels, prefetch), the twelve named members as its instances and their
// table. 256-bit AVX with FMA, unaligned loads and stores; every term of a chain is one
// _mm256_fmadd_ps.
#include <immintrin.h>
#include <stdint.h>

#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3_dilation/conv_n16chw_general_direct_blk2x3_dilation_table.h"

namespace yew::generated {
namespace {

// One input channel of one tap: its weight run met by the R x Q positions' source floats (px:
// each position's source for channel 0 of the block, c the channel within it).
template <int H, int R, int Q, bool PREFETCH>
__attribute__((always_inline)) inline void channelStep(__m256 (&acc)[R][Q][H], const float *w,
                                                       const float *const (&px)[R][Q], int64_t c) {
  __m256 wv[H];
#pragma GCC unroll 2
  for (int h = 0; h < H; ++h) wv[h] = _mm256_loadu_ps(w + 8 * h);
  if (PREFETCH) _mm_prefetch(reinterpret_cast<const char *>(w + 256), _MM_HINT_T0);
#pragma GCC unroll 2
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
    for (int q = 0; q < Q; ++q) {
      const __m256 v = _mm256_broadcast_ss(px[r][q] + c);
#pragma GCC unroll 2
      for (int h = 0; h < H; ++h) acc[r][q][h] = _mm256_fmadd_ps(wv[h], v, acc[r][q][h]);
    }
}

// The sixteen channel steps of a block. Written out whole, members of six or more accumulators
// have gcc load the next step's weights early and keep an accumulator on the stack across the
// block loop: those take two passes of eight. (The unroll pragma takes no template value, hence
// two loops.)
template <int H, int R, int Q, bool PREFETCH>
__attribute__((always_inline)) inline void blockSteps(__m256 (&acc)[R][Q][H], const float *w,
                                                      const float *const (&px)[R][Q]) {
  if constexpr (R * Q * H >= 6) {
#pragma GCC unroll 8
    for (int c = 0; c < 16; ++c) channelStep<H, R, Q, PREFETCH>(acc, w + 16 * c, px, c);
  } else {
#pragma GCC unroll 16
    for (int c = 0; c < 16; ++c) channelStep<H, R, Q, PREFETCH>(acc, w + 16 * c, px, c);
  }
}

// One line per pixel of an R x Q tile of starting values (unless null) and of outputs. Past the
// rectangle's last column these are the next pixels of the plane: a hint never faults.
template <int R, int Q>
__attribute__((always_inline)) inline void nextTileOutputs(const float *start, const float *dst,
                                                           int64_t accRow, int64_t dstRow) {
#pragma GCC unroll 2
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
    for (int q = 0; q < Q; ++q) {
      if (start && start != dst)
        _mm_prefetch(reinterpret_cast<const char *>(start + r * accRow + 16 * q), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char *>(dst + r * dstRow + 16 * q), _MM_HINT_T0);
    }
}

// A rectangle of rows x cols outputs in R x Q tiles, OC channels: starting values, one fused
// multiply-add per (tap row, tap column, channel) ascending, the ReLU, the store.
template <int OC, int R, int Q, bool PREFETCH>
void tileKernel(YNCR_BLK2X3_DILATION_TILE_ARGS) {
  constexpr int H = OC / 8;
  const int64_t rows = tile->rows, cols = tile->cols;
  const int64_t ic = conv->ic, full = ic / 16 * 16, mode = conv->mode;
  const int64_t blkStride = conv->src_blk_stride, rowStep = conv->src_row_step,
                colStep = conv->src_col_step, tapRow = conv->tap_row_step,
                tapCol = conv->tap_col_step, accRow = conv->acc_row_stride,
                dstRow = conv->dst_row_stride, tapStride = conv->filter_tap_stride,
                kh = conv->kernel_h, kw = conv->kernel_w;
  const bool fromBias = (mode & BLK2X3_DILATION_FROM_BIAS) != 0;
  const bool addBias = (mode & BLK2X3_DILATION_FROM_BIAS_ADD) != 0;
  const bool relu = (mode & BLK2X3_DILATION_RELU) != 0;
  __m256 bias[H];
  if (fromBias || addBias) {
#pragma GCC unroll 2
    for (int h = 0; h < H; ++h) bias[h] = _mm256_loadu_ps(tile->bias + 8 * h);
  }
  for (int64_t r0 = 0; r0 < rows; r0 += R) {
    const float *srcRow = tile->src + r0 * rowStep;
    const float *accRowP = tile->acc_src + r0 * accRow;
    float *dstRowP = tile->dst + r0 * dstRow;
    for (int64_t p0 = 0; p0 < cols; p0 += Q) {
      const float *src = srcRow + p0 * colStep;
      const float *start = accRowP + 16 * p0;
      float *dst = dstRowP + 16 * p0;
      // Every starting value is read before any store: acc_src may be dst.
      __m256 acc[R][Q][H];
#pragma GCC unroll 2
      for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
        for (int q = 0; q < Q; ++q)
#pragma GCC unroll 2
          for (int h = 0; h < H; ++h) {
            __m256 v = fromBias ? bias[h] : _mm256_loadu_ps(start + r * accRow + 16 * q + 8 * h);
            if (addBias) v = _mm256_add_ps(v, bias[h]);
            acc[r][q][h] = v;
          }
      // The next tile's starting values and outputs are fetched while this one sums: their
      // lines come from beyond L2, and a miss at a tile's first loads stalls all its chains.
      if (PREFETCH)
        nextTileOutputs<R, Q>(fromBias ? nullptr : start + 16 * Q, dst + 16 * Q, accRow, dstRow);
      // No channel: neither source nor filter is read.
      const int64_t taps = ic > 0 ? kh * kw : 0;
      for (int64_t t = 0; t < taps; ++t) {
        const int64_t i = t / kw, j = t % kw;
        const float *x = src + i * tapRow + j * tapCol;
        const float *w = tile->filter + t * tapStride;
        // One source pointer per position, moved block by block: the channels of a block are
        // then constant displacements from it.
        const float *px[R][Q];
#pragma GCC unroll 2
        for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
          for (int q = 0; q < Q; ++q) px[r][q] = x + r * rowStep + q * colStep;
        for (int64_t b = 0; b < full; b += 16, w += 256) {
          blockSteps<H, R, Q, PREFETCH>(acc, w, px);
#pragma GCC unroll 2
          for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
            for (int q = 0; q < Q; ++q) px[r][q] += blkStride;
        }
#pragma GCC unroll 1
        for (int64_t c = 0; c < ic - full; ++c)
          channelStep<H, R, Q, PREFETCH>(acc, w + 16 * c, px, c);
      }
      // max(+0, v) with v second: v wins ties and unordered pairs, so NaN and -0 stay.
      const __m256 zero = _mm256_setzero_ps();
#pragma GCC unroll 2
      for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
        for (int q = 0; q < Q; ++q)
#pragma GCC unroll 2
          for (int h = 0; h < H; ++h)
            _mm256_storeu_ps(dst + r * dstRow + 16 * q + 8 * h,
                             relu ? _mm256_max_ps(zero, acc[r][q][h]) : acc[r][q][h]);
    }
  }
}

}  // namespace

#define YNCR_BLK2X3_DILATION(set, OC, R, Q, PREFETCH)                                        \
  PELORA_AT_##set(void YNCR_BLK2X3_DILATION_NAME(OC, R, Q)(YNCR_BLK2X3_DILATION_TILE_ARGS) { \
    tileKernel<OC, R, Q, PREFETCH>(tile, conv);                                              \
  })
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3_dilation/conv_n16chw_general_direct_blk2x3_dilation_kernels.inc"
#undef YNCR_BLK2X3_DILATION

const Blk2x3DilationMember kBlk2x3DilationMembers[] = {
#define YNCR_BLK2X3_DILATION(set, OC, R, Q, PREFETCH)                                       \
  PELORA_AT_##set({YNCR_BLK2X3_DILATION_STR(YNCR_BLK2X3_DILATION_NAME(OC, R, Q)), OC, R, Q, \
                   PREFETCH != 0, YNCR_BLK2X3_DILATION_NAME(OC, R, Q)}, )
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3_dilation/conv_n16chw_general_direct_blk2x3_dilation_kernels.inc"
#undef YNCR_BLK2X3_DILATION
};
const int kBlk2x3DilationMemberCount =
    static_cast<int>(sizeof(kBlk2x3DilationMembers) / sizeof(kBlk2x3DilationMembers[0]));
static_assert(kBlk2x3DilationMemberCount == 12, "the tests expect 12 rows");

const Blk2x3DilationMember *conv_n16chw_general_direct_blk2x3_dilation_member(int oc, int r,
                                                                              int q) {
  for (const Blk2x3DilationMember &m : kBlk2x3DilationMembers)
    if (m.oc == oc && m.r == r && m.q == q) return &m;
  return nullptr;
}

}  // namespace yew::generated
