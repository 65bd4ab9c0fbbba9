// Bilinear and nearest-neighbour resize. The uint8 bilinear path is 11-bit fixed point in each
// direction with an approximate final rounding; its arithmetic decides every byte, so the
// vector parts below reproduce the scalar formulas exactly.
#include "resize.h"

#include <emmintrin.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "yew_common/aligned_alloc.h"

namespace yew::cv::x86 {
namespace {

// Independent of the thread's rounding mode.
inline int32_t roundHalfEven(double v) {
  // floor and the exact tie test work the same for either sign: 2.5 gives floor 2 and an even i,
  // so 2; 3.5 gives 4; -1.5 has floor -2 and stays at -2.
  const double r = std::floor(v);
  const double d = v - r;
  int64_t i = static_cast<int64_t>(r);
  if (d > 0.5 || (d == 0.5 && (i & 1))) ++i;
  return static_cast<int32_t>(i);
}

inline int16_t sat16(int32_t v) {
  return static_cast<int16_t>(std::min(std::max(v, -32768), 32767));
}

inline int16_t fixedWeight(float w) { return sat16(roundHalfEven(w * 2048.0f)); }
inline float floatWeight(float w) { return w; }

// Destination pixel centres mapped onto the source: (d + 0.5) x scale - 0.5, the product in
// double and the position rounded once to single.
inline float sourcePosition(int32_t d, float scale) {
  // With scale 2, d = 0 lands at 0.5, halfway between source pixels 0 and 1; with scale 0.5 it
  // lands at -0.25, so callers must expect positions left of the first pixel.
  return static_cast<float>((static_cast<double>(d) + 0.5) * static_cast<double>(scale) - 0.5);
}

inline float scaleOf(int32_t dst, int32_t src) {
  // The ratio is rounded to single before its reciprocal is taken. Dividing src by dst directly
  // can differ in the last bit, and that moves positions and weights.
  const float inv = static_cast<float>(dst) / static_cast<float>(src);
  return static_cast<float>(1.0 / static_cast<double>(inv));
}

// Bilinear mapping: pixel centres aligned; the source index and the fraction of destination
// index d.
struct LinearMap {
  float scale;
  LinearMap(int32_t dst, int32_t src) : scale(scaleOf(dst, src)) {}
  // floor, not truncation, keeps the fraction non-negative: position -0.25 gives index -1 and
  // fraction 0.75. The caller deals with the index outside the image.
  void operator()(int32_t d, int32_t *s, float *f) const {
    const float v = sourcePosition(d, scale);
    *s = static_cast<int32_t>(std::floor(v));
    *f = v - static_cast<float>(*s);
  }
};

// Area mapping (enlarging): a destination pixel inside one source pixel takes it alone, one
// that straddles a boundary mixes the two by the covered fraction; in double precision.
struct AreaMap {
  double inv, scale;
  AreaMap(int32_t dst, int32_t src)
      : inv(static_cast<double>(dst) / static_cast<double>(src)), scale(1.0 / inv) {}
  // Enlarging 2 to 3 has inv 1.5: d = 0 gives v = -0.5, so source 0 alone; d = 1 gives v = 0.5, an
  // even mix of sources 0 and 1; d = 2 gives source 1 with v = 0.
  void operator()(int32_t d, int32_t *s, float *f) const {
    *s = static_cast<int32_t>(std::floor(d * scale));
    // (*s + 1) * inv is the right edge of source pixel *s in destination units, so v is how far
    // the destination pixel reaches past it; zero or less means no second source pixel.
    const float v = static_cast<float>((d + 1) - (*s + 1) * inv);
    *f = v <= 0 ? 0.0f : v - std::floor(v);
  }
};

// The tables of the two-pass resize from a mapping: clamped columns, the xmax rule, weights of
// the element type; rows keep their upper source row unclamped.
template <typename W, W (*Weight)(float), class Map>
int32_t buildTables(int32_t sh, int32_t sw, int32_t dh, int32_t dw, int32_t cn,
                    const ResizeTables<W> &t) {
  const Map map_x(dw, sw), map_y(dh, sh);
  // xmax ends up as the first destination column whose left tap is the last source column. From
  // there on the horizontal passes read one tap only, since the right one would lie past the row.
  int32_t xmax = dw;
  for (int32_t dx = 0; dx < dw; ++dx) {
    int32_t sx;
    float f;
    map_x(dx, &sx, &f);
    // Left of the image the first pixel gets the full weight. Its right tap is still read, with
    // weight 0, which is why a one-column source must also fall under the next test.
    if (sx < 0) {
      sx = 0;
      f = 0;
    }
    // For sw = 1 this holds at dx = 0 already, so xmax becomes 0 and no right tap is read
    // anywhere.
    if (sx >= sw - 1) {
      xmax = std::min(xmax, dx);
      sx = sw - 1;
      f = 0;
    }
    const W a0 = Weight(1.0f - f), a1 = Weight(f);
    for (int32_t c = 0; c < cn; ++c) {
      const int32_t j = dx * cn + c;
      // Offsets count elements, not pixels: with cn = 3, dx = 5 and sx = 2, entries 15 to 17 hold
      // 6 to 8, and the right tap is cn further on. The weight pair is repeated for each channel.
      t.xofs[j] = sx * cn + c;
      t.alpha[2 * j] = a0;
      t.alpha[2 * j + 1] = a1;
    }
  }
  for (int32_t dy = 0; dy < dh; ++dy) {
    int32_t sy;
    float f;
    map_y(dy, &sy, &f);
    // Unlike the columns, a row index of -1 keeps its fraction; twoPass clamps both taps to the
    // same row and still blends with two weights. For uint8 each product is truncated separately,
    // so folding the pair into one weight here could change bytes.
    t.yofs[dy] = sy;
    t.beta[2 * dy] = Weight(1.0f - f);
    t.beta[2 * dy + 1] = Weight(f);
  }
  // Counted in destination pixels; the horizontal passes want elements, so it has to be multiplied
  // by cn first.
  return xmax;
}

// Elements from `from` on (those before it were done by the variant's wide part).
template <int CN>
void horizontalU8From(const uint8_t *s, int32_t *h, int32_t n, const int32_t *x,
                      const int16_t *a, int32_t xmax, int32_t from) {
  int32_t j = from;
  // Valid only below xmax, where the right tap s[x[j] + CN] is still inside the row.
  for (; j < xmax; ++j) h[j] = s[x[j]] * a[2 * j] + s[x[j] + CN] * a[2 * j + 1];
  // Multiplying by 2048, the weight of one, puts these elements on the same 11-bit scale as the
  // blended ones, as the vertical pass applies one formula to the whole row.
  for (; j < n; ++j) h[j] = s[x[j]] * 2048;
}

template <int CN>
void horizontalU8(const uint8_t *s, int32_t *h, int32_t n, const int32_t *x, const int16_t *a,
                  int32_t xmax) {
  // Starting at 0 makes this the purely scalar pass over the full row.
  horizontalU8From<CN>(s, h, n, x, a, xmax, 0);
}

// The elements the wide horizontal pass may take: a prefix of those before xmax whose loads
// (from the left tap, 4 bytes; 8 with three or four channels) stay in the row of `row` bytes.
int32_t wideHorizontalLimit(const int32_t *x, int32_t xmax, int32_t row, int32_t cn) {
  // Offset of the last byte a load touches. In a row of 12 bytes with one channel, a left tap up
  // to 8 qualifies, since 8 + 3 is the last byte.
  const int32_t reach = cn >= 3 ? 7 : 3;
  int32_t j = 0;
  while (j < xmax && x[j] + reach < row) ++j;
  // Every element of the prefix passed the test itself, and the scalar loop takes over from the
  // first that did not.
  return j;
}

// The shuffles of the windowed horizontal pass (see ResizeVariant): for each 4 elements from
// the first on, while their taps lie in the 16 bytes at the first one's left tap and those
// bytes in the row; returns how many elements that covers.
int32_t buildTapWindows(const int32_t *x, int32_t xmax, int32_t row, int32_t cn,
                        int8_t *windows) {
  int32_t g = 0;
  for (; g + 4 <= xmax; g += 4) {
    const int32_t base = x[g];
    // A 16-byte load at base must end inside the row, so the groups near the right edge are left
    // to the scalar code.
    if (base + 15 >= row) break;
    bool fits = true;
    for (int32_t k = 0; k < 4; ++k) {
      // Both taps must be reachable from base: the left one at d, not before the window, and the
      // right one at d + cn, no further than byte 15.
      const int32_t d = x[g + k] - base;
      if (d < 0 || d + cn > 15) fits = false;
    }
    if (!fits) break;
    // Four mask bytes per element, so the group starting at element g has its 16 bytes at 4 * g.
    int8_t *m = windows + 4 * g;
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t d = x[g + k] - base;
      // In an x86 byte shuffle an index with the top bit set yields zero, so -1 widens each tap to
      // 16 bits, left then right as in the alpha pair. Left taps 10, 10, 11, 11 with cn = 1 give
      // elements 0 and 1 the bytes 0, -1, 1, -1 and elements 2 and 3 the bytes 1, -1, 2, -1.
      m[4 * k] = static_cast<int8_t>(d);
      m[4 * k + 1] = -1;
      m[4 * k + 2] = static_cast<int8_t>(d + cn);
      m[4 * k + 3] = -1;
    }
  }
  // A multiple of 4; the first group that does not fit ends the cover, even if later ones would.
  return g;
}

template <int CN>
void horizontalF32(const float *s, float *h, int32_t n, const int32_t *x, const float *a,
                   int32_t xmax) {
  int32_t j = 0;
  // j always stands on channel 0 here, because xmax is a multiple of 4 when it counts the elements
  // of four-channel pixels. The products and the sum are those of the scalar loop below.
  if constexpr (CN == 4) {
    // One pixel per step: its four channels share one weight pair.
    for (; j + 4 <= xmax; j += 4) {
      const __m128 l = _mm_loadu_ps(s + x[j]), r = _mm_loadu_ps(s + x[j] + 4);
      const __m128 p = _mm_mul_ps(l, _mm_set1_ps(a[2 * j]));
      const __m128 q = _mm_mul_ps(r, _mm_set1_ps(a[2 * j + 1]));
      _mm_storeu_ps(h + j, _mm_add_ps(p, q));
    }
  }
  for (; j < xmax; ++j) {
    const float p = s[x[j]] * a[2 * j];
    const float q = s[x[j] + CN] * a[2 * j + 1];
    h[j] = p + q;
  }
  // The left weight is exactly 1 from xmax on, so the sample is copied and the right tap is not
  // touched.
  for (; j < n; ++j) h[j] = s[x[j]];
}

template <typename T, typename B, typename W, int CN, class Horizontal, class Blend>
void twoPass(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh, int32_t dw,
             int32_t ds, T *dst, const ResizeTables<W> &t, int32_t xmax, Horizontal horizontal,
             Blend blend) {
  const int32_t n = dw * CN, xm = xmax * CN;
  // Rounded up to 16 elements (30 becomes 32), so that with 4-byte elements the second row buffer
  // starts on a 32-byte boundary like the first.
  const int32_t padded = (n + 15) & ~15;
  B *block = static_cast<B *>(
      yew::common::alignedAlloc(sizeof(B) * 2 * static_cast<size_t>(padded), 32));
  // Without the row buffers the destination is left unwritten, and the caller gets no sign of it.
  if (!block) return;
  B *buf[2] = {block, block + padded};
  // held names the source row that each buffer contains; -1 matches no clamped row, so the first
  // output row fills both.
  int32_t held[2] = {-1, -1};
  for (int32_t dy = 0; dy < dh; ++dy) {
    const int32_t s0 = std::clamp(t.yofs[dy], 0, sh - 1);
    const int32_t s1 = std::clamp(t.yofs[dy] + 1, 0, sh - 1);
    // Moving down one source row turns the old lower row into the upper one. From held {0, 1} to
    // the wanted {1, 2}, the swap gives {1, 0} and only row 2 is reduced anew.
    if (held[0] != s0 && held[1] == s0) {
      std::swap(buf[0], buf[1]);
      std::swap(held[0], held[1]);
    }
    if (held[0] != s0) {
      horizontal(src + int64_t{s0} * ss, buf[0], n, t.xofs, t.alpha, xm);
      held[0] = s0;
    }
    if (held[1] != s1) {
      // Both taps clamp to one row at the top and bottom edges. The copy relies on buf[0] having
      // been brought up to date just above, so the two steps cannot change places.
      if (s1 == s0) {
        memcpy(buf[1], buf[0], sizeof(B) * static_cast<size_t>(n));
      } else {
        horizontal(src + int64_t{s1} * ss, buf[1], n, t.xofs, t.alpha, xm);
      }
      held[1] = s1;
    }
    // Rebuilt for each output row because the swap above exchanges the buffers.
    const B *const rows[2] = {buf[0], buf[1]};
    blend(rows, dst + int64_t{dy} * ds, t.beta + 2 * dy, n);
  }
  yew::common::alignedFree(block);
}

// Turns the run-time channel count into a template argument and picks the horizontal pass made for
// it. A count outside 1 to 4 writes nothing.
template <typename T, typename B, typename W, class Blend, class Fn1, class Fn2, class Fn3,
          class Fn4>
void twoPassByChannels(int32_t cn, int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh, int32_t dw,
                       int32_t ds, T *dst, const ResizeTables<W> &t, int32_t xmax, Blend blend,
                       Fn1 h1, Fn2 h2, Fn3 h3, Fn4 h4) {
  switch (cn) {
    case 1: return twoPass<T, B, W, 1>(sh, sw, ss, src, dh, dw, ds, dst, t, xmax, h1, blend);
    case 2: return twoPass<T, B, W, 2>(sh, sw, ss, src, dh, dw, ds, dst, t, xmax, h2, blend);
    case 3: return twoPass<T, B, W, 3>(sh, sw, ss, src, dh, dw, ds, dst, t, xmax, h3, blend);
    case 4: return twoPass<T, B, W, 4>(sh, sw, ss, src, dh, dw, ds, dst, t, xmax, h4, blend);
    default: return;
  }
}

inline uint8_t blendU8(int32_t h0, int32_t h1, int32_t b0, int32_t b1) {
  // The 11 fraction bits of h drop to 7, the weight adds 11, and >> 16 leaves 2 for the rounding.
  // For 255, 522240 >> 4 is 32640, times 2048 >> 16 is 1020, and 1022 >> 2 is 255. The products
  // truncate separately: h0 = h1 = 1024 gives 1 with weights 2048 and 0, but 0 with 614 and 1434.
  return static_cast<uint8_t>((((b0 * (h0 >> 4)) >> 16) + ((b1 * (h1 >> 4)) >> 16) + 2) >> 2);
}

// Shift, pack to int16, high halves of the weighted products, +2, >> 2.
inline __m128i blendU8x8(__m128i h0a, __m128i h0b, __m128i h1a, __m128i h1b, __m128i b0,
                         __m128i b1) {
  // Saturation does not alter values here: a sample of 255 at full weight is 32640 after the
  // shift, below 32767. The high half of the signed 16-bit product then equals the scalar product
  // >> 16.
  const __m128i x = _mm_packs_epi32(_mm_srai_epi32(h0a, 4), _mm_srai_epi32(h0b, 4));
  const __m128i y = _mm_packs_epi32(_mm_srai_epi32(h1a, 4), _mm_srai_epi32(h1b, 4));
  const __m128i s = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(x, b0), _mm_mulhi_epi16(y, b1)),
                                   _mm_set1_epi16(2));
  return _mm_srai_epi16(s, 2);
}

