// The plain-input (nchw) 16-channel blocked convolution with 1x6 tiles at one set
// (conv_n16chw_general_direct_blk1x6_nchw_in_kernels.inc names avx_fma only, so the execute,
// packer, sizes and accumulation below are compiled once, for AVX with FMA, with the rows): one
// micro-kernel template over (K, S, add, channel width, pixels), one driver template over (K, S),
// and the named members, selectors, drivers and row records as instances. 256-bit AVX with FMA only
// (no AVX2 instruction); sums only by _mm256_fmadd_ps.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "yew/neuron/runtime/x86/generated/conv/n16chw_blocked_filter.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x6_nchw_in/conv_n16chw_general_direct_blk1x6_nchw_in_table.h"

namespace yew::generated {
namespace {

// W pixels of OC channels (one or two vectors of eight). S is the distance of neighbouring
// pixels' inputs within a tap; a width-1 member is instantiated at S = 1 for both strides.
template <int K, int S, bool ADD, int OC, int W>
__attribute__((noinline)) void micro(YNCR_CB6NI_MK_ARGS) {
  // Vectors of eight floats per pixel. The largest tile, 6 by 2, keeps twelve sums, and with two
  // weight vectors and one broadcast value that takes fifteen of the sixteen ymm registers, so a
  // wider tile would spill.
  constexpr int V = OC / 8;
  __m256 acc[W][V];
#pragma GCC unroll 6
  // Every pixel starts from the same bias and nothing is read back from the tile, so one call has
  // to cover all input channels.
  for (int p = 0; p < W; ++p)
#pragma GCC unroll 2
    for (int h = 0; h < V; ++h) acc[p][h] = _mm256_loadu_ps(bias + 8 * h);
  const int32_t IC = *channels;
  // Pitches are widened to 64 bits before they are multiplied or added to pointers. A 1x1 kernel
  // has no second row, so its row pitch is not even loaded.
  const int64_t R = K > 1 ? int64_t{*input_row_pitch} : 0, Q = *input_plane_pitch;
  const float *f = filter;
  // No channel forms no input or filter address at all. gcc drops an unroll annotation from a
  // loop whose test holds a conditional (with a warning); the code it makes is the one measured,
  // so only clang, which honours it, sees the annotation here.
#if defined(__clang__)
#pragma GCC unroll 1
#endif
  for (int r = 0; r < (IC > 0 ? K : 0); ++r)
#pragma GCC unroll 1
    for (int q = 0; q < K; ++q) {
      // First pixel's input for this tap; pixel p reads S * p floats further on. With K = 3 and S
      // = 2, pixel 5 at q = 2 reads column 12, the last of the 5 * 2 + 3 = 13 columns a full tile
      // covers.
      const float *x = input + r * R + q;
#pragma GCC unroll 1
      // The filter pointer runs on through all taps without a reset, so the packed order must be
      // kernel row, kernel column, input channel. It moves 16 floats even when OC is 8, because a
      // packed block is always 16 lanes wide.
      for (int32_t i = 0; i < IC; ++i, x += Q, f += 16) {
        // One input channel of one tap: its weights meet the broadcast value of each pixel.
        __m256 w[V];
#pragma GCC unroll 2
        for (int h = 0; h < V; ++h) w[h] = _mm256_loadu_ps(f + 8 * h);
#pragma GCC unroll 6
        for (int p = 0; p < W; ++p) {
          const __m256 v = _mm256_broadcast_ss(x + S * p);
#pragma GCC unroll 2
          for (int h = 0; h < V; ++h) acc[p][h] = _mm256_fmadd_ps(w[h], v, acc[p][h]);
        }
      }
    }
  if (ADD) {
    // Every residual value before the first store: the residual may be the tile itself.
    const __m256 alpha = _mm256_broadcast_ss(coefficients),
                 beta = _mm256_broadcast_ss(coefficients + 1);
    // With ADD the result is beta * residual + alpha * sum, where only the product with alpha is
    // rounded separately. The residual uses the tile's spacing of 16 floats per pixel.
    __m256 e[W][V];
#pragma GCC unroll 6
    for (int p = 0; p < W; ++p)
#pragma GCC unroll 2
      for (int h = 0; h < V; ++h) e[p][h] = _mm256_loadu_ps(residual + 16 * p + 8 * h);
#pragma GCC unroll 6
    for (int p = 0; p < W; ++p)
#pragma GCC unroll 2
      for (int h = 0; h < V; ++h)
        acc[p][h] = _mm256_fmadd_ps(beta, e[p][h], _mm256_mul_ps(alpha, acc[p][h]));
  }
  // Only bit 0 counts. The clamp comes after the residual has been added, so it acts on the final
  // value.
  if (*relu_flag & 1) {
    // Zero first: (0 > v) ? 0 : v, so NaN and -0 pass unchanged.
    const __m256 zero = _mm256_setzero_ps();
#pragma GCC unroll 6
    for (int p = 0; p < W; ++p)
#pragma GCC unroll 2
      for (int h = 0; h < V; ++h) acc[p][h] = _mm256_max_ps(zero, acc[p][h]);
  }
#pragma GCC unroll 6
  // Pixels are 16 floats apart whatever OC is; an 8-channel member writes the lower eight lanes of
  // each and leaves the upper eight as they were.
  for (int p = 0; p < W; ++p)
#pragma GCC unroll 2
    for (int h = 0; h < V; ++h) _mm256_storeu_ps(tile + 16 * p + 8 * h, acc[p][h]);
}

// Eight floats of a weighted sum: fma(c[i], inputs[i][at], ... scale * out) over the inputs in
// order, then max(v, +0) with v first (NaN and -0 give +0) when relu.
__attribute__((always_inline)) inline void blend8(float *out, const float *const *inputs,
                                                  int64_t at, float scale, const float *c,
                                                  int64_t count, bool relu) {
  // The old output is scaled once, before any input is added, so a count of zero still leaves
  // scale * out, clamped if asked.
  __m256 v = _mm256_mul_ps(_mm256_set1_ps(scale), _mm256_loadu_ps(out));
  for (int64_t i = 0; i < count; ++i)
    v = _mm256_fmadd_ps(_mm256_set1_ps(c[i]), _mm256_loadu_ps(inputs[i] + at), v);
  if (relu) v = _mm256_max_ps(v, _mm256_setzero_ps());
  _mm256_storeu_ps(out, v);
}

// The member table is a template argument, so each selector is bound to its own constant table and
// needs no lookup by kernel or stride.
template <ConvBlk1x6NchwInMicroFn const (&M)[2][6]>
__attribute__((always_inline)) inline void select(YNCR_CB6NI_SELECT_ARGS) {
  const int32_t cw = *channel_width;
  // A width, row count or tile size without a member returns before anything is written. The
  // channel width must already be rounded to 8 or 16 by the caller.
  if (cw != 16 && cw != 8) return;
  if (*rows != 1) return;
  const int32_t w = *tile_width;
  if (w < 1 || w > 6) return;
  M[cw == 16 ? 1 : 0][w - 1](input, residual, tile, filter, bias, coefficients, relu_flag, channels,
                             input_row_pitch, input_plane_pitch, output_row_pitch);
}

// The twelve drivers differ in K, S and their two selectors only.
template <int K, int S, ConvBlk1x6NchwInSelectFn SELECT, ConvBlk1x6NchwInSelectFn SELECT_ADD>
void driver(YNCR_CB6NI_DRIVER_ARGS) {
  // Floats in one window row: six pixels S apart span 5 * S columns, plus K for the kernel. It is
  // 8 for K = 3, S = 1 and must agree with the row length in the workspace size function.
  constexpr int64_t P = 5 * S + K;
  const int64_t N = *batch, IC = *ic, H = *ih, W = *iw, OC = *oc, PH = *pad_h, PW = *pad_w;
  const int32_t F = *flags;
  // Output size with the same padding on both sides: H = 5, PH = 1, K = 3, S = 2 gives (5 + 2 - 3)
  // / 2 + 1 = 3 rows.
  const int64_t OH = (H + 2 * PH - K) / S + 1, OW = (W + 2 * PW - K) / S + 1;
  // Storage is rounded to 16 channels, but the work only to 8. For OC = 20 these are 32 and 24, so
  // the second block is computed with the 8-channel members.
  const int64_t OC16 = ceil16(OC), OC8 = (OC + 7) / 8 * 8;
  // The workspace holds the padded bias first and the input window directly after it.
  float *window = workspace + OC16;
  const bool sum = (F & 2) != 0;
  // The fusion fields are dereferenced only under bit 1 or bit 5 of the flags, so they may be null
  // when both are clear.
  const int64_t count = sum ? fusion_fields->residual_count : 0;
  const float *const *residuals = sum ? fusion_fields->residuals : nullptr;
  const float alpha = sum ? fusion_fields->conv_coeff : 0.0f;
  const float *coeffs = sum ? fusion_fields->residual_coeffs : nullptr;
  // A single residual is folded into the micro-kernel. Any other count, zero included, takes a
  // separate blend after the convolution, which also applies alpha.
  const bool single = sum && count == 1, pass = sum && count != 1;
  // With a blend to follow, the micro-kernel must not clamp, since ReLU belongs after the whole
  // sum. The two clamps treat NaN differently, so moving the clamp from one place to the other
  // changes results.
  const int32_t relu = (F & 1) && !pass ? 1 : 0;
  const bool passRelu = pass && (F & 1);
  // Under bit 5 the images lie further apart than this convolution's own channels need, so the
  // distance comes from the record instead of the output size.
  const int64_t DS = (F & 0x20) ? int64_t{fusion_fields->dst_image_stride} : OC16 * OH * OW;
  if (N <= 0 || OC <= 0 || OH < 1 || OW < 1) return;
  // The micro-kernels load 8 or 16 floats of bias per block, so the array must reach past OC to
  // the end of the last block.
  const float *biasOf = paddedBias(bias, OC, workspace);
  const float pair[2] = {alpha, single ? coeffs[0] : 0.0f};
  // Micro-kernels take pitches by address, so there are two pairs: one for reading the image in
  // place, one for the zero-padded window.
  const int32_t one = 1, rowIn = static_cast<int32_t>(W), planeIn = static_cast<int32_t>(H * W);
  const int32_t rowWin = static_cast<int32_t>(P), planeWin = static_cast<int32_t>(K * P);
  const int32_t outRow = static_cast<int32_t>(OW * 16);
  for (int64_t n = 0; n < N; ++n) {
    const float *image = src + n * IC * H * W;
    for (int64_t o0 = 0; o0 < OC16; o0 += 16) {
      const int32_t cw = static_cast<int32_t>(std::min<int64_t>(16, OC8 - o0));
      // Each packed block holds 16 * IC * K * K floats, and o0 is already a multiple of 16.
      const float *f = filter + o0 * IC * K * K;
      const float *b = biasOf + o0;
      for (int64_t oh = 0; oh < OH; ++oh)
        for (int64_t ow = 0; ow < OW; ow += 6) {
          // The last tile of a row takes what is left: OW = 14 gives tiles of 6, 6 and 2 pixels.
          const int32_t tw = static_cast<int32_t>(std::min<int64_t>(6, OW - ow));
          // One float offset serves both the destination and the residuals, which therefore must
          // share layout and image stride.
          const int64_t at = n * DS + o0 * OH * OW + oh * OW * 16 + ow * 16;
          float *t = dst + at;
          // A hint only: the next six pixels' output, possibly past the tensor.
          for (int j = 0; j < 6; ++j)
            _mm_prefetch(reinterpret_cast<const char *>(t + 96 + 16 * j), _MM_HINT_T1);
          // Top left input position of the tile, negative inside the padding, and the number of
          // input columns this tile really reads.
          const int64_t ih0 = oh * S - PH, iw0 = ow * S - PW, cols = (tw - 1) * S + K;
          const float *in;
          const int32_t *rp, *pp;
          // A tile whose whole input lies inside the image is read in place; only border tiles pay
          // for the copy.
          if (ih0 >= 0 && ih0 + K <= H && iw0 >= 0 && iw0 + cols <= W) {
            in = image + ih0 * W + iw0;
            rp = &rowIn;
            pp = &planeIn;
          } else {
            // Zeros outside the image, the row's inside columns copied.
            const int64_t qa = std::min(cols, std::max<int64_t>(0, -iw0));
            // Columns qa to qb come from the image, the rest are zero. With iw0 = -1, cols = 8 and
            // W = 5, qa is 1 and qb is 6: one zero, five copied floats, two zeros. The outer max
            // keeps the copy length from going negative.
            const int64_t qb = std::max(qa, std::min(cols, W - iw0));
            for (int64_t c = 0; c < IC; ++c)
              for (int64_t r = 0; r < K; ++r) {
                // Window rows are P floats apart and planes K * P, matching rowWin and planeWin.
                // For a narrow tile only cols floats are filled, which is all its member reads.
                float *row = window + (c * K + r) * P;
                const int64_t y = ih0 + r;
                if (y < 0 || y >= H) {
                  memset(row, 0, static_cast<size_t>(cols) * sizeof(float));
                  continue;
                }
                memset(row, 0, static_cast<size_t>(qa) * sizeof(float));
                memcpy(row + qa, image + (c * H + y) * W + iw0 + qa,
                       static_cast<size_t>(qb - qa) * sizeof(float));
                memset(row + qb, 0, static_cast<size_t>(cols - qb) * sizeof(float));
              }
            in = window;
            rp = &rowWin;
            pp = &planeWin;
          }
          // The residual is added inside the micro-kernel, which loads it before storing, so no
          // blend follows.
          if (single) {
            SELECT_ADD(in, residuals[0] + at, t, f, b, pair, &relu, &cw, &one, &tw, ic, rp, pp,
                       &outRow);
            continue;
          }
          // The plain members read neither residual nor coefficients, hence the null pointers.
          SELECT(in, nullptr, t, f, b, nullptr, &relu, &cw, &one, &tw, ic, rp, pp, &outRow);
          if (pass)
            for (int64_t x = 0; x < 16 * tw; x += 8)
              blend8(t + x, residuals, at + x, alpha, coeffs, count, passRelu);
        }
    }
  }
}

// The last block counts as a whole one, so 20 channels make two passes. Rows advance by 8 floats,
// so a row length that is not a multiple of 8 is processed up to the next one.
template <bool RELU>
YNCR_CB6NI_ACCUMULATE(accumulate) {
  const int64_t n = *count, R = *rows, X = *row_floats, C = *channels, RS = *row_stride,
                BS = *block_stride;
  const float s = *scale;
  for (int64_t blk = 0; 16 * blk < C; ++blk) {
    for (int64_t r = 0; r < R; ++r)
      for (int64_t x = 0; x < X; x += 8)
        blend8(out + r * RS + x, inputs, r * RS + x, s, coefficients, n, RELU);
    out += BS;
    // The caller's pointers end up past the last block, so they must be set again before another
    // call.
    for (int64_t i = 0; i < n; ++i) inputs[i] += BS;
  }
}

}  // namespace

// A single pixel never uses the pixel distance, so fixing S at 1 lets both strides share one
// instance of the template.
#define YNCR_CB6NI_DEFINE_MEMBER(K, S, post, add, oc, w)             \
  void YNCR_CB6NI_MEMBER(K, S, post, oc, w)(YNCR_CB6NI_MK_ARGS) {    \
    micro<K, (w == 1 ? 1 : S), add != 0, oc, w>(YNCR_CB6NI_MK_PASS); \
  }
// Widths must stay in ascending order, because the selector indexes this list with the tile width
// minus one.
#define YNCR_CB6NI_MEMBER_FN(K, S, post, oc)                                        \
  {                                                                                 \
    YNCR_CB6NI_MEMBER(K, S, post, oc, 1), YNCR_CB6NI_MEMBER(K, S, post, oc, 2),     \
        YNCR_CB6NI_MEMBER(K, S, post, oc, 3), YNCR_CB6NI_MEMBER(K, S, post, oc, 4), \
        YNCR_CB6NI_MEMBER(K, S, post, oc, 5), YNCR_CB6NI_MEMBER(K, S, post, oc, 6)  \
  }
// [channel width 8, 16][pixels - 1] of the plain and the add members.
#define YNCR_CONV_BLK1X6_NCHW_IN(set, K, S, P)                                                    \
  PELORA_AT_##set(                                                                                \
      YNCR_CB6NI_MEMBERS(YNCR_CB6NI_DEFINE_MEMBER, K, S) namespace {                              \
        constexpr ConvBlk1x6NchwInMicroFn kPlain##K##s##S[2][6] = {                               \
            YNCR_CB6NI_MEMBER_FN(K, S, , 8), YNCR_CB6NI_MEMBER_FN(K, S, , 16)};                   \
        constexpr ConvBlk1x6NchwInMicroFn kAdd##K##s##S[2][6] = {                                 \
            YNCR_CB6NI_MEMBER_FN(K, S, _add, 8), YNCR_CB6NI_MEMBER_FN(K, S, _add, 16)};           \
      } void YNCR_CB6NI_SELECT(K, S)(YNCR_CB6NI_SELECT_ARGS) {                                    \
        select<kPlain##K##s##S>(input, residual, tile, filter, bias, coefficients, relu_flag,     \
                                channel_width, rows, tile_width, channels, input_row_pitch,       \
                                input_plane_pitch, output_row_pitch);                             \
      } void YNCR_CB6NI_SELECT_ADD(K, S)(YNCR_CB6NI_SELECT_ARGS) {                                \
        select<kAdd##K##s##S>(input, residual, tile, filter, bias, coefficients, relu_flag,       \
                              channel_width, rows, tile_width, channels, input_row_pitch,         \
                              input_plane_pitch, output_row_pitch);                               \
      } void YNCR_CB6NI_DRIVER(K, S)(YNCR_CB6NI_DRIVER_ARGS) {                                    \
        static_assert(P == 5 * S + K, "the window row of a row is 5 S + K");                      \
        driver<K, S, YNCR_CB6NI_SELECT(K, S), YNCR_CB6NI_SELECT_ADD(K, S)>(                       \
            src, dst, filter, bias, batch, group, ic, ih, iw, oc, pad_h, pad_w, flags, workspace, \
            fusion_fields);                                                                       \
      })
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x6_nchw_in/conv_n16chw_general_direct_blk1x6_nchw_in_kernels.inc"
#undef YNCR_CONV_BLK1X6_NCHW_IN
#undef YNCR_CB6NI_MEMBER_FN
#undef YNCR_CB6NI_DEFINE_MEMBER

