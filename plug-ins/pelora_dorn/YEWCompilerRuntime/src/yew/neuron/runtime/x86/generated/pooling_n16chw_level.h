// The n16chw pooling entries at AVX (pooling_n16chw_kernels.inc) and the blocked max members
// (pooling_blk2x4_kernels.inc): a pixel of a channel block is 16 floats, two 8-lane halves;
// lanes never meet, so the padding lanes of the last block are pooled like channels.
#include <immintrin.h>

#include "yew/neuron/runtime/x86/generated/pooling.h"
#include "yew/neuron/runtime/x86/generated/pooling_window.h"

namespace yew::neuron::runtime::x86::pooling {
namespace {

using L = yew::simd::level::Lanes<float>;
// The offsets of 8 and 16 floats below are fixed numbers, so another lane width would leave gaps
// or overlaps between the halves.
static_assert(L::W == 8, "a pixel is two vectors");

// lo holds channels 0 to 7 of the block and hi channels 8 to 15.
struct Pixel {
  L::V lo, hi;
};

inline Pixel loadPixel(const float *p) { return {L::load(p), L::load(p + 8)}; }
inline void storePixel(float *p, Pixel v) {
  L::store(p, v.lo);
  L::store(p + 8, v.hi);
}
inline Pixel splat(float v) { return {L::set1(v), L::set1(v)}; }
// A lane keeps its value only when greater than the new one (so it takes NaNs).
inline Pixel maxPixel(Pixel a, Pixel b) { return {L::max(a.lo, b.lo), L::max(a.hi, b.hi)}; }

// The clipped window's maximum from -FLT_MAX, rows in order, columns left to right; an empty
// window gives 0.0.
Pixel windowMax(const float *plane, const Geometry &g, const Window &w) {
  // Without this test an empty window would come out as -FLT_MAX instead of the 0.0 that the nchw
  // max entry also gives.
  if (w.empty()) return splat(0.0f);
  // The running maximum must stay the first operand and the cells must keep their order, because
  // NaN handling depends on both. In a lane, 5, NaN, 3 gives 3: the NaN replaces 5, then 3
  // replaces the NaN. A NaN survives only as the window's last cell.
  Pixel m = splat(kLowest);
  for (int64_t r = w.r0; r < w.r1; ++r)
    for (int64_t x = w.c0; x < w.c1; ++x) m = maxPixel(m, loadPixel(plane + (r * g.W + x) * 16));
  return m;
}

Pixel windowMean(const float *plane, const Geometry &g, const Window &w, int64_t divisor) {
  if (divisor <= 0) return splat(0.0f);
  Pixel s = splat(0.0f);
  for (int64_t r = w.r0; r < w.r1; ++r)
    for (int64_t x = w.c0; x < w.c1; ++x) {
      // Pixel index times 16 floats: with W = 10, row 2 and column 3 start at float 23 * 16 = 368.
      const Pixel v = loadPixel(plane + (r * g.W + x) * 16);
      s = {L::add(s.lo, v.lo), L::add(s.hi, v.hi)};
    }
  // One divisor serves all 16 lanes, since the window covers the same positions in every channel.
  const L::V d = L::set1(static_cast<float>(divisor));
  return {L::div(s.lo, d), L::div(s.hi, d)};
}

// Walks the outputs of each channel block in storage order, with dst moving on by one 16-float
// pixel per output. Unlike eachOutput in pooling.cc, the callback gets only the position and works
// out its own window.
template <class Value>
void eachPixel(const float *input, float *output, const Geometry &g, Value value) {
  for (int64_t b = 0; b < g.blocks(); ++b) {
    const float *src = input + b * g.H * g.W * 16;
    float *dst = output + b * g.OH * g.OW * 16;
    for (int64_t oh = 0; oh < g.OH; ++oh)
      for (int64_t ow = 0; ow < g.OW; ++ow, dst += 16) storePixel(dst, value(src, oh, ow));
  }
}

// A 2x4 block of outputs whose windows lie inside the plane: 16 accumulators, each taking its
// window rows in order, columns left to right. Named one by one so that they stay in registers
// (every input is a memory operand of its maximum).
// GCC carries loads from one window column to the next (predictive commoning: strided blocks
// share inputs), which spills the accumulators.
#if defined(__GNUC__) && !defined(__clang__)
#define YNCR_KEEP_ACCUMULATORS __attribute__((optimize("no-predictive-commoning")))
#else
#define YNCR_KEEP_ACCUMULATORS
#endif
// Does no clipping: the caller must ensure that S + K input rows and 3 * S + K pixels per row are
// readable from input. For K = 3 and S = 2 that is 5 rows of 9 pixels. in_row and out_row count
// floats, not pixels.
template <int K, int S>
YNCR_KEEP_ACCUMULATORS void blk2x4Block(float *output, const float *input, int32_t in_row,
                                        int32_t out_row) {
  const L::V low = L::set1(kLowest);
  // a0 to a7 are the low halves of the eight outputs and b0 to b7 the high halves; 0 to 3 belong
  // to the first output row, 4 to 7 to the second. Together they match the 16 vector registers of
  // 64-bit AVX.
  L::V a0 = low, a1 = low, a2 = low, a3 = low, a4 = low, a5 = low, a6 = low, a7 = low;
  L::V b0 = low, b1 = low, b2 = low, b3 = low, b4 = low, b5 = low, b6 = low, b7 = low;
  // Moving down one output moves the window down S input rows. The operand is widened before the
  // multiplication so that the product cannot overflow 32 bits.
  const int64_t second = static_cast<int64_t>(S) * in_row;  // the block's second output row
  for (int ky = 0; ky < K; ++ky) {
    const float *row = input + static_cast<int64_t>(ky) * in_row;
    for (int kx = 0; kx < K; ++kx) {
      const float *p = row + kx * 16;
// The accumulator is the first operand, as in maxPixel, so block outputs treat NaNs exactly as the
// border outputs from windowMax do.
#define YNCR_BLK2X4_STEP(lo, hi, at) \
  lo = L::max(lo, L::load(p + (at)));  \
  hi = L::max(hi, L::load(p + (at) + 8));
      // Neighbouring windows start S pixels apart, that is 16 * S floats; at S = 2 the four
      // outputs of a row read from offsets 0, 32, 64 and 96. One pass of kx thus feeds the same
      // window cell to all eight outputs.
      YNCR_BLK2X4_STEP(a0, b0, 0)
      YNCR_BLK2X4_STEP(a1, b1, 16 * S)
      YNCR_BLK2X4_STEP(a2, b2, 32 * S)
      YNCR_BLK2X4_STEP(a3, b3, 48 * S)
      YNCR_BLK2X4_STEP(a4, b4, second)
      YNCR_BLK2X4_STEP(a5, b5, second + 16 * S)
      YNCR_BLK2X4_STEP(a6, b6, second + 32 * S)
      YNCR_BLK2X4_STEP(a7, b7, second + 48 * S)
#undef YNCR_BLK2X4_STEP
    }
  }
  // Halves are interleaved back into pixels, low then high, so each output row receives 64
  // consecutive floats.
  float *o = output, *o2 = output + out_row;
  L::store(o, a0), L::store(o + 8, b0), L::store(o + 16, a1), L::store(o + 24, b1);
  L::store(o + 32, a2), L::store(o + 40, b2), L::store(o + 48, a3), L::store(o + 56, b3);
  L::store(o2, a4), L::store(o2 + 8, b4), L::store(o2 + 16, a5), L::store(o2 + 24, b5);
  L::store(o2 + 32, a6), L::store(o2 + 40, b6), L::store(o2 + 48, a7), L::store(o2 + 56, b7);
}

// Outputs outside the interior go through windowMax one at a time, and the interior is covered by
// whole 2x4 blocks. Both paths visit cells in the same order, so a result does not depend on which
// path produced it.
template <int K, int S>
void blk2x4Driver(const float *input, float *output, const int32_t *n, const int32_t *c,
                  const int32_t *H, const int32_t *W, const int32_t *out_h, const int32_t *out_w,
                  const int32_t *pad_h, const int32_t *pad_w) {
  // The window and strides come from the template arguments, so the border windows match the ones
  // compiled into blk2x4Block.
  const Geometry g{*n, *c, *H, *W, *out_h, *out_w, K, K, S, S, *pad_h, *pad_w};
  const Interior in = blk2x4Interior(g, K, S);
  const int32_t inRow = static_cast<int32_t>(g.W * 16), outRow = static_cast<int32_t>(g.OW * 16);
  for (int64_t b = 0; b < g.blocks(); ++b) {
    const float *src = input + b * g.H * g.W * 16;
    float *dst = output + b * g.OH * g.OW * 16;
    for (int64_t oh = 0; oh < g.OH; ++oh)
      for (int64_t ow = 0; ow < g.OW; ++ow)
        if (!in.holds(oh, ow))
          storePixel(dst + (oh * g.OW + ow) * 16, windowMax(src, g, windowOf(g, oh, ow)));
    // The steps of 2 and 4 rely on the interior measuring whole blocks; a partial block would
    // write past it. The source offset is the unclipped window start: with S = 2 and padding 1,
    // output row 1 starts at input row 1. It must not be negative, which is why padded windows are
    // left to the loop above.
    for (int64_t oh = in.r0; oh < in.r1; oh += 2)
      for (int64_t ow = in.c0; ow < in.c1; ow += 4)
        blk2x4Block<K, S>(dst + (oh * g.OW + ow) * 16,
                          src + ((S * oh - g.ph) * g.W + (S * ow - g.pw)) * 16, inRow, outRow);
  }
}

}  // namespace
}  // namespace yew::neuron::runtime::x86::pooling