// Unaligned, because the SSE part starts wherever the wide variant stopped.
inline __m128i load4i(const int32_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Half-open ranges: blocks that merely touch, with b equal to a + n, do not count as overlapping.
bool overlaps(const float *a, int32_t n, const float *b, int32_t m) {
  return a < b + m && b < a + n;
}

}  // namespace

int64_t resizeTableBytes(int32_t dw, int32_t dh, int32_t cn) {
  // Each entry needs a 4-byte offset and two weights of at most 4 bytes, hence 12; int16 weights
  // use only 8 of them. The product is formed in 64 bits, so dw * cn cannot overflow int32.
  return (int64_t{dw} * cn + dh) * 12;
}

template <typename W>
ResizeTables<W> carveResizeTables(void *block, int32_t dw, int32_t dh, int32_t cn) {
  const int64_t n = int64_t{dw} * cn;
  auto *b = static_cast<uint8_t *>(block);
  ResizeTables<W> t;
  // The 4-byte offsets come first and the weights after them, so a block aligned for int32_t suits
  // all four tables. They point into the block and live only as long as it does.
  t.xofs = reinterpret_cast<int32_t *>(b);
  t.yofs = t.xofs + n;
  t.alpha = reinterpret_cast<W *>(t.yofs + dh);
  t.beta = t.alpha + 2 * n;
  return t;
}
// The template body is in this source, so the two weight types in use are instantiated here for
// callers elsewhere.
template ResizeTablesU8 carveResizeTables<int16_t>(void *, int32_t, int32_t, int32_t);
template ResizeTablesF32 carveResizeTables<float>(void *, int32_t, int32_t, int32_t);