// These five macros expand the same member list, so index i in the name, pointer, add, channel and
// width arrays of a row describes the same member.
#define YNCR_CB6NI_MEMBER_NAME(K, S, post, add, oc, w) \
  YNCR_STR(YNCR_CB6NI_MEMBER(K, S, post, oc, w)),
#define YNCR_CB6NI_MEMBER_PTR(K, S, post, add, oc, w) YNCR_CB6NI_MEMBER(K, S, post, oc, w),
#define YNCR_CB6NI_MEMBER_ADD(K, S, post, add, oc, w) add,
#define YNCR_CB6NI_MEMBER_OC(K, S, post, add, oc, w) oc,
#define YNCR_CB6NI_MEMBER_W(K, S, post, add, oc, w) w,
const ConvBlk1x6NchwInShape kConvBlk1x6NchwInShapes[] = {
#define YNCR_CONV_BLK1X6_NCHW_IN(set, K, S, P)                         \
  PELORA_AT_##set({YNCR_STR(YNCR_CB6NI_DRIVER(K, S)),                  \
                   YNCR_STR(YNCR_CB6NI_SELECT(K, S)),                  \
                   YNCR_STR(YNCR_CB6NI_SELECT_ADD(K, S)),              \
                   K,                                                  \
                   S,                                                  \
                   P,                                                  \
                   YNCR_CB6NI_DRIVER(K, S),                            \
                   YNCR_CB6NI_SELECT(K, S),                            \
                   YNCR_CB6NI_SELECT_ADD(K, S),                        \
                   {YNCR_CB6NI_MEMBERS(YNCR_CB6NI_MEMBER_NAME, K, S)}, \
                   {YNCR_CB6NI_MEMBERS(YNCR_CB6NI_MEMBER_PTR, K, S)},  \
                   {YNCR_CB6NI_MEMBERS(YNCR_CB6NI_MEMBER_ADD, K, S)},  \
                   {YNCR_CB6NI_MEMBERS(YNCR_CB6NI_MEMBER_OC, K, S)},   \
                   {YNCR_CB6NI_MEMBERS(YNCR_CB6NI_MEMBER_W, K, S)}}, )
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x6_nchw_in/conv_n16chw_general_direct_blk1x6_nchw_in_kernels.inc"
#undef YNCR_CONV_BLK1X6_NCHW_IN
};
#undef YNCR_CB6NI_MEMBER_NAME
#undef YNCR_CB6NI_MEMBER_PTR
#undef YNCR_CB6NI_MEMBER_ADD
#undef YNCR_CB6NI_MEMBER_OC
#undef YNCR_CB6NI_MEMBER_W
const int kConvBlk1x6NchwInShapeCount =
    static_cast<int>(sizeof(kConvBlk1x6NchwInShapes) / sizeof(kConvBlk1x6NchwInShapes[0]));
