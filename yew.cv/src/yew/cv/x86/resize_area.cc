// Area resize: the entries and the decimation (weighted lists per axis, whole factors on their
// own path); enlarging runs the two-pass resize with area-rule tables, and the planar entries
// are beside the other methods' (resize.cc). Sums are single precision in a fixed order; uint8 results are truncated.
#include <emmintrin.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "resize.h"
#include "yew_common/aligned_alloc.h"

namespace yew::cv::x86 {
namespace {

template <typename T>
inline T storeArea(float v) {
  if constexpr (sizeof(T) == 1) {
    if (!(v > 0.0f)) return 0;
    if (v > 255.0f) return 255;
    return static_cast<T>(static_cast<int32_t>(v));
  } else {
    return v;
  }
}

// Scratch of one call, freed on every return; a failed allocation leaves the destination
// unwritten.
template <typename E>
class Scratch {
 public:
  explicit Scratch(int64_t n)
      : p_(static_cast<E *>(yew::common::alignedAlloc(sizeof(E) * static_cast<size_t>(n), 16))) {}
  ~Scratch() { yew::common::alignedFree(p_); }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  E *get() const { return p_; }

 private:
  E *p_;
};

// Whole factors kx x ky: each element is the sum of its block (row by row, left to right,
// starting from 0) times 1 / area.
template <typename T, int CN>
void areaIntegerInOrder(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh,
                        int32_t dw, int32_t ds, T *dst) {
  const int32_t kx = sw / dw, ky = sh / dh, area = kx * ky;
  const float scale = 1.0f / static_cast<float>(area);
  Scratch<int64_t> ofs(area), cols(dw);
  if (!ofs.get() || !cols.get()) return;
  for (int32_t r = 0, i = 0; r < ky; ++r) {
    for (int32_t c = 0; c < kx; ++c) ofs.get()[i++] = int64_t{r} * ss + int64_t{c} * CN;
  }
  for (int32_t dx = 0; dx < dw; ++dx) cols.get()[dx] = int64_t{dx} * kx * CN;
  for (int32_t dy = 0; dy < dh; ++dy) {
    const T *base = src + int64_t{dy} * ky * ss;
    T *d = dst + int64_t{dy} * ds;
    for (int32_t dx = 0; dx < dw; ++dx) {
      for (int c = 0; c < CN; ++c) {
        const T *p = base + cols.get()[dx] + c;
        float sum = 0.0f;
        for (int32_t i = 0; i < area; ++i) sum += static_cast<float>(p[ofs.get()[i]]);
        d[dx * CN + c] = storeArea<T>(sum * scale);
      }
    }
  }
}

// uint8 blocks below 2^24 / 255 elements: their float sums are exact whatever the order, so
// integer column sums of the block rows give the same values (and a float conversion of the
// sum, times 1 / area, truncated and clamped, the same bytes in 4 lanes as in one).
template <int CN>
void areaIntegerU8(int32_t sh, int32_t sw, int32_t ss, const uint8_t *src, int32_t dh,
                   int32_t dw, int32_t ds, uint8_t *dst) {
  const int32_t kx = sw / dw, ky = sh / dh, area = kx * ky;
  const float scale = 1.0f / static_cast<float>(area);
  const int32_t n = dw * kx * CN;
  // One spare element: three-channel pixels are read as four lanes.
  Scratch<int32_t> colsum(int64_t{n} + 4);
  if (!colsum.get()) return;
  int32_t *cs = colsum.get();
  cs[n] = 0;
  const __m128i zero = _mm_setzero_si128();
  const __m128 vscale = _mm_set1_ps(scale);
  auto bytesOf = [&](__m128i sums) {
    const __m128i v = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(sums), vscale));
    return _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(v, zero), zero));
  };
  for (int32_t dy = 0; dy < dh; ++dy) {
    const uint8_t *base = src + int64_t{dy} * ky * ss;
    std::fill(cs, cs + n, 0);
    for (int32_t r = 0; r < ky; ++r) {
      const uint8_t *s = base + int64_t{r} * ss;
      int32_t j = 0;
      for (; j + 16 <= n; j += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + j));
        const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
        const __m128i w[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                              _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
        for (int q = 0; q < 4; ++q) {
          auto *c = reinterpret_cast<__m128i *>(cs + j + 4 * q);
          _mm_storeu_si128(c, _mm_add_epi32(_mm_loadu_si128(c), w[q]));
        }
      }
      for (; j < n; ++j) cs[j] += s[j];
    }
    uint8_t *d = dst + int64_t{dy} * ds;
    int32_t dx = 0;
    if constexpr (CN >= 3) {
      // A pixel's channel sums in the low lanes; the last pixel stores its own bytes only.
      for (; dx + 1 < dw; ++dx) {
        const int32_t *b = cs + dx * kx * CN;
        __m128i sum = zero;
        for (int32_t i = 0; i < kx; ++i) {
          sum = _mm_add_epi32(sum, _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i * CN)));
        }
        const int32_t bytes = bytesOf(sum);
        memcpy(d + dx * CN, &bytes, CN == 4 ? 4 : 3);
      }
    }
    for (; dx < dw; ++dx) {
      const int32_t *b = cs + dx * kx * CN;
      for (int c = 0; c < CN; ++c) {
        int32_t sum = 0;
        for (int32_t i = 0; i < kx; ++i) sum += b[i * CN + c];
        d[dx * CN + c] = storeArea<uint8_t>(static_cast<float>(sum) * scale);
      }
    }
  }
}