// The returned xmax is in pixels, while the offset and alpha tables hold an entry or pair for
// every channel.
int32_t buildLinearTablesU8(int32_t sh, int32_t sw, int32_t dh, int32_t dw, int32_t cn,
                            const ResizeTablesU8 &t) {
  return buildTables<int16_t, fixedWeight, LinearMap>(sh, sw, dh, dw, cn, t);
}

int32_t buildLinearTablesF32(int32_t sh, int32_t sw, int32_t dh, int32_t dw, int32_t cn,
                             const ResizeTablesF32 &t) {
  return buildTables<float, floatWeight, LinearMap>(sh, sw, dh, dw, cn, t);
}

// Only the mapping differs from the linear tables; layout and weight scale are the same, so the
// same two passes can run on them.
int32_t buildAreaUpTablesU8(int32_t sh, int32_t sw, int32_t dh, int32_t dw, int32_t cn,
                            const ResizeTablesU8 &t) {
  return buildTables<int16_t, fixedWeight, AreaMap>(sh, sw, dh, dw, cn, t);
}

int32_t buildAreaUpTablesF32(int32_t sh, int32_t sw, int32_t dh, int32_t dw, int32_t cn,
                             const ResizeTablesF32 &t) {
  return buildTables<float, floatWeight, AreaMap>(sh, sw, dh, dw, cn, t);
}

