// The 256-bit warp kernels (FMA and AVX2; compiled for that level alone and entered only when
// the flag word shows it): source positions, integer positions and weights of eight destination
// pixels at a time, then the border rule and the blend pixel by pixel from small stack tables.
// One template covers both interpolations, both matrix kinds, every element type, channel count
// and border rule.
//
// Each kernel runs under its own rounding control: bilinear rounds toward minus infinity, so the
// plain conversions floor (positions and 16.16 weights), nearest rounds to nearest even. Only
// that field of MXCSR is written back; exception flags raised meanwhile stay raised.
#include <immintrin.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "warp_impl.h"

namespace yew::cv::x86 {
namespace {

class RoundingGuard {
 public:
  static constexpr uint32_t kField = 0x6000, kDown = 0x2000, kNearestEven = 0;
  explicit RoundingGuard(uint32_t mode) : saved_(_mm_getcsr() & kField) {
    _mm_setcsr((_mm_getcsr() & ~kField) | mode);
  }
  ~RoundingGuard() { _mm_setcsr((_mm_getcsr() & ~kField) | saved_); }
  RoundingGuard(const RoundingGuard &) = delete;
  RoundingGuard &operator=(const RoundingGuard &) = delete;

 private:
  uint32_t saved_;
};

// The conversion that follows the rounding mode; NaN and out-of-range give INT32_MIN.
inline int32_t toInt32(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }

// Row terms, each a product and a sum rounded on their own (never fused).
struct RowTerms {
  float rx, ry, rw;
  RowTerms(const float *m, int32_t y, bool perspective) {
    const float fy = static_cast<float>(y);
    rx = fy * m[1] + m[2];
    ry = fy * m[4] + m[5];
    rw = perspective ? fy * m[7] + m[8] : 1.0f;
  }
};

// Per-lane tables of one block: integer positions and, for bilinear, the weights in the order
// top left, top right, bottom left, bottom right (16.16 fixed point for uint8, float for float).
template <typename T, bool Linear>
struct Block {
  using Weight = std::conditional_t<sizeof(T) == 1, int32_t, float>;
  alignas(32) int32_t x[8];
  alignas(32) int32_t y[8];
  alignas(32) Weight w[Linear ? 4 : 1][8];
};

// The positions of the eight pixels from column x on: fused column terms; the perspective
// warp multiplies by the reciprocal estimate of w (no refinement).
template <bool Perspective>
inline void blockPositions(const float *m, const RowTerms &row, int32_t x, __m256 *sx,
                           __m256 *sy) {
  const __m256 lanes = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 xs = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(x)), lanes);
  const __m256 X = _mm256_fmadd_ps(_mm256_set1_ps(m[0]), xs, _mm256_set1_ps(row.rx));
  const __m256 Y = _mm256_fmadd_ps(_mm256_set1_ps(m[3]), xs, _mm256_set1_ps(row.ry));
  if constexpr (Perspective) {
    const __m256 r =
        _mm256_rcp_ps(_mm256_fmadd_ps(_mm256_set1_ps(m[6]), xs, _mm256_set1_ps(row.rw)));
    *sx = _mm256_mul_ps(X, r);
    *sy = _mm256_mul_ps(Y, r);
  } else {
    *sx = X;
    *sy = Y;
  }
}

template <typename T, bool Linear>
inline void fillBlock(__m256 sx, __m256 sy, Block<T, Linear> *b) {
  const __m256i x0 = _mm256_cvtps_epi32(sx), y0 = _mm256_cvtps_epi32(sy);
  _mm256_store_si256(reinterpret_cast<__m256i *>(b->x), x0);
  _mm256_store_si256(reinterpret_cast<__m256i *>(b->y), y0);
  if constexpr (Linear) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 fx = _mm256_sub_ps(sx, _mm256_cvtepi32_ps(x0));
    const __m256 fy = _mm256_sub_ps(sy, _mm256_cvtepi32_ps(y0));
    const __m256 a = _mm256_sub_ps(one, fx), c = _mm256_sub_ps(one, fy);
    const __m256 w[4] = {_mm256_mul_ps(a, c), _mm256_mul_ps(c, fx), _mm256_mul_ps(a, fy),
                         _mm256_mul_ps(fy, fx)};
    for (int i = 0; i < 4; ++i) {
      if constexpr (sizeof(T) == 1) {
        const __m256i q = _mm256_cvtps_epi32(_mm256_mul_ps(w[i], _mm256_set1_ps(65536.0f)));
        _mm256_store_si256(reinterpret_cast<__m256i *>(b->w[i]), q);
      } else {
        _mm256_store_ps(b->w[i], w[i]);
      }
    }
  }
}