static_assert(kConvBlk1x6NchwInShapeCount == 12, "the tests expect 12 rows");

YNCR_CB6NI_EXECUTE(conv_n16chw_general_direct_blk1x6_nchw_in_execute) {
  // A null record means no fusion: the flags become zero, and the driver then never touches the
  // null fields.
  const int32_t flags = record ? record->flags : 0;
  const NchwInFusionFields *fields = record ? &record->fields : nullptr;
  const int32_t sh = *stride_h, sw = *stride_w;
  if (sh != sw || (sh != 1 && sh != 2)) return;
  const int32_t kh = *kernel_h, kw = *kernel_w;
  if (kh != kw) return;
  // The table itself decides which shapes run; a new row in the kernel list is found here and by
  // the supported predicate without further change.
  for (int i = 0; i < kConvBlk1x6NchwInShapeCount; ++i) {
    const ConvBlk1x6NchwInShape &s = kConvBlk1x6NchwInShapes[i];
    if (s.stride == sh && s.k == kh) {
      s.driver(input, output, filter, bias, batch, group, ic, ih, iw, oc, pad_h, pad_w, &flags,
               static_cast<float *>(workspace), fields);
      return;
    }
  }
}

/* Packing, sizes and predicates */

void conv_n16chw_general_direct_blk1x6_nchw_in_pack_filter(const float *src, const int32_t *oc,
                                                           const int32_t *ic, const int32_t *kh,
                                                           const int32_t *kw, float *dst) {
  // Kernel rows and columns are passed as one tap count; the packed order has to match the way the
  // micro-kernel walks its filter pointer.
  n16chw_blocked::packLaneBlocks<16>(src, *oc, *ic, int64_t{*kh} * *kw, dst);
}