// n and xmax are element counts here, that is pixels times cn, and go through unscaled. This entry
// runs the scalar loops alone, without the variant's wide part.
void resizeHorizontalPassU8(const uint8_t *src, int32_t *buf, int32_t n, int32_t cn,
                            const int32_t *xofs, const int16_t *alpha, int32_t xmax) {
  switch (cn) {
    case 1: return horizontalU8<1>(src, buf, n, xofs, alpha, xmax);
    case 2: return horizontalU8<2>(src, buf, n, xofs, alpha, xmax);
    case 3: return horizontalU8<3>(src, buf, n, xofs, alpha, xmax);
    case 4: return horizontalU8<4>(src, buf, n, xofs, alpha, xmax);
    default: return;
  }
}

void resizeHorizontalPassF32(const float *src, float *buf, int32_t n, int32_t cn,
                             const int32_t *xofs, const float *alpha, int32_t xmax) {
  switch (cn) {
    case 1: return horizontalF32<1>(src, buf, n, xofs, alpha, xmax);
    case 2: return horizontalF32<2>(src, buf, n, xofs, alpha, xmax);
    case 3: return horizontalF32<3>(src, buf, n, xofs, alpha, xmax);
    case 4: return horizontalF32<4>(src, buf, n, xofs, alpha, xmax);
    default: return;
  }
}

