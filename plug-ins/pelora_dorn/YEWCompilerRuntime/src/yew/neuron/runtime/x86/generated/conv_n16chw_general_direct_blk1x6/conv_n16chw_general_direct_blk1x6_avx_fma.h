// The 16-channel blocked direct convolution with 1x6 tiles at one set
// (conv_n16chw_general_direct_blk1x6_kernels.inc names avx_fma only, so the epilogues, execute,
// packer and sizes below are compiled once, for AVX with FMA, with the rows): one micro-kernel body
// template over (KH, KW, S, post-operation), one driver template over (KH, KW, S), and the named
// slots, selects, drivers and row records as instances. 256-bit AVX with FMA only (no AVX2
// instruction); sums only by _mm256_fmadd_ps.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv/n16chw_blocked_filter.h"
#include "yew/neuron/runtime/x86/generated/conv/n16chw_pixel.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x6/conv_n16chw_general_direct_blk1x6_table.h"

namespace yew::generated {
namespace {

constexpr int kNone = 0, kRelu = 1, kAdd = 2, kAddRelu = 3;

// One input channel of one tap: its 16 weights meet the broadcast value of each of the six
// pixels, S pixels apart.
template <int S>
__attribute__((always_inline)) inline void channelStep(__m256 (&acc)[6][2], const float *f,
                                                       const float *x) {
  const __m256 w0 = _mm256_loadu_ps(f), w1 = _mm256_loadu_ps(f + 8);
  // A hint only: it may name up to 1024 bytes past the last filter row.
  _mm_prefetch(reinterpret_cast<const char *>(f + 256), _MM_HINT_T0);
#pragma GCC unroll 6
  for (int p = 0; p < 6; ++p) {
    const __m256 v = _mm256_broadcast_ss(x + 16 * S * p);
    acc[p][0] = _mm256_fmadd_ps(w0, v, acc[p][0]);
    acc[p][1] = _mm256_fmadd_ps(w1, v, acc[p][1]);
  }
}

// relu as max(v, +0) with v first: NaN and -0 give +0, +Inf stays.
__attribute__((always_inline)) inline __m256 reluOf(__m256 v) {
  return _mm256_max_ps(v, _mm256_setzero_ps());
}

template <int KH, int KW, int S, int POST>
__attribute__((noinline)) void body(YNCR_CBLK1X6_MK_ARGS) {
  __m256 acc[6][2];
#pragma GCC unroll 6
  for (int p = 0; p < 6; ++p)
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h)
      acc[p][h] = _mm256_loadu_ps(accumulate ? tile + 16 * p + 8 * h : bias + 8 * h);
  // The stores after the chain (a first chunk does not read the tile) and the residual read
  // there meet lines still in memory: ask for them now, while the chain runs.
  if (!accumulate)
    for (int p = 0; p < 6; ++p)
      _mm_prefetch(reinterpret_cast<const char *>(tile + 16 * p), _MM_HINT_T0);
  if (POST == kAdd || POST == kAddRelu)
    for (int p = 0; p < 6; ++p)
      _mm_prefetch(reinterpret_cast<const char *>(residual + 16 * p), _MM_HINT_T0);
  // Signed division toward zero: a count of 0 or less runs neither loop.
  const int32_t blocks = channels / 16, rem = channels - blocks * 16;
  const uint64_t R = KH > 1 ? *row_step : 0;
  const uint64_t D = blocks > 0 ? *block_step / 4 : 0;
  const float *f = filter;
  // No channel forms no input or filter address at all. gcc drops an unroll annotation from a
  // loop whose test holds a conditional (with a warning); the code it makes is the one measured,
  // so only clang, which honours it, sees the annotation here.
#if defined(__clang__)
#pragma GCC unroll 1
#endif
  for (int ky = 0; ky < (channels > 0 ? KH : 0); ++ky) {
    const float *row = input + (static_cast<uint64_t>(ky) * R) / 4;
#pragma GCC unroll 1
    for (int kx = 0; kx < KW; ++kx) {
      const float *x = row + 16 * kx;
      for (int32_t b = 0; b < blocks; ++b, x += D) {
        // Four steps per pass: written out sixteen times, gcc hoists the prefetches to the head
        // of the block and spills two accumulators across it.
#pragma GCC unroll 4
        for (int j = 0; j < 16; ++j, f += 16) channelStep<S>(acc, f, x + j);
      }
#pragma GCC unroll 1
      for (int32_t j = 0; j < rem; ++j, f += 16) channelStep<S>(acc, f, x + j);
    }
  }
  if (POST == kAdd || POST == kAddRelu) {
    // Every residual value before the first store: the residual may be the tile itself.
    __m256 e[6][2];
#pragma GCC unroll 6
    for (int p = 0; p < 6; ++p)
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) e[p][h] = _mm256_loadu_ps(residual + 16 * p + 8 * h);
#pragma GCC unroll 6
    for (int p = 0; p < 6; ++p)
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) acc[p][h] = _mm256_add_ps(acc[p][h], e[p][h]);
  }
  if (POST == kRelu || POST == kAddRelu)