// One pixel of the tail of a perspective bilinear row: true divisions, unfused terms, the
// same conversions as the blocks. Lane 0 of the block receives it.
template <typename T>
inline void tailPosition(const float *m, const RowTerms &row, int32_t x, Block<T, true> *b) {
  const float fx = static_cast<float>(x);
  const float w = fx * m[6] + row.rw;
  const float X = fx * m[0] + row.rx, Y = fx * m[3] + row.ry;
  const float sx = X / w, sy = Y / w;
  const int32_t x0 = toInt32(sx), y0 = toInt32(sy);
  const float ax = sx - static_cast<float>(x0), ay = sy - static_cast<float>(y0);
  const float a = 1.0f - ax, c = 1.0f - ay;
  const float wf[4] = {a * c, c * ax, a * ay, ay * ax};
  b->x[0] = x0;
  b->y[0] = y0;
  for (int i = 0; i < 4; ++i) {
    if constexpr (sizeof(T) == 1) {
      b->w[i][0] = toInt32(wf[i] * 65536.0f);
    } else {
      b->w[i][0] = wf[i];
    }
  }
}

// The blend of one channel: uint8 in 16.16 fixed point rounded half up (the weights of
// positions outside int32 are meaningless, so the sum wraps rather than overflows); float in the
// fixed grouping, rounded as the guard says, without a final +0.
template <typename T>
inline T blend(const Block<T, true> &b, int k, T v00, T v01, T v10, T v11) {
  if constexpr (sizeof(T) == 1) {
    const uint32_t s = static_cast<uint32_t>(b.w[0][k]) * v00 + static_cast<uint32_t>(b.w[1][k]) * v01 +
                       static_cast<uint32_t>(b.w[2][k]) * v10 + static_cast<uint32_t>(b.w[3][k]) * v11 +
                       32768u;
    return static_cast<T>(static_cast<int32_t>(s) >> 16);
  } else {
    const float s0 = b.w[0][k] * v00, s1 = b.w[1][k] * v01;
    const float s2 = b.w[2][k] * v10, s3 = b.w[3][k] * v11;
    return ((s0 + s1) + s2) + s3;
  }
}

// Lane k under the border rule. Three routes, one result: all four neighbours inside (read
// directly), uint8 constant wholly outside (the weight sum times the border value), and the
// neighbour-by-neighbour rule.
template <typename T, int CN, int Border>
inline void linearLane(T *o, const T *src, int32_t ss, int32_t sw, int32_t sh,
                       const Block<T, true> &b, int k, T border_value) {
  const int32_t x0 = b.x[k], y0 = b.y[k];
  if (x0 >= 0 && x0 < sw - 1 && y0 >= 0 && y0 < sh - 1) {
    const T *p0 = src + int64_t{y0} * ss + int64_t{x0} * CN, *p1 = p0 + ss;
    for (int c = 0; c < CN; ++c) o[c] = blend(b, k, p0[c], p0[c + CN], p1[c], p1[c + CN]);
    return;
  }
  if constexpr (Border == kWarpTransparent) {
    return;
  } else {
    if constexpr (Border == kWarpConstant && sizeof(T) == 1) {
      if (x0 < -1 || x0 >= sw || y0 < -1 || y0 >= sh) {
        const T v = blend(b, k, border_value, border_value, border_value, border_value);
        for (int c = 0; c < CN; ++c) o[c] = v;
        return;
      }
    }
    const T *p[4];
    warp_impl::linearNeighbours<T, CN, Border>(src, ss, sw, sh, x0, y0, p);
    for (int c = 0; c < CN; ++c) {
      const T v00 = p[0] ? p[0][c] : border_value, v01 = p[1] ? p[1][c] : border_value;
      const T v10 = p[2] ? p[2][c] : border_value, v11 = p[3] ? p[3][c] : border_value;
      o[c] = blend(b, k, v00, v01, v10, v11);
    }
  }
}