template <typename T, int CN>
void areaInteger(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh, int32_t dw,
                 int32_t ds, T *dst) {
  const int32_t kx = sw / dw, ky = sh / dh;
  if (kx < 1 || ky < 1) return;
  if constexpr (sizeof(T) == 1) {
    if (int64_t{kx} * ky * 255 < (int64_t{1} << 24)) {
      return areaIntegerU8<CN>(sh, sw, ss, src, dh, dw, ds, dst);
    }
  }
  areaIntegerInOrder<T, CN>(sh, sw, ss, src, dh, dw, ds, dst);
}

// T = beta x R, or T += beta x R; the per-element order is that of the scalar formula.
inline void scaleRow(float *t, const float *r, float beta, int32_t n, bool add) {
  int32_t j = 0;
  const __m128 b = _mm_set1_ps(beta);
  for (; j + 8 <= n; j += 8) {
    for (int h = 0; h < 8; h += 4) {
      const __m128 p = _mm_mul_ps(b, _mm_loadu_ps(r + j + h));
      _mm_storeu_ps(t + j + h, add ? _mm_add_ps(p, _mm_loadu_ps(t + j + h)) : p);
    }
  }
  for (; j < n; ++j) t[j] = add ? beta * r[j] + t[j] : beta * r[j];
}

template <typename T, int CN>
void areaDown(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh, int32_t dw,
              int32_t ds, T *dst) {
  if (sw % dw == 0 && sh % dh == 0) return areaInteger<T, CN>(sh, sw, ss, src, dh, dw, ds, dst);
  const int64_t xcap = int64_t{sw} + 3 * int64_t{dw}, ycap = int64_t{sh} + 3 * int64_t{dh};
  const int32_t n = dw * CN;
  Scratch<AreaTableEntry> lists(xcap + ycap);
  Scratch<float> acc(2 * static_cast<int64_t>(n));
  if (!lists.get() || !acc.get()) return;
  AreaTableEntry *xl = lists.get(), *yl = lists.get() + xcap;
  const int32_t nx = buildAreaDecimationTable(sw, dw, CN, double(sw) / double(dw), xl);
  const int32_t ny = buildAreaDecimationTable(sh, dh, 1, double(sh) / double(dh), yl);
  if (ny == 0) return;
  float *row = acc.get(), *sum = acc.get() + n;
  std::fill(sum, sum + n, 0.0f);
  auto write = [&](int32_t p) {
    T *d = dst + int64_t{p} * ds;
    for (int32_t j = 0; j < n; ++j) d[j] = storeArea<T>(sum[j]);
  };
  int32_t p = yl[0].di;
  for (int32_t e = 0; e < ny; ++e) {
    const T *s = src + int64_t{yl[e].si} * ss;
    // A source row on the boundary of two destination rows is in both lists, one after the
    // other: its horizontal sums are still in the row buffer.
    if (e == 0 || yl[e].si != yl[e - 1].si) {
      std::fill(row, row + n, 0.0f);
      // A destination element's entries are consecutive: its sum stays in registers while they
      // last (through memory each step would wait for the last one's store), in the same order.
      for (int32_t i = 0; i < nx;) {
        const int32_t di = xl[i].di;
        // One named sum per channel: an array here stays on the stack.
        float a0 = row[di], a1 = CN > 1 ? row[di + 1] : 0.0f, a2 = CN > 2 ? row[di + 2] : 0.0f,
              a3 = CN > 3 ? row[di + 3] : 0.0f;
        for (; i < nx && xl[i].di == di; ++i) {
          const T *px = s + xl[i].si;
          const float alpha = xl[i].alpha;
          a0 = static_cast<float>(px[0]) * alpha + a0;
          if constexpr (CN > 1) a1 = static_cast<float>(px[1]) * alpha + a1;
          if constexpr (CN > 2) a2 = static_cast<float>(px[2]) * alpha + a2;
          if constexpr (CN > 3) a3 = static_cast<float>(px[3]) * alpha + a3;
        }
        row[di] = a0;
        if constexpr (CN > 1) row[di + 1] = a1;
        if constexpr (CN > 2) row[di + 2] = a2;
        if constexpr (CN > 3) row[di + 3] = a3;
      }
    }
    if (yl[e].di != p) {
      write(p);
      scaleRow(sum, row, yl[e].alpha, n, false);
      p = yl[e].di;
    } else {
      scaleRow(sum, row, yl[e].alpha, n, true);
    }
  }
  write(p);
}