#pragma GCC unroll 6
    for (int p = 0; p < 6; ++p)
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) acc[p][h] = reluOf(acc[p][h]);
#pragma GCC unroll 6
  for (int p = 0; p < 6; ++p)
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) _mm256_storeu_ps(tile + 16 * p + 8 * h, acc[p][h]);
}

// The twenty drivers differ in their constants and their own select and none slots only.
template <int KH, int KW, int S, ConvBlk1x6SelectFn SELECT, ConvBlk1x6MicroFn NONE16,
          ConvBlk1x6MicroFn NONE16R, ConvBlk1x6MicroFn NONE8, ConvBlk1x6MicroFn NONE8R>
void driver(YNCR_CBLK1X6_DRIVER_ARGS) {
  const int32_t flags = fusion ? fusion->flags : 0;
  const float *R = (flags & 2) ? fusion->residuals[0] : nullptr;
  const int32_t P = flags & 3;  // 0 none, 1 relu, 2 add, 3 addrelu
  int64_t IH = ih, IW = iw;
  // An unpadded 1x1 stride-1 plane is one long row: only its last tile can be short.
  if (KH == 1 && KW == 1 && S == 1 && pad_h == 0 && pad_w == 0) {
    IW = IH * IW;
    IH = 1;
  }
  const int64_t N = batch, IC = ic, OC = oc, PH = pad_h, PW = pad_w;
  const int64_t OH = (IH + 2 * PH - KH) / S + 1, OW = (IW + 2 * PW - KW) / S + 1;
  if (N <= 0 || IC <= 0 || OC <= 0 || OH < 1 || OW < 1) return;
  const int64_t OCr = ceil16(OC), ICr = ceil16(IC), plane = IH * IW;
  const int64_t DS = (flags & 0x20) ? int64_t{fusion->dst_image_stride} : OCr * OH * OW;
  int32_t *tiles = static_cast<int32_t *>(workspace);
  const int64_t T = listTiles(tiles, OH, OW, 1, 6);
  float *padded = reinterpret_cast<float *>(tiles + 2 * T);
  const float *B = paddedBias(bias, OC, padded);
  float *panel = padded + OCr;
  const int32_t kh = KH, kw = KW;
  const int64_t OB = conv_n16chw_general_direct_blk1x6_oc_block(&oc, &ic, &kh, &kw);
  const int64_t CB = conv_n16chw_general_direct_blk1x6_ic_block(&ic, &kh, &kw);
  constexpr int64_t PC = 5 * S + KW;  // panel columns
  const uint64_t rowIn = static_cast<uint64_t>(IW) * 64, blockIn = static_cast<uint64_t>(plane) * 64;
  const uint64_t rowPanel = PC * 64, blockPanel = KH * PC * 64;
  alignas(32) float buf[96];
  alignas(32) const float zeros[16] = {};
  for (int64_t u = 0; u < IC; u += CB) {
    const int64_t A = std::min(CB, IC - u);
    const int32_t A32 = static_cast<int32_t>(A);
    const bool first = u == 0, last = u + A >= IC;
    const ConvBlk1x6EpilogueFn H = kConvBlk1x6Epilogues[first ? 0 : 1][last ? P : 0];
    const int64_t groups = (A + 15) / 16;
    for (int64_t D0 = 0; D0 < OC; D0 += OB) {
      // The filter slice of the next block (of this chunk, else the first of the next chunk)
      // comes from memory once the filter outgrows the caches, and its first tile waited for
      // it: ask for it a few lines per tile while this block's tiles run.
      const bool lastBlock = D0 + OB >= OC;
      const int64_t nu = lastBlock ? u + CB : u, nD0 = lastBlock ? 0 : D0 + OB;
      const char *next = nullptr;
      int64_t nextLines = 0;
      if (nu < IC) {
        const int64_t nA = std::min(CB, IC - nu);
        next = reinterpret_cast<const char *>(filter + (OCr * nu + nD0 * nA) * KH * KW);
        nextLines = ceil16(std::min(OC, nD0 + OB) - nD0) * nA * KH * KW / 16;
      }
      const int64_t perTile = (nextLines + N * T - 1) / (N * T);
      for (int64_t n = 0; n < N; ++n) {
        const float *in = src + n * ICr * plane + u * plane;
        for (int64_t t = 0; t < T; ++t) {
          // A hint only: it names no byte past the next block's filter.
          for (int64_t k = 0; k < perTile && nextLines > 0; ++k, --nextLines, next += 64)
            _mm_prefetch(next, _MM_HINT_T0);
          const int64_t oh = tiles[2 * t], ow0 = tiles[2 * t + 1];
          const int64_t ih0 = S * oh - PH, iw0 = S * ow0 - PW, V = std::min<int64_t>(OW - ow0, 6);
          const bool rows_inside = ih0 >= 0 && ih0 + KH <= IH && iw0 >= 0;
          const bool interior = rows_inside && iw0 + PC <= IW;
          // A short tile whose valid pixels read only image columns (no left or right padding)
          // reads its window in place: the columns past the row end feed only dropped pixels
          // and stay inside the block's plane.
          const bool direct = !interior && rows_inside && iw0 + S * (V - 1) + KW <= IW &&
                              (ih0 + KH - 1) * IW + iw0 + PC <= IH * IW;
          if (!interior && !direct)
            fillPanel16(panel, 16 * PC, 16 * PC * KH, in, 16 * plane, IH, IW, ih0, iw0, KH, PC,
                        groups);
          for (int64_t D = D0; D < std::min(OC, D0 + OB); D += 16) {
            const int64_t at = n * DS + (D / 16) * OH * OW * 16 + (oh * OW + ow0) * 16;
            const float *res = R ? R + at : nullptr;
            const float *f = filter + (OCr * u + D * A) * KH * KW;
            const bool wide = OC - D >= 8;
            if (interior) {
              SELECT(dst + at, in + (ih0 * IW + iw0) * 16, f, B + D, A32, &rowIn, &blockIn,
                     first ? 0 : 1, wide ? 1 : 0, last ? P : 0, res);
              continue;
            }
            const float *b = first ? B + D : zeros;
            // The epilogue reads the destination's and the residual's lines after the chain.
            for (int64_t p = 0; p < V; ++p) {
              _mm_prefetch(reinterpret_cast<const char *>(dst + at + 16 * p), _MM_HINT_T0);
              if (res) _mm_prefetch(reinterpret_cast<const char *>(res + 16 * p), _MM_HINT_T0);
            }
            const float *x = direct ? in + (ih0 * IW + iw0) * 16 : panel;
            const uint64_t *rs = direct ? &rowIn : &rowPanel, *bs = direct ? &blockIn : &blockPanel;
            if (wide) {
              if (A % 16 == 0)
                NONE16(buf, x, f, b, A32, rs, bs, 0, nullptr);
              else
                NONE16R(buf, x, f, b, A32, rs, bs, 0, nullptr);
            } else if (A % 16 == 0) {
              NONE8(buf, x, f, b, A32, rs, bs, 0, nullptr);
            } else {
              NONE8R(buf, x, f, b, A32, rs, bs, 0, nullptr);
            }
            H(dst + at, buf, res, 16 * V);
          }
        }
      }
    }
  }
}

}  // namespace