int64_t conv_n16chw_general_direct_blk1x6_nchw_in_packed_filter_bytes(const int32_t *oc,
                                                                      const int32_t *ic,
                                                                      const int32_t *kh,
                                                                      const int32_t *kw) {
  // Output channels are rounded up to whole blocks: oc = 20, ic = 3 and a 3x3 kernel need 32 * 3 *
  // 9 * 4 = 3456 bytes. The first factor is 64 bits wide, so the whole product is.
  const int64_t ocp = ceil16(*oc);
  return ocp * *ic * *kh * *kw * 4;
}

int64_t conv_n16chw_general_direct_blk1x6_nchw_in_workspace_bytes(
    const int32_t *, const int32_t *, const int32_t *kh, const int32_t *kw, const int32_t *,
    const int32_t *sw, const int32_t *, const int32_t *, const int32_t *, const int32_t *,
    const int32_t *oc, const int32_t *ic) {
  // The same row length as P in the driver; the two must change together or the window overruns
  // the workspace.
  const int32_t row = 5 * *sw + *kw;
  // For a 3x3 kernel at stride 1 with ic = 3 the window takes 3 * 8 * 3 * 4 = 288 bytes, rounded
  // up to 320; oc = 20 adds 128 bytes of bias.
  const int64_t panel = (int64_t{*kh} * row * *ic * 4 + 63) / 64 * 64;
  return panel + ceil16(*oc) * 4;
}