// uint8 bilinear: a whole block whose eight lanes take four inside neighbours each, blended
// eight pixels at a time with the same 16.16 sums as blend(). A weight w in [0, 65536] splits
// exactly into 256 h + l (h <= 256, l < 256), so two 16-bit multiply-adds per neighbour pair
// give its products; each lane reads 8 bytes per row, so the last one must end inside the
// image (last_offset: the largest offset of the top-left neighbour that allows it). Returns
// false, having written nothing, when any lane needs the per-pixel route.
template <int CN>
inline __m128i lanePairs(int bottom) {
  alignas(16) int8_t k[16];
  for (int c = 0; c < 4; ++c) {
    k[4 * c] = static_cast<int8_t>(c < CN ? bottom + c : -1);
    k[4 * c + 1] = -1;
    k[4 * c + 2] = static_cast<int8_t>(c < CN ? bottom + c + CN : -1);
    k[4 * c + 3] = -1;
  }
  return _mm_load_si128(reinterpret_cast<const __m128i *>(k));
}

template <int N>
inline void storeBytes(uint8_t *o, __m128i v) {
  if constexpr (N >= 8) _mm_storel_epi64(reinterpret_cast<__m128i *>(o), v);
  if constexpr (N == 16) _mm_storeh_pd(reinterpret_cast<double *>(o + 8), _mm_castsi128_pd(v));
  if constexpr (N % 8 == 4) {
    const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(v, N - 4));
    memcpy(o + N - 4, &tail, 4);
  }
}

// Lanes J and J + 4 of the block (one per 128-bit half): their three output channels.
template <int J>
inline __m256i blendPair(__m256i p, __m256i top, __m256i bottom, const __m256i (&w)[4]) {
  const __m256i t = _mm256_shuffle_epi8(p, top), u = _mm256_shuffle_epi8(p, bottom);
  constexpr int kLane = J * 0x55;
  const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(t, _mm256_shuffle_epi32(w[0], kLane)),
                                      _mm256_madd_epi16(u, _mm256_shuffle_epi32(w[1], kLane)));
  const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(t, _mm256_shuffle_epi32(w[2], kLane)),
                                      _mm256_madd_epi16(u, _mm256_shuffle_epi32(w[3], kLane)));
  const __m256i s =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(hi, 8), lo), _mm256_set1_epi32(32768));
  return _mm256_and_si256(_mm256_srai_epi32(s, 16), _mm256_set1_epi32(255));
}

// The source offset between a position and the one two destination rows below (the row terms
// step by m1 and m4 a row), floored under the guard; 0 (each lane asks for its own lines) when
// the step is not a number or spans the whole source.
template <int CN>
inline int64_t rowsAheadOffset(const float *m, int32_t sw, int32_t sh, int32_t ss) {
  const float dx = 2 * m[1], dy = 2 * m[4];
  if (!(std::fabs(dx) < static_cast<float>(sw) && std::fabs(dy) < static_cast<float>(sh))) return 0;
  return int64_t{toInt32(dy)} * ss + int64_t{toInt32(dx)} * CN;
}