namespace {
namespace pl = yew::neuron::runtime::x86::pooling;
}

// Picks up the parameters by name, so it works only inside functions declared with
// YNCR_POOLING_ARGS.
#define YNCR_POOLING_GEOMETRY \
  pl::geometryOf(n, c, H, W, out_h, out_w, kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w)

// The three entries differ only in the callback. Exclude passes 0 for an empty window so that
// windowMean returns 0.0; include counts padding cells in the divisor although only input cells
// are summed.
#define POOLING_N16CHW_LEVEL(set)                                                               \
  PELORA_AT_##set(                                                                              \
      void pooling_n16chw_max_normal_fp32_##set(YNCR_POOLING_ARGS) {                            \
        const pl::Geometry g = YNCR_POOLING_GEOMETRY;                                           \
        pl::eachPixel(input, output, g, [&](const float *src, int64_t oh, int64_t ow) {         \
          return pl::windowMax(src, g, pl::windowOf(g, oh, ow));                                \
        });                                                                                     \
      } void pooling_n16chw_mean_exclude_normal_fp32_##set(YNCR_POOLING_ARGS) {                 \
        const pl::Geometry g = YNCR_POOLING_GEOMETRY;                                           \
        pl::eachPixel(input, output, g, [&](const float *src, int64_t oh, int64_t ow) {         \
          const pl::Window w = pl::windowOf(g, oh, ow);                                         \
          return pl::windowMean(src, g, w, w.empty() ? 0 : w.cells());                          \
        });                                                                                     \
      } void pooling_n16chw_mean_include_normal_fp32_##set(YNCR_POOLING_ARGS) {                 \
        const pl::Geometry g = YNCR_POOLING_GEOMETRY;                                           \
        pl::eachPixel(input, output, g, [&](const float *src, int64_t oh, int64_t ow) {         \
          return pl::windowMean(src, g, pl::windowOf(g, oh, ow), pl::includedCells(g, oh, ow)); \
        });                                                                                     \
      })