// Returns how many elements were written, a multiple of 4; the remaining three at most are the
// caller's.
int32_t blendRowsVerticalU8Sse(const int32_t *const rows[2], uint8_t *dst, const int16_t beta[2],
                               int32_t n) {
  const int32_t *h0 = rows[0], *h1 = rows[1];
  const __m128i b0 = _mm_set1_epi16(beta[0]), b1 = _mm_set1_epi16(beta[1]);
  int32_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m128i lo = blendU8x8(load4i(h0 + j), load4i(h0 + j + 4), load4i(h1 + j),
                                 load4i(h1 + j + 4), b0, b1);
    const __m128i hi = blendU8x8(load4i(h0 + j + 8), load4i(h0 + j + 12), load4i(h1 + j + 8),
                                 load4i(h1 + j + 12), b0, b1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + j), _mm_packus_epi16(lo, hi));
  }
  // The upper half of the vectors is zero filler. Only the low 4 bytes are stored, so nothing past
  // the group is overwritten.
  for (; j + 4 <= n; j += 4) {
    const __m128i z = _mm_setzero_si128();
    const __m128i r = blendU8x8(load4i(h0 + j), z, load4i(h1 + j), z, b0, b1);
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(r, r));
    memcpy(dst + j, &bytes, 4);
  }
  return j;
}

void blendRowsVerticalU8(const int32_t *const rows[2], uint8_t *dst, const int16_t beta[2],
                         int32_t n) {
  // Three stages share the row: the variant's wide part, the SSE part on pointers moved past it,
  // then scalar code. If the variant takes 32 of 39 elements, SSE takes 4 and the scalar loop the
  // last 3.
  const int32_t wide = resizeVariant().blend_rows_u8(rows, dst, beta, n);
  const int32_t *const rest[2] = {rows[0] + wide, rows[1] + wide};
  for (int32_t j = wide + blendRowsVerticalU8Sse(rest, dst + wide, beta, n - wide); j < n; ++j) {
    dst[j] = blendU8(rows[0][j], rows[1][j], beta[0], beta[1]);
  }
}

namespace {

const ResizeVariant *const kResizeVariants[] = {
#define RESIZE_VARIANT(name, flag) &kResize_##name,
#include "resize_variants.inc"
#undef RESIZE_VARIANT
};

}  // namespace