template <int CN>
__attribute__((always_inline)) inline bool linearBlockInside(uint8_t *o, const uint8_t *src,
                                                             int32_t ss, int32_t sw, int32_t sh,
                                                             int32_t last_offset, int64_t ahead,
                                                             const Block<uint8_t, true> &b) {
  static_assert(CN >= 1 && CN <= 4, "two neighbours of a row fit in 8 bytes");
  const __m256i none = _mm256_set1_epi32(-1);
  const __m256i x0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(b.x));
  const __m256i y0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(b.y));
  __m256i ok =
      _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(x0, none),
                                        _mm256_cmpgt_epi32(_mm256_set1_epi32(sw - 1), x0)),
                       _mm256_and_si256(_mm256_cmpgt_epi32(y0, none),
                                        _mm256_cmpgt_epi32(_mm256_set1_epi32(sh - 1), y0)));
  const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(y0, _mm256_set1_epi32(ss)),
                                       _mm256_mullo_epi32(x0, _mm256_set1_epi32(CN)));
  ok = _mm256_andnot_si256(_mm256_cmpgt_epi32(off, _mm256_set1_epi32(last_offset)), ok);
  if (_mm256_movemask_epi8(ok) != -1) return false;
  // Inside, sx - x0 is exact and in [0, 1) (x0 is sx floored), so every product of the weights
  // is in [0, 1] and its 16.16 form in [0, 65536].
  __m256i wi[4];
  for (int i = 0; i < 4; ++i) {
    wi[i] = _mm256_load_si256(reinterpret_cast<const __m256i *>(b.w[i]));
  }
  alignas(32) int32_t at[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(at), off);
  // Along a row the lanes touch new lines in many source rows at once, more streams than the
  // hardware follows: every other lane asks now for both rows that its lane two rows further
  // down reads (a hint only; it never faults, so it may point anywhere).
  for (int k = 0; k < 8; k += 2) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(src) + static_cast<uintptr_t>(at[k] + ahead);
    _mm_prefetch(reinterpret_cast<const char *>(a), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char *>(a + static_cast<uintptr_t>(ss)), _MM_HINT_T0);
  }
  // Per lane the 16-bit pairs (h0, h1), (h2, h3), (l0, l1), (l2, l3).
  const __m256i low = _mm256_set1_epi32(255);
  auto pair = [](__m256i a, __m256i c) { return _mm256_or_si256(a, _mm256_slli_epi32(c, 16)); };
  const __m256i w[4] = {pair(_mm256_srli_epi32(wi[0], 8), _mm256_srli_epi32(wi[1], 8)),
                        pair(_mm256_srli_epi32(wi[2], 8), _mm256_srli_epi32(wi[3], 8)),
                        pair(_mm256_and_si256(wi[0], low), _mm256_and_si256(wi[1], low)),
                        pair(_mm256_and_si256(wi[2], low), _mm256_and_si256(wi[3], low))};
  const __m256i top = _mm256_broadcastsi128_si256(lanePairs<CN>(0));
  const __m256i bottom = _mm256_broadcastsi128_si256(lanePairs<CN>(8));
  auto rows = [&](int k) {
    const uint8_t *a = src + at[k], *c = src + at[k + 4];
    auto two = [ss](const uint8_t *q) {
      const __m128d t = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(q)));
      return _mm_castpd_si128(_mm_loadh_pd(t, reinterpret_cast<const double *>(q + ss)));
    };
    const __m128i pa = two(a), pc = two(c);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(pa), pc, 1);
  };
  const __m256i r0 = blendPair<0>(rows(0), top, bottom, w);
  const __m256i r1 = blendPair<1>(rows(1), top, bottom, w);
  const __m256i r2 = blendPair<2>(rows(2), top, bottom, w);
  const __m256i r3 = blendPair<3>(rows(3), top, bottom, w);
  // Halves: pixels 0-3 and 4-7, four bytes each, then the first CN bytes of each.
  __m256i v = _mm256_packus_epi16(_mm256_packus_epi32(r0, r1), _mm256_packus_epi32(r2, r3));
  if constexpr (CN < 4) {
    alignas(16) int8_t k[16];
    for (int i = 0; i < 16; ++i) k[i] = static_cast<int8_t>(i < 4 * CN ? i / CN * 4 + i % CN : -1);
    v = _mm256_shuffle_epi8(
        v, _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(k))));
  }
  storeBytes<4 * CN>(o, _mm256_castsi256_si128(v));
  storeBytes<4 * CN>(o + 4 * CN, _mm256_extracti128_si256(v, 1));
  return true;
}