#define YNCR_CBLK1X6_DEFINE_SLOT(KH, KW, S, post, code, oc, ic)               \
  void YNCR_CBLK1X6_SLOT(KH, KW, S, post, oc, ic)(YNCR_CBLK1X6_MK_ARGS) {    \
    body<KH, KW, S, code>(YNCR_CBLK1X6_MK_PASS);                              \
  }
// The post-operation first, then wide, then channels mod 16 (the sign of channels): one direct
// call; any other code calls nothing.
#define YNCR_CBLK1X6_PICK(KH, KW, S, post)                                               \
  if (wide) {                                                                            \
    if (channels % 16 == 0)                                                              \
      YNCR_CBLK1X6_SLOT(KH, KW, S, post, 16, 16)(YNCR_CBLK1X6_MK_PASS);                 \
    else                                                                                 \
      YNCR_CBLK1X6_SLOT(KH, KW, S, post, 16, r)(YNCR_CBLK1X6_MK_PASS);                  \
  } else if (channels % 16 == 0) {                                                       \
    YNCR_CBLK1X6_SLOT(KH, KW, S, post, 8, 16)(YNCR_CBLK1X6_MK_PASS);                    \
  } else {                                                                               \
    YNCR_CBLK1X6_SLOT(KH, KW, S, post, 8, r)(YNCR_CBLK1X6_MK_PASS);                     \
  }                                                                                      \
  return;