// The flags are asked for again on every call, and the vertical blends call this once per output
// row.
const ResizeVariant &resizeVariant() { return *bestFor(kResizeVariants, cpuFlags()); }

int32_t blendRowsVerticalF32Avx(const float *const rows[2], float *dst, const float beta[2],
                                int32_t n) {
  // Runs whichever variant is selected, whatever its vector width, and returns how many leading
  // elements it has written.
  return resizeVariant().blend_rows_f32(rows, dst, beta, n);
}

void blendRowsVerticalF32(const float *const rows[2], float *dst, const float beta[2], int32_t n) {
  const float *h0 = rows[0], *h1 = rows[1];
  const float b0 = beta[0], b1 = beta[1];
  int32_t j = blendRowsVerticalF32Avx(rows, dst, beta, n);
  const __m128 w0 = _mm_set1_ps(b0), w1 = _mm_set1_ps(b1);
  // Two products and one sum, as in the scalar tail, with unaligned access since k continues from
  // the variant's count.
  auto step4 = [&](int32_t k) {
    const __m128 p = _mm_mul_ps(w0, _mm_loadu_ps(h0 + k));
    const __m128 q = _mm_mul_ps(w1, _mm_loadu_ps(h1 + k));
    _mm_storeu_ps(dst + k, _mm_add_ps(p, q));
  };
  // The pairs make the same step4 calls in the same order as the loop after them; the test only
  // decides how they are grouped.
  if (!overlaps(dst, n, h0, n) && !overlaps(dst, n, h1, n)) {
    for (; j + 8 <= n; j += 8) {
      step4(j);
      step4(j + 4);
    }
  }
  for (; j + 4 <= n; j += 4) step4(j);
  for (; j < n; ++j) {
    const float p = b0 * h0[j];
    const float q = b1 * h1[j];
    dst[j] = p + q;
  }
}

void resizeTwoPassU8(int32_t sh, int32_t sw, int32_t ss, const uint8_t *src, int32_t dh,
                     int32_t dw, int32_t ds, uint8_t *dst, int32_t cn, const ResizeTablesU8 &t,
                     int32_t xmax) {
  // xmax arrives in pixels and is scaled to elements, as is the row width sw, since the offsets in
  // xofs are elements too.
  int32_t limit = wideHorizontalLimit(t.xofs, xmax * cn, sw * cn, cn);
  // The clamp keeps the table index in range for any cn; twoPassByChannels then ignores counts it
  // has no case for.
  const auto wide = resizeVariant().horizontal_u8[std::clamp(cn, 1, 4) - 1];
  int8_t *windows = nullptr;
  if (cn <= 2) {
    // Four mask bytes for each element before xmax, plus 32 bytes so that the size is not zero
    // when xmax is.
    windows = static_cast<int8_t *>(
        yew::common::alignedAlloc(static_cast<size_t>(xmax) * cn * 4 + 32, 32));
    const int32_t covered = windows ? buildTapWindows(t.xofs, xmax * cn, sw * cn, cn, windows) : 0;
    // Windows when they cover about as much as the gathers would, else gathers.
    if (covered + 16 >= limit) {
      // Masks exist only for the covered elements, so the wide pass must stop there. With a limit
      // of 100, a cover of 84 still chooses windows, whereas 80 drops them and keeps all 100
      // elements.
      limit = covered;
    } else {
      yew::common::alignedFree(windows);
      windows = nullptr;
    }
  }
  // Binds a scalar pass to the wide one and gives the result the signature twoPass calls. wide
  // runs first, as an argument, and its return value is the element where narrow goes on.
  auto pass = [limit, wide, windows](auto narrow) {
    return [limit, wide, windows, narrow](const uint8_t *s, int32_t *h, int32_t n,
                                          const int32_t *x, const int16_t *a, int32_t xm) {
      narrow(s, h, n, x, a, xm, wide(s, h, x, a, limit, windows));
    };
  };
  twoPassByChannels<uint8_t, int32_t>(
      cn, sh, sw, ss, src, dh, dw, ds, dst, t, xmax,
      [](const int32_t *const rows[2], uint8_t *d, const int16_t *b, int32_t n) {
        blendRowsVerticalU8(rows, d, b, n);
      },
      pass(horizontalU8From<1>), pass(horizontalU8From<2>), pass(horizontalU8From<3>),
      pass(horizontalU8From<4>));
  // Every pass made above holds this pointer, so it can be released only after the last row.
  yew::common::alignedFree(windows);
}