// uint8 bilinear, constant rule: a whole block wholly outside (every lane as linearLane's
// outside test says) takes the weight sums times the border value, eight lanes at a time in the
// same wrapping 32-bit sums. Returns false, having written nothing, otherwise.
template <int CN>
inline bool linearBlockOutside(uint8_t *o, int32_t sw, int32_t sh, uint8_t border_value,
                               const Block<uint8_t, true> &b) {
  const __m256i x0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(b.x));
  const __m256i y0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(b.y));
  const __m256i before = _mm256_set1_epi32(-1);
  const __m256i out =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(before, x0),
                                      _mm256_cmpgt_epi32(x0, _mm256_set1_epi32(sw - 1))),
                      _mm256_or_si256(_mm256_cmpgt_epi32(before, y0),
                                      _mm256_cmpgt_epi32(y0, _mm256_set1_epi32(sh - 1))));
  if (_mm256_movemask_epi8(out) != -1) return false;
  const __m256i bv = _mm256_set1_epi32(border_value);
  __m256i s = _mm256_set1_epi32(32768);
  for (int i = 0; i < 4; ++i) {
    const __m256i w = _mm256_load_si256(reinterpret_cast<const __m256i *>(b.w[i]));
    s = _mm256_add_epi32(s, _mm256_mullo_epi32(w, bv));
  }
  alignas(32) int32_t v[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(v), _mm256_srai_epi32(s, 16));
  for (int k = 0; k < 8; ++k) {
    for (int c = 0; c < CN; ++c) o[k * CN + c] = static_cast<uint8_t>(v[k]);
  }
  return true;
}

template <typename T, int CN, int Border, bool Perspective, bool Linear>
void warpFma(int32_t sh, int32_t sw, int32_t ss, int32_t dh, int32_t dw, int32_t ds, T *dst,
             const T *src, const float *m, T border_value) {
  const RoundingGuard guard(Linear ? RoundingGuard::kDown : RoundingGuard::kNearestEven);
  if (Border == kWarpReplicate && (sh < 1 || sw < 1)) return;
  if (dw <= 0) return;
  // The perspective bilinear rows end in a tail of single pixels; the others drop the surplus
  // lanes of a last partial block.
  constexpr bool kTail = Perspective && Linear;
  const int32_t blocks_end = kTail ? dw / 8 * 8 : dw;
  Block<T, Linear> b;
  [[maybe_unused]] const auto last_offset = static_cast<int32_t>(
      std::clamp<int64_t>(int64_t{sh - 1} * ss + int64_t{sw} * CN - 8 - ss, INT32_MIN, INT32_MAX));
  auto pixel = [&](T *o, int k) {
    if constexpr (Linear) {
      linearLane<T, CN, Border>(o, src, ss, sw, sh, b, k, border_value);
    } else {
      warp_impl::nearestPixel<T, CN, Border>(o, src, ss, sw, sh, b.x[k], b.y[k], border_value);
    }
  };
  // uint8 bilinear inside blocks ask for the lines two rows further down (linearBlockInside).
  // A destination row that runs closer to the source rows than to its columns then streams the
  // source best with the rows in order; a steeper one goes in tiles, tall ones of long row
  // pieces, which keep the lines that neighbouring rows share in cache. The other kernels keep
  // their small tiles. Every pixel still gets the same arithmetic (tiles start on block
  // boundaries).
  constexpr bool kAhead = Linear && sizeof(T) == 1;
  [[maybe_unused]] const int64_t ahead = kAhead ? rowsAheadOffset<CN>(m, sw, sh, ss) : 0;
  const bool steep = !(std::fabs(m[3]) <= std::fabs(m[0]));
  const int64_t tile_rows = !kAhead ? 16 : steep ? 32 : dh;
  const int64_t tile_cols = !kAhead ? 128 : steep ? 384 : dw;
  for (int64_t ty = 0; ty < dh; ty += tile_rows) {
    const auto ye = static_cast<int32_t>(std::min<int64_t>(dh, ty + tile_rows));
    for (int64_t tx = 0; tx < dw; tx += tile_cols) {
      const auto xe = static_cast<int32_t>(std::min<int64_t>(dw, tx + tile_cols));
      for (auto y = static_cast<int32_t>(ty); y < ye; ++y) {
        const RowTerms row(m, y, Perspective);
        T *d = dst + int64_t{y} * ds;
        for (int64_t x = tx; x < std::min(xe, blocks_end); x += 8) {
          __m256 sx, sy;
          blockPositions<Perspective>(m, row, static_cast<int32_t>(x), &sx, &sy);
          fillBlock<T, Linear>(sx, sy, &b);
          const auto n = static_cast<int>(std::min<int64_t>(8, dw - x));
          T *o = d + x * CN;
          if constexpr (Linear && sizeof(T) == 1) {
            if (n == 8 && linearBlockInside<CN>(o, src, ss, sw, sh, last_offset, ahead, b)) {
              continue;
            }
            if constexpr (Border == kWarpConstant) {
              if (n == 8 && linearBlockOutside<CN>(o, sw, sh, border_value, b)) continue;
            }
          }
          for (int k = 0; k < n; ++k, o += CN) pixel(o, k);
        }
        if constexpr (kTail) {
          for (int32_t x = std::max(static_cast<int32_t>(tx), blocks_end); x < xe; ++x) {
            tailPosition<T>(m, row, x, &b);
            pixel(d + int64_t{x} * CN, 0);
          }
        }
      }
    }
  }
}

}  // namespace