#define YNCR_CONV_BLK1X6(set, KH, KW, S, W)                                                  \
  PELORA_AT_##set(                                                                         \
      YNCR_CBLK1X6_SLOTS(YNCR_CBLK1X6_DEFINE_SLOT, KH, KW, S)                              \
      void YNCR_CBLK1X6_SELECT(KH, KW, S)(YNCR_CBLK1X6_SELECT_ARGS) {                      \
        if (post_op == 0) { YNCR_CBLK1X6_PICK(KH, KW, S, none) }                           \
        if (post_op == 1) { YNCR_CBLK1X6_PICK(KH, KW, S, relu) }                           \
        if (post_op == 2) { YNCR_CBLK1X6_PICK(KH, KW, S, add) }                            \
        if (post_op == 3) { YNCR_CBLK1X6_PICK(KH, KW, S, addrelu) }                        \
      } void YNCR_CBLK1X6_DRIVER(KH, KW, S)(YNCR_CBLK1X6_DRIVER_ARGS) {                    \
        static_assert(W == 5 * S + KW, "the panel width of a row is 5 S + KW");            \
        driver<KH, KW, S, YNCR_CBLK1X6_SELECT(KH, KW, S),                                  \
               YNCR_CBLK1X6_SLOT(KH, KW, S, none, 16, 16),                                 \
               YNCR_CBLK1X6_SLOT(KH, KW, S, none, 16, r),                                  \
               YNCR_CBLK1X6_SLOT(KH, KW, S, none, 8, 16),                                  \
               YNCR_CBLK1X6_SLOT(KH, KW, S, none, 8, r)>(src, batch, ic, ih, iw, oc, pad_h, \
                                                         pad_w, filter, bias, workspace,   \
                                                         dst, fusion);                     \
      })
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x6/conv_n16chw_general_direct_blk1x6_kernels.inc"
#undef YNCR_CONV_BLK1X6
#undef YNCR_CBLK1X6_PICK
#undef YNCR_CBLK1X6_DEFINE_SLOT

// Whole groups of 8 only (none for count <= 0); the code's bit 0 is ReLU, bit 1 the add.
#define YNCR_CBLK1X6_DEFINE_EPILOGUE(merge, post, acc, code)                              \
  void conv_n16chw_general_direct_blk1x6_##merge##_##post(YNCR_CBLK1X6_EPILOGUE_ARGS) {  \
    mergeTile<(code & 2) != 0, acc != 0, (code & 1) != 0>(dst, tile, residual,            \
                                                          count / 8 * 8);                 \
  }
YNCR_CBLK1X6_EPILOGUES(YNCR_CBLK1X6_DEFINE_EPILOGUE)
#undef YNCR_CBLK1X6_DEFINE_EPILOGUE

#define YNCR_CBLK1X6_EPILOGUE_FN(merge, post, acc, code) \
  conv_n16chw_general_direct_blk1x6_##merge##_##post,
const ConvBlk1x6EpilogueFn kConvBlk1x6Epilogues[2][4] = {
    {YNCR_CBLK1X6_MERGE(YNCR_CBLK1X6_EPILOGUE_FN, store, 0)},
    {YNCR_CBLK1X6_MERGE(YNCR_CBLK1X6_EPILOGUE_FN, accumulate, 1)}};
#undef YNCR_CBLK1X6_EPILOGUE_FN

#define YNCR_CBLK1X6_SLOT_NAME(KH, KW, S, post, code, oc, ic) \
  YNCR_STR(YNCR_CBLK1X6_SLOT(KH, KW, S, post, oc, ic)),
