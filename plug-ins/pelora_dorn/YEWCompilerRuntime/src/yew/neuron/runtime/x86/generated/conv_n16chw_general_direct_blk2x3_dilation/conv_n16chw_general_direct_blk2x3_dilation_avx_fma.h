// The dilated 2x3-block n16chw convolution at one set
// (conv_n16chw_general_direct_blk2x3_dilation_kernels.inc names avx_fma only, so the blocking, the
// execute with its panel fill and choice of tile kernel, the filter packing and the sizes below are
// compiled once, for AVX with FMA, with the members): one tile-kernel template over (output
// channels, rows, pixels, prefetch), the twelve named members as its instances and their table.
// 256-bit AVX with FMA, unaligned loads and stores; every term of a chain is one _mm256_fmadd_ps.
// All arithmetic on values is in the tile kernels; the execute moves whole 64-byte pixels and
// forms addresses.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_blocked_packing.h"
#include "yew/neuron/runtime/x86/generated/conv/n16chw_blocked_filter.h"
#include "yew/neuron/runtime/x86/generated/conv/n16chw_pixel.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3/conv_n16chw_general_direct_blk2x3_table.h"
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

namespace {

int32_t roundUp(int32_t x, int32_t m) { return (x + m - 1) / m * m; }
int64_t round64(int64_t x) { return (x + 63) / 64 * 64; }

// float -> int32 as cvttss2si: out of range (or NaN) gives INT32_MIN.
int64_t truncToInt32(float v) {
  if (!(v > -2147483904.0f && v < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Output channels per block: the candidate from 0.251 of L2, clamped, then balanced.
int32_t outputBlock(int32_t icBlk, int32_t ocPad16, int32_t kh, int32_t kw) {
  uint64_t l2 = static_cast<uint64_t>(yew::common::getCpuInfo()->l2CacheSize);
  if (l2 == 0) l2 = 262144;
  const float x = static_cast<float>(static_cast<double>(l2) * 0.251 * 0.25);
  const int32_t per = static_cast<int32_t>(
      static_cast<uint32_t>(16 * kh) * static_cast<uint32_t>(icBlk) * static_cast<uint32_t>(kw));
  const float y = x / static_cast<float>(per);
  const int64_t t = truncToInt32(y * -16.0f);
  const int64_t c = (15 - t) / 16 * 16;
  int32_t blk = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(c, 16), 64));
  blk = std::min(blk, ocPad16);
  if (blk <= 0) return blk;
  int32_t r = ocPad16 % blk;
  if (r == 0 && ocPad16 != 0) r = blk;
  if (static_cast<double>(blk) * 0.667 > r) blk = roundUp(ocPad16 / (ocPad16 / blk), 16);
  return blk;
}

// Rows (or pixels) per spatial block after the balance: an even split when the last block
// would be under about a quarter of a full one.
int32_t balance(int32_t total, int32_t blk, int32_t multiple) {
  if (blk <= 0) return blk;
  int32_t r = total % blk;
  if (r == 0 && total != 0) r = blk;
  if (static_cast<double>(blk) * 0.251 > r && total / blk > 0)
    blk = roundUp(total / (total / blk), multiple);
  return blk;
}

struct Geometry {
  int32_t ekh, ekw, OH, OW, Hp, Wp, icPad16, ocPad16;
};
Geometry geometryOf(int32_t H, int32_t W, int32_t icg, int32_t ocg, int32_t kh, int32_t kw,
                    int32_t sh, int32_t sw, int32_t ph, int32_t pw, int32_t dh, int32_t dw) {
  Geometry g;
  g.ekh = (kh - 1) * dh + 1;
  g.ekw = (kw - 1) * dw + 1;
  g.OH = (H + 2 * ph - g.ekh) / sh + 1;
  g.OW = (W + 2 * pw - g.ekw) / sw + 1;
  g.Hp = H + 2 * ph;
  g.Wp = W + 2 * pw;
  g.icPad16 = roundUp(icg, 16);
  g.ocPad16 = roundUp(ocg, 16);
  return g;
}

// The members by (oc16, r2, q - 1), from the table.
struct Members {
  Blk2x3DilationTileFn fn[2][2][3];
  Members() {
    for (int o = 0; o < 2; ++o)
      for (int r = 0; r < 2; ++r)
        for (int q = 0; q < 3; ++q)
          fn[o][r][q] =
              conv_n16chw_general_direct_blk2x3_dilation_member(o ? 16 : 8, r ? 2 : 1, q + 1)->fn;
  }
};

}  // namespace

/* Blocking */

void conv_n16chw_general_direct_blk2x3_dilation_blocking(
    const int32_t *N, const int32_t *group, const int32_t *ic_per_group,
    const int32_t *oc_per_group, const int32_t *H, const int32_t *W, const int32_t *kernel_h,
    const int32_t *kernel_w, const int32_t *stride_h, const int32_t *stride_w, const int32_t *pad_h,
    const int32_t *pad_w, const int32_t *dilation_h, const int32_t *dilation_w,
    blk2x3_dilation_blocking *b) {
  (void)group;
  const int32_t sh = *stride_h, sw = *stride_w;
  const Geometry g = geometryOf(*H, *W, *ic_per_group, *oc_per_group, *kernel_h, *kernel_w, sh, sw,
                                *pad_h, *pad_w, *dilation_h, *dilation_w);
  b->ic_blk = std::min(g.icPad16, 64);
  b->oc_blk = outputBlock(b->ic_blk, g.ocPad16, *kernel_h, *kernel_w);
  b->ic_blocks = b->ic_blk > 0 ? (g.icPad16 + b->ic_blk - 1) / b->ic_blk : 0;
  b->n_blk = std::min(*N, 1);
  b->g_blk = 1;
  b->oh_blk = roundUp(g.OH, 2);
  b->ow_blk = roundUp(g.OW, 3);
  const auto window = [&] {
    b->ih_blk = (b->oh_blk - 1) * sh + g.ekh;
    b->iw_blk = (b->ow_blk - 1) * sw + g.ekw;
  };
  window();
  const int64_t limit = g.icPad16 <= 16 && g.ocPad16 <= 16 ? 8192 : 4096;
  while (int64_t{b->ih_blk} * b->iw_blk > limit) {
    if (b->oh_blk > 24)
      b->oh_blk -= 2;
    else if (b->ow_blk > 24)
      b->ow_blk -= 3;
    else if (b->oh_blk > 16)
      b->oh_blk -= 2;
    else
      break;
    window();
  }
  b->oh_blk = std::min(b->oh_blk, g.OH);
  b->ow_blk = std::min(b->ow_blk, g.OW);
  b->oh_blk = balance(g.OH, b->oh_blk, 2);
  b->ow_blk = balance(g.OW, b->ow_blk, 3);
  window();
  if (b->oh_blk == g.OH && b->ow_blk == g.OW && int64_t{g.Hp} * g.Wp % 64 != 0) {
    b->ih_blk = g.Hp;
    b->iw_blk = g.Wp;
  }
  b->panel_h = b->ih_blk;
  b->panel_w = b->iw_blk + (int64_t{b->ih_blk} * b->iw_blk % 64 == 0 ? 1 : 0);
  b->pack_input = *pad_h == 0 && *pad_w == 0 && b->ih_blk == g.Hp && b->panel_w == g.Wp ? 0 : 1;
  b->tile_rows = b->tile_cols = b->chunk_rows = b->chunk_cols = 0;
}

void conv_n16chw_general_direct_blk2x3_dilation_refresh_blocking(const uint8_t *batch_changed,
                                                                 const uint8_t *channels_changed,
                                                                 const void *, const void *,
                                                                 const void *, const void *,
                                                                 blk2x3_dilation_blocking *b) {
  if (*batch_changed) {
    b->tile_rows = b->oh_blk;
    b->tile_cols = b->ow_blk;
  }
  if (b->pack_input == 1 && (*batch_changed || *channels_changed)) {
    b->chunk_rows = b->ih_blk;
    b->chunk_cols = b->iw_blk;
  }
}

/* Execute */

YNCR_B23D_EXECUTE(conv_n16chw_general_direct_blk2x3_dilation_execute) {
  blk2x3_dilation_blocking blk;
  conv_n16chw_general_direct_blk2x3_dilation_blocking(N, group, ic_per_group, oc_per_group, H, W,
                                                      kernel_h, kernel_w, stride_h, stride_w, pad_h,
                                                      pad_w, dilation_h, dilation_w, &blk);
  const uint8_t yes = 1;
  conv_n16chw_general_direct_blk2x3_dilation_refresh_blocking(&yes, &yes, nullptr, nullptr, nullptr,
                                                              nullptr, &blk);
  const int64_t G = *group, icg = *ic_per_group, ocg = *oc_per_group, h = *H, w = *W;
  const int64_t kh = *kernel_h, kw = *kernel_w, sh = *stride_h, sw = *stride_w;
  const Geometry geo = geometryOf(*H, *W, *ic_per_group, *oc_per_group, *kernel_h, *kernel_w,
                                  *stride_h, *stride_w, *pad_h, *pad_w, *dilation_h, *dilation_w);
  const int64_t OH = geo.OH, OW = geo.OW, icPad16 = geo.icPad16, ocPad16 = geo.ocPad16;
  const int64_t ocPad8 = roundUp(*oc_per_group, 8);
  const int64_t taps = kh * kw, icBlk = blk.ic_blk, ocBlk = blk.oc_blk;

  // The bias in 16-channel steps: in place when no step is short.
  const float *b = bias;
  if (ocg != ocPad16) {
    float *copy = static_cast<float *>(workspace);
    for (int64_t g = 0; g < G; ++g) {
      memcpy(copy + g * ocPad16, bias + g * ocg, static_cast<size_t>(ocg) * 4);
      memset(copy + g * ocPad16 + ocg, 0, static_cast<size_t>(ocPad16 - ocg) * 4);
    }
    b = copy;
  }
  float *panel =
      reinterpret_cast<float *>(static_cast<char *>(workspace) + round64(4 * G * ocPad16));

  const uint32_t flags = fusion ? fusion->flags : 0;
  const bool relu = (flags & 1) != 0, add = (flags & 2) != 0, range = (flags & 0x20) != 0;
  const int64_t plane = OH * OW;
  const int64_t outImage = range ? fusion->dst_image_stride : G * ocPad16 * plane;
  const int64_t addImage = G * ocPad16 * plane, inImage = G * icPad16 * h * w;
  const Members members;

  blk2x3_dilation_conv_args conv;
  conv.src_col_step = sw * 16;
  conv.tap_col_step = int64_t{*dilation_w} * 16;
  conv.acc_row_stride = conv.dst_row_stride = OW * 16;
  conv.filter_tap_stride = icBlk * 16;
  conv.kernel_h = kh;
  conv.kernel_w = kw;
  const int64_t ocSteps = ocPad16 / 16;

  for (int64_t g = 0; g < G; g += blk.g_blk)
    for (int64_t n = 0; n < *N; n += blk.n_blk)
      for (int64_t ic0 = 0; ic0 < icg; ic0 += icBlk) {
        const int64_t icCnt = std::min(icBlk, icg - ic0);
        const uint8_t changed = ic0 != 0 && icCnt != icBlk;
        const uint8_t same = 0;
        conv_n16chw_general_direct_blk2x3_dilation_refresh_blocking(
            &same, &changed, nullptr, nullptr, nullptr, nullptr, &blk);
        const bool first = ic0 == 0, last = ic0 + icBlk >= icg;
        int64_t mode =
            first ? int64_t{add ? BLK2X3_DILATION_FROM_BIAS_ADD : BLK2X3_DILATION_FROM_BIAS} : 0;
        if (relu && last) mode |= BLK2X3_DILATION_RELU;
        const float *in = input + n * inImage + g * icPad16 * h * w + ic0 * h * w;
        const int64_t block = ic0 / icBlk;
        for (int64_t oh0 = 0; oh0 < OH; oh0 += blk.oh_blk) {
          const int64_t ohCnt = std::min<int64_t>(blk.oh_blk, OH - oh0);
          for (int64_t ow0 = 0; ow0 < OW; ow0 += blk.ow_blk) {
            const int64_t owCnt = std::min<int64_t>(blk.ow_blk, OW - ow0);
            const float *src;
            int64_t srcRow;
            if (blk.pack_input) {
              const int64_t ihCnt = (ohCnt - 1) * sh + geo.ekh;
              const int64_t iwCnt = (owCnt - 1) * sw + geo.ekw;
              // Every pixel of the window outside the input is 16 zeros.
              fillPanel16(panel, 16 * int64_t{blk.panel_w}, 16 * int64_t{blk.panel_h} * blk.panel_w,
                          in, 16 * h * w, h, w, oh0 * sh - *pad_h, ow0 * sw - *pad_w, ihCnt,
                          iwCnt, (icCnt + 15) / 16);
              src = panel;
              srcRow = int64_t{blk.panel_w} * 16;
              conv.src_blk_stride = int64_t{blk.panel_h} * blk.panel_w * 16;
            } else {
              srcRow = w * 16;
              src = in + oh0 * sh * srcRow + ow0 * sw * 16;
              conv.src_blk_stride = h * w * 16;
            }
            conv.ic = icCnt;
            conv.src_row_step = sh * srcRow;
            conv.tap_row_step = int64_t{*dilation_h} * srcRow;
            conv.mode = mode;
            const int64_t R2 = ohCnt - ohCnt % 2, P3 = owCnt - owCnt % 3;
            for (int64_t o0 = 0; o0 < ocPad8; o0 += ocBlk) {
              const int64_t oEnd = o0 + std::min(ocBlk, ocPad8 - o0);
              for (int64_t o = o0; o < oEnd; o += 16) {
                const int wide = oEnd - o >= 16 ? 1 : 0;
                const int64_t at = (g * ocPad16 + o) * plane + (oh0 * OW + ow0) * 16;
                float *dst = output + n * outImage + at;
                const float *start = first && add ? fusion->addend + n * addImage + at : dst;
                const float *slab =
                    filter + (((g * blk.ic_blocks + block) * ocSteps + o / 16) * taps) * icBlk * 16;
                const float *stepBias = b + g * ocPad16 + o;
                // At most four calls: the even rows, then an odd last row; in each, the pixels
                // in threes, then the one or two left.
                for (int part = 0; part < 2; ++part) {
                  const int64_t r = part == 0 ? 0 : R2, rows = part == 0 ? R2 : ohCnt - R2;
                  if (rows <= 0) continue;
                  for (int piece = 0; piece < 2; ++piece) {
                    const int64_t p = piece == 0 ? 0 : P3, cols = piece == 0 ? P3 : owCnt - P3;
                    if (cols <= 0) continue;
                    const int q = piece == 0 ? 3 : static_cast<int>(cols);
                    const int64_t out = r * OW * 16 + p * 16;
                    const blk2x3_dilation_tile_args t{
                        src + r * conv.src_row_step + p * conv.src_col_step,
                        start + out,
                        dst + out,
                        slab,
                        stepBias,
                        rows,
                        cols};
                    members.fn[wide][part == 0 ? 1 : 0][q - 1](&t, &conv);
                  }
                }
              }
            }
          }
        }
      }
}

/* Packing and sizes */

void conv_n16chw_general_direct_blk2x3_dilation_pack_filter(
    const float *weights, const int32_t *group, const int32_t *oc_per_group,
    const int32_t *ic_per_group, const int32_t *kernel_h, const int32_t *kernel_w, float *packed) {
  const int64_t G = *group, ocg = *oc_per_group, icg = *ic_per_group, kh = *kernel_h,
                kw = *kernel_w, T = kh * kw;
  const int64_t icPad16 = roundUp(*ic_per_group, 16), ocPad16 = roundUp(*oc_per_group, 16);
  const int64_t icBlk = std::min<int64_t>(icPad16, 64);
  if (icBlk <= 0) return;
  const int64_t icBlocks = (icPad16 + icBlk - 1) / icBlk, ocSteps = ocPad16 / 16;
  const auto weight = [&](int64_t g, int64_t o, int64_t c, int64_t t) {
    return weights[((g * ocg + o) * icg + c) * T + t];
  };
  for (int64_t g = 0; g < G; ++g)
    for (int64_t bk = 0; bk < icBlocks; ++bk) {
      const int64_t c0 = bk * icBlk, Cb = std::min(icBlk, icg - c0);
      for (int64_t q = 0; q < ocSteps; ++q) {
        const int64_t o0 = 16 * q, m = std::min<int64_t>(16, ocg - o0);
        for (int64_t t = 0; t < T; ++t) {
          float *slab = packed + ((((g * icBlocks + bk) * ocSteps + q) * T + t) * icBlk) * 16;
          for (int64_t k0 = 0; k0 < Cb; k0 += 16) {
            const int64_t rows = std::min<int64_t>(16, Cb - k0);
            for (int64_t k = k0; k < k0 + 16; ++k)
              for (int64_t l = 0; l < 16; ++l)
                slab[k * 16 + l] = k < k0 + rows && l < m ? weight(g, o0 + l, c0 + k, t) : 0.0f;
          }
        }
      }
    }
}

int64_t conv_n16chw_general_direct_blk2x3_dilation_packed_filter_bytes(const int32_t *group,
                                                                       const int32_t *oc_per_group,
                                                                       const int32_t *ic_per_group,
                                                                       const int32_t *kernel_h,
                                                                       const int32_t *kernel_w) {
  const int64_t icPad16 = roundUp(*ic_per_group, 16), icBlk = std::min<int64_t>(icPad16, 64);
  const int64_t icBlocks = icBlk > 0 ? (icPad16 + icBlk - 1) / icBlk : 0;
  return 4 * int64_t{*group} * icBlocks * icBlk * *kernel_h * *kernel_w *
         roundUp(*oc_per_group, 16);
}

YNCR_B23D_WORKSPACE_BYTES(conv_n16chw_general_direct_blk2x3_dilation_workspace_bytes) {
  blk2x3_dilation_blocking b;
  conv_n16chw_general_direct_blk2x3_dilation_blocking(N, group, ic_per_group, oc_per_group, H, W,
                                                      kernel_h, kernel_w, stride_h, stride_w, pad_h,
                                                      pad_w, dilation_h, dilation_w, &b);
  const int64_t biasArea = round64(4 * int64_t{*group} * roundUp(*oc_per_group, 16));
  if (!b.pack_input) return biasArea;
  return biasArea + round64(4 * int64_t{b.n_blk} * b.g_blk * b.panel_h * b.panel_w * b.ic_blk);
}

// The 1x6 family's test: the same shapes and strides in one group.
bool conv_n16chw_general_direct_blk2x3_dilation_shape_supported(
    const int32_t *group, const int32_t *ic_per_group, const int32_t *kernel_h,
    const int32_t *kernel_w, const int32_t *pad_h, const int32_t *pad_w, const int32_t *stride_h,
    const int32_t *stride_w) {
  return conv_n16chw_general_direct_blk1x6_supported(group, ic_per_group, kernel_h, kernel_w,
                                                     pad_h, pad_w, stride_h, stride_w);
}

bool conv_n16chw_general_direct_blk2x3_dilation_blocks_aligned(const int32_t *group,
                                                               const int32_t *ic_per_group,
                                                               const int32_t *oc_per_group) {
  return *group == 1 || (*ic_per_group % 16 == 0 && *oc_per_group % 16 == 0);
}

/* Level 0x1000 */

YNCR_B23D_EXECUTE(conv_n16chw_general_direct_blk2x3_dilation_execute_isa4096) {}

// The undilated family's level-0x1000 layout and size (64 lanes) are this one's.
YNCR_N16CHW_LANE_PACKING_ISA4096(conv_n16chw_general_direct_blk2x3_dilation, 64)

int64_t conv_n16chw_general_direct_blk2x3_dilation_ic_block_isa4096(
    const int32_t *kernel_h, const int32_t *kernel_w, const int32_t *stride_h,
    const int32_t *stride_w, const int32_t *pad_h, const int32_t *pad_w, const int32_t *dilation_h,
    const int32_t *dilation_w, const int32_t *H, const int32_t *W, const int32_t *oc_per_group,
    const int32_t *ic_per_group) {
  const Geometry g = geometryOf(*H, *W, *ic_per_group, *oc_per_group, *kernel_h, *kernel_w,
                                *stride_h, *stride_w, *pad_h, *pad_w, *dilation_h, *dilation_w);
  const float f = std::min(g.OH == g.OW && g.OH <= 14 && *ic_per_group >= 512 ? 0.5f : 0.8f, 0.9f);
  const float l2 = static_cast<float>(yew::common::getCpuInfo()->l2CacheSize);
  // Single precision, each step rounded, in this order.
  const float budget =
      (l2 * f * 0.25f - static_cast<float>(128 * int64_t{g.OW})) - static_cast<float>(g.ocPad16);
  const float per16 = static_cast<float>(16 * int64_t{*W} * (int64_t{*stride_h} + g.ekh)) +
                      static_cast<float>(1024 * int64_t{*kernel_h} * *kernel_w);
  const int64_t v = 16 * truncToInt32(budget / per16);
  return std::min<int64_t>(std::min<int64_t>(std::max<int64_t>(v, 32), 256), g.icPad16);
}

YNCR_B23D_WORKSPACE_BYTES(conv_n16chw_general_direct_blk2x3_dilation_workspace_bytes_isa4096) {
  (void)N, (void)group;
  const Geometry g = geometryOf(*H, *W, *ic_per_group, *oc_per_group, *kernel_h, *kernel_w,
                                *stride_h, *stride_w, *pad_h, *pad_w, *dilation_h, *dilation_w);
  const int64_t icb = conv_n16chw_general_direct_blk2x3_dilation_ic_block_isa4096(
      kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w, dilation_h, dilation_w, H, W,
      oc_per_group, ic_per_group);
  return round64(4 * int64_t{g.ocPad16}) + round64(4 * icb * (int64_t{g.ekh} + *stride_h) *
                                                   (int64_t{g.ekw} + 2 * int64_t{*stride_w}));
}

}  // namespace yew::generated