#define WARP_FMA(kind, method, name, T, CN, P, L)                                              \
  void warp##kind##method##Fma##name##Constant(int32_t sh, int32_t sw, int32_t ss, int32_t dh, \
                                               int32_t dw, int32_t ds, T *dst, const T *src,   \
                                               const float *m, T border_value) {               \
    warpFma<T, CN, kWarpConstant, P, L>(sh, sw, ss, dh, dw, ds, dst, src, m, border_value);    \
  }                                                                                            \
  void warp##kind##method##Fma##name##Replicate(int32_t sh, int32_t sw, int32_t ss,            \
                                                int32_t dh, int32_t dw, int32_t ds, T *dst,    \
                                                const T *src, const float *m,                  \
                                                T border_value) {                              \
    warpFma<T, CN, kWarpReplicate, P, L>(sh, sw, ss, dh, dw, ds, dst, src, m, border_value);   \
  }                                                                                            \
  void warp##kind##method##Fma##name##Transparent(int32_t sh, int32_t sw, int32_t ss,          \
                                                  int32_t dh, int32_t dw, int32_t ds, T *dst,  \
                                                  const T *src, const float *m,                \
                                                  T border_value) {                            \
    warpFma<T, CN, kWarpTransparent, P, L>(sh, sw, ss, dh, dw, ds, dst, src, m, border_value); \
  }
#define WARP_TYPE(name, T, CN)                            \
  WARP_FMA(Affine, Linear, name, T, CN, false, true)      \
  WARP_FMA(Affine, Nearest, name, T, CN, false, false)    \
  WARP_FMA(Perspective, Linear, name, T, CN, true, true)  \
  WARP_FMA(Perspective, Nearest, name, T, CN, true, false)
#include "warp_types.inc"
#undef WARP_TYPE
#undef WARP_FMA

namespace {

template <typename T, int CN, int Border, bool Perspective, bool Linear>
struct FmaKernel {
  static constexpr WarpKernel<T> run = warpFma<T, CN, Border, Perspective, Linear>;
};

}  // namespace

const WarpVariant kWarp_fma = warp_impl::makeVariant<FmaKernel>(kWarpRow_fma);

}  // namespace yew::cv::x86