#define YNCR_CBLK1X6_SLOT_FN(KH, KW, S, post, code, oc, ic) YNCR_CBLK1X6_SLOT(KH, KW, S, post, oc, ic),
#define YNCR_CBLK1X6_SLOT_CODE(KH, KW, S, post, code, oc, ic) code,
const ConvBlk1x6Shape kConvBlk1x6Shapes[] = {
#define YNCR_CONV_BLK1X6(set, KH, KW, S, W)                                                 \
  PELORA_AT_##set({YNCR_STR(YNCR_CBLK1X6_DRIVER(KH, KW, S)),                                \
                   YNCR_STR(YNCR_CBLK1X6_SELECT(KH, KW, S)), KH, KW, S, W,                  \
                   YNCR_CBLK1X6_DRIVER(KH, KW, S), YNCR_CBLK1X6_SELECT(KH, KW, S),          \
                   {YNCR_CBLK1X6_SLOTS(YNCR_CBLK1X6_SLOT_NAME, KH, KW, S)},                 \
                   {YNCR_CBLK1X6_SLOTS(YNCR_CBLK1X6_SLOT_FN, KH, KW, S)},                   \
                   {YNCR_CBLK1X6_SLOTS(YNCR_CBLK1X6_SLOT_CODE, KH, KW, S)}}, )
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x6/conv_n16chw_general_direct_blk1x6_kernels.inc"
#undef YNCR_CONV_BLK1X6
};
#undef YNCR_CBLK1X6_SLOT_NAME
#undef YNCR_CBLK1X6_SLOT_FN
#undef YNCR_CBLK1X6_SLOT_CODE
const int kConvBlk1x6ShapeCount =
    static_cast<int>(sizeof(kConvBlk1x6Shapes) / sizeof(kConvBlk1x6Shapes[0]));
static_assert(kConvBlk1x6ShapeCount == 20, "the tests expect 20 rows");

void conv_n16chw_general_direct_blk1x6_execute(
    const float *src, const int32_t *batch, const int32_t *ic, const int32_t *,
    const int32_t *ih, const int32_t *iw, const int32_t *oc, const int32_t *kernel_h,
    const int32_t *kernel_w, const int32_t *stride_h, const int32_t *stride_w,
    const int32_t *pad_h, const int32_t *pad_w, const float *filter, const float *bias,
    void *workspace, float *dst, const ConvFusionParam *fusion) {
  const int32_t sh = *stride_h, sw = *stride_w;
  if (sh != sw || (sh != 1 && sh != 2)) return;
  const int32_t kh = *kernel_h, kw = *kernel_w;
  for (int i = 0; i < kConvBlk1x6ShapeCount; ++i) {
    const ConvBlk1x6Shape &s = kConvBlk1x6Shapes[i];
    if (s.stride == sh && s.kh == kh && s.kw == kw) {
      s.driver(src, *batch, *ic, *ih, *iw, *oc, *pad_h, *pad_w, filter, bias, workspace, dst,
               fusion);
      return;
    }
  }
}

/* Packing and sizes */

namespace {

// 512 input channels a block for 1x1 filters, else 64.
int64_t icLimit(int64_t kh, int64_t kw) { return kh == 1 && kw == 1 ? 512 : 64; }

}  // namespace

YNCR_N16CHW_BLOCKED_PACKING(conv_n16chw_general_direct_blk1x6, icLimit)

int64_t conv_n16chw_general_direct_blk1x6_oc_block(const int32_t *oc, const int32_t *ic,
                                                   const int32_t *kh, const int32_t *kw) {
  const int64_t per = 4 * int64_t{*kh} * *kw * conv_n16chw_general_direct_blk1x6_ic_block(ic, kh, kw);
  const int64_t l2 = yew::common::getCpuInfo()->l2CacheSize;
  return n16chw_blocked::ocBlock(*oc, per, static_cast<uint64_t>(std::max<int64_t>(0, l2)));
}

int64_t conv_n16chw_general_direct_blk1x6_input_panel_bytes(
    const int32_t *ic, const int32_t *kh, const int32_t *kw, const int32_t *, const int32_t *,
    const int32_t *, const int32_t *sw, const int32_t *, const int32_t *) {
  return 4 * 16 * ((int64_t{*ic} + 15) / 16) * *kh * (5 * int64_t{*sw} + *kw) + 64;
}

int64_t conv_n16chw_general_direct_blk1x6_workspace_bytes(
    const int32_t *, const int32_t *oc, const int32_t *ic, const int32_t *kh, const int32_t *kw,
    const int32_t *ih, const int32_t *iw, const int32_t *sh, const int32_t *sw,
    const int32_t *ph, const int32_t *pw) {
  const int64_t OH = (int64_t{*ih} + 2 * int64_t{*ph} - *kh) / *sh + 1;
  const int64_t OW = (int64_t{*iw} + 2 * int64_t{*pw} - *kw) / *sw + 1;
  const int64_t T = OH * ((OW + 5) / 6);
  const int64_t panel = 16 * ((int64_t{*ic} + 15) / 16) * *kh * (5 * int64_t{*sw} + *kw);
  return 4 * (panel + 2 * T + 16 + ceil16(*oc));
}

}  // namespace yew::generated