void resizeTwoPassF32(int32_t sh, int32_t sw, int32_t ss, const float *src, int32_t dh,
                      int32_t dw, int32_t ds, float *dst, int32_t cn, const ResizeTablesF32 &t,
                      int32_t xmax) {
  // horizontalF32 starts at element 0 itself, so it is handed over directly, with no wide part to
  // join.
  twoPassByChannels<float, float>(
      cn, sh, sw, ss, src, dh, dw, ds, dst, t, xmax,
      [](const float *const rows[2], float *d, const float *b, int32_t n) {
        blendRowsVerticalF32(rows, d, b, n);
      },
      horizontalF32<1>, horizontalF32<2>, horizontalF32<3>, horizontalF32<4>);
}

namespace {

template <typename T, typename W, int32_t (*Build)(int32_t, int32_t, int32_t, int32_t, int32_t,
                                                   const ResizeTables<W> &),
          void (*TwoPass)(int32_t, int32_t, int32_t, const T *, int32_t, int32_t, int32_t, T *,
                          int32_t, const ResizeTables<W> &, int32_t)>
void linearGeneric(T *dst, int32_t dw, int32_t dh, int32_t ds, const T *src, int32_t sw,
                   int32_t sh, int32_t ss, int32_t cn) {
  // One block holds all four tables and is freed once the passes are done; if it cannot be had,
  // the destination stays unwritten.
  void *block = yew::common::alignedAlloc(
      static_cast<size_t>(resizeTableBytes(dw, dh, cn)), 16);
  if (!block) return;
  const ResizeTables<W> t = carveResizeTables<W>(block, dw, dh, cn);
  // Build and TwoPass take heights before widths, the reverse of this function's own order. All
  // are int32_t, so the compiler would not notice a swap.
  const int32_t xmax = Build(sh, sw, dh, dw, cn, t);
  TwoPass(sh, sw, ss, src, dh, dw, ds, dst, cn, t, xmax);
  yew::common::alignedFree(block);
}

// Positions are not centred: destination pixel 0 takes source pixel 0.
template <typename T, int CN>
void nearest(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh, int32_t dw, int32_t ds,
             T *dst) {
  // The reciprocal of the enlargement, in double; it can differ in the last bit from sw / dw,
  // which matters where the product lies next to a whole number. Going from 2 columns to 4 the
  // scale is 0.5 and the columns taken are 0, 0, 1, 1.
  const double scale_x = 1.0 / (static_cast<double>(dw) / static_cast<double>(sw));
  const double scale_y = 1.0 / (static_cast<double>(dh) / static_cast<double>(sh));
  auto *cols = static_cast<int32_t *>(
      yew::common::alignedAlloc(sizeof(int32_t) * static_cast<size_t>(dw), 32));
  if (!cols) return;
  for (int32_t dx = 0; dx < dw; ++dx) {
    const auto sx = static_cast<int32_t>(std::floor(static_cast<double>(dx) * scale_x));
    // The min holds the index to the last column should rounding carry the product up to sw. The
    // stored value is an element offset, computed once for all rows.
    cols[dx] = std::min(sx, sw - 1) * CN;
  }
  for (int32_t dy = 0; dy < dh; ++dy) {
    const auto sy = std::min(
        static_cast<int32_t>(std::floor(static_cast<double>(dy) * scale_y)), sh - 1);
    const T *s = src + int64_t{sy} * ss;
    T *d = dst + int64_t{dy} * ds;
    for (int32_t dx = 0; dx < dw; ++dx, d += CN) {
      for (int c = 0; c < CN; ++c) d[c] = s[cols[dx] + c];
    }
  }
  yew::common::alignedFree(cols);
}

}  // namespace

void resizeLinearGenericU8(uint8_t *dst, int32_t dw, int32_t dh, int32_t ds, const uint8_t *src,
                           int32_t sw, int32_t sh, int32_t ss, int32_t cn) {
  linearGeneric<uint8_t, int16_t, buildLinearTablesU8, resizeTwoPassU8>(dst, dw, dh, ds, src, sw,
                                                                        sh, ss, cn);
}

void resizeLinearGenericF32(float *dst, int32_t dw, int32_t dh, int32_t ds, const float *src,
                            int32_t sw, int32_t sh, int32_t ss, int32_t cn) {
  linearGeneric<float, float, buildLinearTablesF32, resizeTwoPassF32>(dst, dw, dh, ds, src, sw,
                                                                      sh, ss, cn);
}