bool conv_n16chw_general_direct_blk1x6_nchw_in_supported(const int32_t *group, const int32_t *kh,
                                                         const int32_t *kw, const int32_t *sh,
                                                         const int32_t *sw) {
  // The group count has to be checked here, since execute ignores it.
  if (*group != 1 || *kh != *kw || *sh != *sw) return false;
  for (int i = 0; i < kConvBlk1x6NchwInShapeCount; ++i)
    if (kConvBlk1x6NchwInShapes[i].k == *kh && kConvBlk1x6NchwInShapes[i].stride == *sh)
      return true;
  return false;
}

bool conv_n16chw_general_direct_blk1x6_nchw_in_supported_ext(const int32_t *group, const int32_t *,
                                                             const int32_t *kh, const int32_t *kw,
                                                             const int32_t *, const int32_t *,
                                                             const int32_t *sh, const int32_t *sw) {
  // The three unnamed arguments have no influence on the answer.
  return conv_n16chw_general_direct_blk1x6_nchw_in_supported(group, kh, kw, sh, sw);
}

// Leaves the weighted sum unclamped, so it can be used for a partial sum that further inputs will
// join.
YNCR_CB6NI_ACCUMULATE(conv_n16chw_general_direct_blk1x6_nchw_in_accumulate_inputs) {
  accumulate<false>(out, scale, inputs, coefficients, count, rows, row_floats, channels, row_stride,
                    block_stride);
}

// Clamps every block after its last input, so it belongs on the final batch of inputs only.
YNCR_CB6NI_ACCUMULATE(conv_n16chw_general_direct_blk1x6_nchw_in_accumulate_inputs_relu) {
  accumulate<true>(out, scale, inputs, coefficients, count, rows, row_floats, channels, row_stride,
                   block_stride);
}

}  // namespace yew::generated