inline void areaUp(uint8_t *dst, int32_t dw, int32_t dh, int32_t ds, const uint8_t *src,
                   int32_t sw, int32_t sh, int32_t ss, int32_t cn) {
  resizeAreaUpGenericU8(dst, dw, dh, ds, src, sw, sh, ss, cn);
}
inline void areaUp(float *dst, int32_t dw, int32_t dh, int32_t ds, const float *src, int32_t sw,
                   int32_t sh, int32_t ss, int32_t cn) {
  resizeAreaUpGenericF32(dst, dw, dh, ds, src, sw, sh, ss, cn);
}

// Equal sizes count as decimation. Sizes below 1 write nothing (the decimation divides by
// them).
template <typename T, int CN>
void area(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh, int32_t dw, int32_t ds,
          T *dst) {
  if (sh < 1 || sw < 1 || dh < 1 || dw < 1) return;
  if (sh >= dh && sw >= dw) {
    areaDown<T, CN>(sh, sw, ss, src, dh, dw, ds, dst);
  } else {
    areaUp(dst, dw, dh, ds, src, sw, sh, ss, CN);
  }
}

inline bool positive(int32_t a, int32_t b, int32_t c, int32_t d) {
  return a >= 1 && b >= 1 && c >= 1 && d >= 1;
}

}  // namespace

int32_t buildAreaDecimationTable(int32_t n, int32_t m, int32_t k, double scale,
                                 AreaTableEntry *list) {
  int32_t count = 0;
  for (int32_t d = 0; d < m; ++d) {
    const double f1 = d * scale, f2 = f1 + scale;
    const double cell = std::min(n - f1, scale);
    int32_t s1 = static_cast<int32_t>(std::ceil(f1)), s2 = static_cast<int32_t>(std::floor(f2));
    s2 = std::min(s2, n - 1);
    s1 = std::min(s1, s2);
    if (s1 - f1 > 1e-3) {
      list[count++] = {d * k, (s1 - 1) * k, static_cast<float>((s1 - f1) / cell)};
    }
    for (int32_t s = s1; s < s2; ++s) list[count++] = {d * k, s * k, static_cast<float>(1 / cell)};
    if (f2 - s2 > 1e-3) {
      list[count++] = {d * k, s2 * k,
                       static_cast<float>(std::min(std::min(f2 - s2, 1.0), cell) / cell)};
    }
  }
  return count;
}

#define RESIZE_TYPE(name, T, CN)                                                               \
  void resizeArea##name(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh,          \
                        int32_t dw, int32_t ds, T *dst) {                                      \
    area<T, CN>(sh, sw, ss, src, dh, dw, ds, dst);                                             \
  }                                                                                            \
  void resizeAreaDown##name(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh,      \
                            int32_t dw, int32_t ds, T *dst) {                                  \
    if (positive(sh, sw, dh, dw)) areaDown<T, CN>(sh, sw, ss, src, dh, dw, ds, dst);           \
  }                                                                                            \
  void resizeAreaInteger##name(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh,   \
                               int32_t dw, int32_t ds, T *dst) {                               \
    if (positive(sh, sw, dh, dw)) areaInteger<T, CN>(sh, sw, ss, src, dh, dw, ds, dst);        \
  }
#include "resize_types.inc"
#undef RESIZE_TYPE

}  // namespace yew::cv::x86