// Defines the functions that kBlk2x4Rows in pooling.cc points to. k and stride become template
// arguments, so they must be constants. The block routine takes output before input, the reverse
// of the driver.
#define POOLING_BLK2X4(set, k, stride)                                                             \
  PELORA_AT_##set(                                                                                 \
      void pooling_n16chw_max_blk2x4_f##k##x##k##s##stride(                                        \
          const float *input, float *output, const int32_t *n, const int32_t *c, const int32_t *H, \
          const int32_t *W, const int32_t *out_h, const int32_t *out_w, const int32_t *pad_h,      \
          const int32_t *pad_w) {                                                                  \
        pl::blk2x4Driver<k, stride>(input, output, n, c, H, W, out_h, out_w, pad_h, pad_w);        \
      } void pooling_n16chw_max_blk2x4_f##k##x##k##s##stride##_r2c4(float *output,                 \
                                                                    const float *input,            \
                                                                    int32_t in_row,                \
                                                                    int32_t out_row) {             \
        pl::blk2x4Block<k, stride>(output, input, in_row, out_row);                                \
      })
extern "C" {
#include "yew/neuron/runtime/x86/generated/pooling_n16chw_kernels.inc"
#include "yew/neuron/runtime/x86/generated/pooling_blk2x4_kernels.inc"
}
#undef POOLING_N16CHW_LEVEL
#undef POOLING_BLK2X4
#undef YNCR_POOLING_GEOMETRY
#undef YNCR_KEEP_ACCUMULATORS