// Covers enlarging only: the area tables mix at most two source pixels per direction, then go
// through the bilinear passes.
void resizeAreaUpGenericU8(uint8_t *dst, int32_t dw, int32_t dh, int32_t ds, const uint8_t *src,
                           int32_t sw, int32_t sh, int32_t ss, int32_t cn) {
  linearGeneric<uint8_t, int16_t, buildAreaUpTablesU8, resizeTwoPassU8>(dst, dw, dh, ds, src, sw,
                                                                        sh, ss, cn);
}

void resizeAreaUpGenericF32(float *dst, int32_t dw, int32_t dh, int32_t ds, const float *src,
                            int32_t sw, int32_t sh, int32_t ss, int32_t cn) {
  linearGeneric<float, float, buildAreaUpTablesF32, resizeTwoPassF32>(dst, dw, dh, ds, src, sw,
                                                                      sh, ss, cn);
}

namespace {
// Overloads on the element type, so that the macro below needs one body for uint8 and float alike.
inline void linearGenericOf(uint8_t *dst, int32_t dw, int32_t dh, int32_t ds, const uint8_t *src,
                            int32_t sw, int32_t sh, int32_t ss, int32_t cn) {
  resizeLinearGenericU8(dst, dw, dh, ds, src, sw, sh, ss, cn);
}
inline void linearGenericOf(float *dst, int32_t dw, int32_t dh, int32_t ds, const float *src,
                            int32_t sw, int32_t sh, int32_t ss, int32_t cn) {
  resizeLinearGenericF32(dst, dw, dh, ds, src, sw, sh, ss, cn);
}
}  // namespace

// The generated entries take source before destination and height before width; the generic
// functions take the opposite order, so the arguments are rearranged here.
#define RESIZE_TYPE(name, T, CN)                                                               \
  void resizeLinear##name(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh,        \
                          int32_t dw, int32_t ds, T *dst) {                                    \
    linearGenericOf(dst, dw, dh, ds, src, sw, sh, ss, CN);                                     \
  }                                                                                            \
  void resizeNearest##name(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh,       \
                           int32_t dw, int32_t ds, T *dst) {                                   \
    nearest<T, CN>(sh, sw, ss, src, dh, dw, ds, dst);                                          \
  }
#include "resize_types.inc"
#undef RESIZE_TYPE

// Chroma planes have half the size in each direction, rounded down: a 7x5 luma plane goes with 3x2
// chroma. NV12 resizes its interleaved chroma as two-channel pixels; NV21 can reuse that, as each
// channel is resized on its own and keeps its place.
#define RESIZE_PLANAR(Method)                                                                  \
  void resize##Method##YU12(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy,            \
                            int32_t sus, const uint8_t *su, int32_t svs, const uint8_t *sv,    \
                            int32_t dh, int32_t dw, int32_t dys, uint8_t *dy, int32_t dus,     \
                            uint8_t *du, int32_t dvs, uint8_t *dv) {                           \
    resize##Method##U8C1(sh, sw, sys, sy, dh, dw, dys, dy);                                    \
    resize##Method##U8C1(sh / 2, sw / 2, sus, su, dh / 2, dw / 2, dus, du);                    \
    resize##Method##U8C1(sh / 2, sw / 2, svs, sv, dh / 2, dw / 2, dvs, dv);                    \
  }                                                                                            \
  void resize##Method##NV12(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy,            \
                            int32_t scs, const uint8_t *sc, int32_t dh, int32_t dw,            \
                            int32_t dys, uint8_t *dy, int32_t dcs, uint8_t *dc) {              \
    resize##Method##U8C1(sh, sw, sys, sy, dh, dw, dys, dy);                                    \
    resize##Method##U8C2(sh / 2, sw / 2, scs, sc, dh / 2, dw / 2, dcs, dc);                    \
  }                                                                                            \
  void resize##Method##NV21(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy,            \
                            int32_t scs, const uint8_t *sc, int32_t dh, int32_t dw,            \
                            int32_t dys, uint8_t *dy, int32_t dcs, uint8_t *dc) {              \
    resize##Method##NV12(sh, sw, sys, sy, scs, sc, dh, dw, dys, dy, dcs, dc);                  \
  }
// Each expansion calls the U8C1 and U8C2 functions of its method, so those must be declared before
// this point.
RESIZE_PLANAR(Linear)
RESIZE_PLANAR(Nearest)
// Area: the choice between decimation and enlarging is made per plane, with its own sizes.
RESIZE_PLANAR(Area)
#undef RESIZE_PLANAR

}  // namespace yew::cv::x86
