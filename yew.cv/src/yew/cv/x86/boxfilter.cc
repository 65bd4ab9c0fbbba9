// Box filter: the source extended into a private buffer, sliding window sums along each row,
// then running column sums over those rows (eight 8-bit outputs per SSE2 step). 8-bit windows
// whose sums fit 16 bits stream instead: column sums first, a row at a time.
#include <emmintrin.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "filter.h"
#include "filter_rows.h"
#include "filter_scratch.h"

namespace yew::cv::x86 {

// The first window per channel, then each sum from the one a pixel to the left, walking the
// row's elements in order (the channels interleaved, as stored).
void boxRowSumU8(const uint8_t *src, int32_t width, int32_t cn, int32_t kw, int32_t *sums) {
  for (int32_t c = 0; c < cn; ++c) {
    int32_t s = 0;
    for (int32_t i = 0; i < kw; ++i) s += src[i * cn + c];
    sums[c] = s;
  }
  const int32_t n = width * cn, reach = kw * cn;
  for (int32_t j = cn; j < n; ++j) sums[j] = sums[j - cn] + (src[j - cn + reach] - src[j - cn]);
}

void boxRowSumF32(const float *src, int32_t width, int32_t cn, int32_t kw, float *sums) {
  for (int32_t c = 0; c < cn; ++c) {
    float s = 0.f;
    for (int32_t i = 0; i < kw; ++i) s += src[i * cn + c];
    sums[c] = s;
  }
  const int32_t n = width * cn, reach = kw * cn;
  for (int32_t j = cn; j < n; ++j) {
    const float d = src[j - cn + reach] - src[j - cn];
    sums[j] = sums[j - cn] + d;
  }
}

uint8_t saturateRoundU8(float v) { return impl::roundSaturateU8(v); }

namespace {
inline uint8_t saturateU8(int32_t v) { return static_cast<uint8_t>(std::min(std::max(v, 0), 255)); }
}  // namespace

void ColumnSumFilter::run(const int32_t *const *rows, int32_t height, int32_t width,
                          int32_t dstride, uint8_t *dst) {
  if (sums.size() != size_t(width)) {
    sums.assign(size_t(width), 0);
    accumulated = 0;
  }
  int32_t *sum = sums.data();
  if (accumulated == 0) {
    std::fill(sums.begin(), sums.end(), 0);
    for (int32_t r = 0; r + 1 < kh; ++r) {
      for (int32_t i = 0; i < width; ++i) sum[i] += rows[r][i];
    }
    accumulated = kh - 1;
  }
  const bool scaled = scale != 1.0f;
  const __m128 vscale = _mm_set1_ps(scale);
  for (int32_t y = 0; y < height; ++y) {
    const int32_t *add = rows[y + kh - 1], *sub = rows[y];
    uint8_t *d = dst + int64_t{y} * dstride;
    int32_t i = 0;
    for (; i + 8 <= width; i += 8) {
      __m128i s0 = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(sum + i)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(add + i)));
      __m128i s1 = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(sum + i + 4)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(add + i + 4)));
      __m128i o0 = s0, o1 = s1;
      if (scaled) {
        o0 = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(s0), vscale));
        o1 = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(s1), vscale));
      }
      const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(o0, o1), _mm_setzero_si128());
      _mm_storel_epi64(reinterpret_cast<__m128i *>(d + i), packed);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(sum + i),
                       _mm_sub_epi32(s0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(sub + i))));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(sum + i + 4),
                       _mm_sub_epi32(s1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(sub + i + 4))));
    }
    for (; i < width; ++i) {
      const int32_t s = sum[i] + add[i];
      d[i] = scaled ? impl::roundSaturateU8(float(s) * scale) : saturateU8(s);
      sum[i] = s - sub[i];
    }
  }
}

namespace {

inline float boxScale(bool normalize, int32_t kw, int32_t kh) {
  return normalize ? static_cast<float>(1.0 / (double(kw) * double(kh))) : 1.0f;
}

// Windows of at most 257 elements, whose sums fit 16 bits: running sums down each column of
// the source (border rows through the same row mapping), the margins from the column table,
// then kw column sums along the row. The window sums are the same exact integers, scaled and
// rounded as the column pass does; only a few rows are ever touched at once.
constexpr int32_t kStreamBoxMost = 257;

inline __m128i loadU(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }

// v += add - sub, widened to 16 bits.
void columnSumsStep(uint16_t *v, const uint8_t *add, const uint8_t *sub, size_t row) {
  const __m128i zero = _mm_setzero_si128();
  size_t j = 0;
  for (; j + 16 <= row; j += 16) {
    const __m128i a = loadU(add + j), b = sub ? loadU(sub + j) : zero;
    const __m128i lo = _mm_sub_epi16(_mm_add_epi16(loadU(v + j), _mm_unpacklo_epi8(a, zero)),
                                     _mm_unpacklo_epi8(b, zero));
    const __m128i hi = _mm_sub_epi16(_mm_add_epi16(loadU(v + j + 8), _mm_unpackhi_epi8(a, zero)),
                                     _mm_unpackhi_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(v + j), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(v + j + 8), hi);
  }
  for (; j < row; ++j) v[j] = uint16_t(v[j] + add[j] - (sub ? sub[j] : 0));
}

// Wider windows: sums of four column sums formed once per row (quads[j] covers elements j to
// j + 3 step), then kw / 4 of them plus the rest.
void quadSums(const uint16_t *col, size_t n, int32_t step, uint16_t *quads) {
  for (size_t j = 0; j < n; j += 8) {
    const __m128i a = _mm_add_epi16(loadU(col + j), loadU(col + j + step));
    const __m128i b = _mm_add_epi16(loadU(col + j + 2 * step), loadU(col + j + 3 * step));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(quads + j), _mm_add_epi16(a, b));
  }
}

// From this width on the sums of four cost less than adding the column sums one by one.
constexpr int32_t kQuadsFrom = 8;

// The window sums of eight elements. KW > 0 fixes the width at compile time (the loops
// unroll); four partial sums keep the additions from waiting on one another (any order: exact).
template <int KW>
inline __m128i windowSums(const uint16_t *col, const uint16_t *quads, size_t j, int32_t step,
                          int32_t kw_runtime) {
  const int32_t kw = KW > 0 ? KW : kw_runtime;
  const int32_t whole = kw >= kQuadsFrom ? kw / 4 : 0;
  __m128i s[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                  _mm_setzero_si128()};
#pragma GCC unroll 16
  for (int32_t q = 0; q < whole; ++q) {
    s[q & 3] = _mm_add_epi16(s[q & 3], loadU(quads + j + size_t(4 * q) * step));
  }
#pragma GCC unroll 16
  for (int32_t i = 4 * whole; i < kw; ++i) {
    s[i & 3] = _mm_add_epi16(s[i & 3], loadU(col + j + size_t(i) * step));
  }
  return _mm_add_epi16(_mm_add_epi16(s[0], s[1]), _mm_add_epi16(s[2], s[3]));
}

// Window sums scaled, or saturated, to 16-bit values.
inline __m128i boxOutputs(__m128i s, bool scaled, __m128 scale) {
  if (!scaled) return _mm_sub_epi16(s, _mm_subs_epu16(s, _mm_set1_epi16(255)));
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(s, zero)), scale));
  const __m128i hi = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(s, zero)), scale));
  return _mm_packs_epi32(lo, hi);
}

template <int CN, int KW>
bool boxStreamU8(int32_t h, int32_t w, int32_t ss, const uint8_t *src, int32_t kw, int32_t kh,
                 float scale, int32_t ds, uint8_t *dst, int32_t mode) {
  const impl::ExtendedRows<uint8_t> ext(h, w, CN, ss, src, kw / 2, kh / 2, mode);
  const size_t row = size_t(w) * CN, erow = size_t(w + 2 * (kw / 2)) * CN;
  // The extended column sums, with room for the last step's reads past the row, and their
  // sums of four.
  const size_t erow16 = (erow + 15) & ~size_t{15}, cstride = erow16 + 32;
  const bool quads = kw >= kQuadsFrom;
  impl::Scratch<uint16_t> cols(cstride * (quads ? 2 : 1));
  if (!ext.ok() || !cols) return false;
  memset(cols.get(), 0, cstride * (quads ? 2 : 1) * sizeof(uint16_t));
  uint16_t *v = cols.get() + size_t(kw / 2) * CN, *quad = cols.get() + cstride;
  for (int32_t e = 0; e < kh; ++e) columnSumsStep(v, ext.source(e), nullptr, row);
  const bool scaled = scale != 1.0f;
  const __m128 vscale = _mm_set1_ps(scale);
  const uint16_t *c = cols.get();
  auto eight = [&](size_t j) {
    const __m128i s = windowSums<KW>(c, quad, j, CN, kw);
    return boxOutputs(s, scaled, vscale);
  };
  for (int32_t y = 0; y < h; ++y) {
    if (y > 0) columnSumsStep(v, ext.source(y + kh - 1), ext.source(y - 1), row);
    ext.fillMargins(cols.get());
    if (quads) quadSums(c, erow16, CN, quad);
    impl::writeRow<16>(dst + int64_t{y} * ds, row, [&](uint8_t *p, size_t j) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(eight(j), eight(j + 8)));
    });
  }
  return true;
}

template <int CN>
bool boxFilterU8(int32_t h, int32_t w, int32_t ss, const uint8_t *src, int32_t kw, int32_t kh,
                 bool normalize, int32_t ds, uint8_t *dst, int32_t mode) {
  const PadKernel<uint8_t> pad = padKernelU8(CN, mode);
  if (!pad) return true;
  if (int64_t{kw} * kh <= kStreamBoxMost && !impl::overlaps(src, ss, dst, ds, h, size_t(w) * CN, 1)) {
    const float scale = boxScale(normalize, kw, kh);
    switch (kw) {
      case 3: return boxStreamU8<CN, 3>(h, w, ss, src, kw, kh, scale, ds, dst, mode);
      case 5: return boxStreamU8<CN, 5>(h, w, ss, src, kw, kh, scale, ds, dst, mode);
      case 7: return boxStreamU8<CN, 7>(h, w, ss, src, kw, kh, scale, ds, dst, mode);
      case 15: return boxStreamU8<CN, 15>(h, w, ss, src, kw, kh, scale, ds, dst, mode);
      default: return boxStreamU8<CN, 0>(h, w, ss, src, kw, kh, scale, ds, dst, mode);
    }
  }
  const int32_t eh = h + 2 * (kh / 2), ew = w + 2 * (kw / 2);
  const size_t erow = size_t(ew) * CN, srow = size_t(w) * CN;
  // The extended image, then the row sums (int32, so the byte part is rounded up to 4).
  const size_t ebytes = (size_t(eh) * erow + 3) & ~size_t{3};
  impl::Scratch<uint8_t> block(ebytes + size_t(eh) * srow * sizeof(int32_t));
  impl::Scratch<const int32_t *> rows{size_t(eh)};
  if (!block || !rows) return false;
  uint8_t *ext = block.get();
  if (!pad(h, w, ss, src, eh, ew, int32_t(erow), ext, 0)) return false;
  int32_t *sums = reinterpret_cast<int32_t *>(ext + ebytes);
  for (int32_t r = 0; r < eh; ++r) {
    boxRowSumU8(ext + size_t(r) * erow, w, CN, kw, sums + size_t(r) * srow);
    rows[r] = sums + size_t(r) * srow;
  }
  try {
    ColumnSumFilter column(kh, boxScale(normalize, kw, kh));
    column.run(rows.get(), h, int32_t(srow), ds, dst);
  } catch (const std::bad_alloc &) {
    return false;  // the running sums come before the first output row
  }
  return true;
}

template <int CN>
bool boxFilterF32(int32_t h, int32_t w, int32_t ss, const float *src, int32_t kw, int32_t kh,
                  bool normalize, int32_t ds, float *dst, int32_t mode) {
  const PadKernel<float> pad = padKernelF32(CN, mode);
  if (!pad) return true;
  const int32_t eh = h + 2 * (kh / 2), ew = w + 2 * (kw / 2);
  const size_t erow = size_t(ew) * CN, srow = size_t(w) * CN;
  impl::Scratch<float> ext(size_t(eh) * erow);
  impl::Scratch<float> sums(size_t(eh) * srow);
  impl::Scratch<float> run(srow);
  if (!ext || !sums || !run) return false;
  if (!pad(h, w, ss, src, eh, ew, int32_t(erow), ext.get(), 0)) return false;
  for (int32_t r = 0; r < eh; ++r) {
    boxRowSumF32(ext.get() + size_t(r) * erow, w, CN, kw, sums.get() + size_t(r) * srow);
  }
  const float scale = boxScale(normalize, kw, kh);
  float *sum = run.get();
  memset(sum, 0, srow * sizeof(float));
  for (int32_t r = 0; r + 1 < kh; ++r) {
    const float *row = sums.get() + size_t(r) * srow;
    for (size_t i = 0; i < srow; ++i) sum[i] += row[i];
  }
  for (int32_t y = 0; y < h; ++y) {
    const float *add = sums.get() + size_t(y + kh - 1) * srow, *sub = sums.get() + size_t(y) * srow;
    float *d = dst + int64_t{y} * ds;
    for (size_t i = 0; i < srow; ++i) {
      const float s = sum[i] + add[i];
      d[i] = scale != 1.0f ? s * scale : s;
      sum[i] = s - sub[i];
    }
  }
  return true;
}

}  // namespace

#define BOX_ENTRY(CN)                                                                         \
  bool boxFilterU8C##CN(int32_t h, int32_t w, int32_t ss, const uint8_t *src, int32_t kw,     \
                        int32_t kh, bool normalize, int32_t ds, uint8_t *dst, int32_t mode) { \
    return boxFilterU8<CN>(h, w, ss, src, kw, kh, normalize, ds, dst, mode);                  \
  }                                                                                           \
  bool boxFilterF32C##CN(int32_t h, int32_t w, int32_t ss, const float *src, int32_t kw,      \
                         int32_t kh, bool normalize, int32_t ds, float *dst, int32_t mode) {  \
    return boxFilterF32<CN>(h, w, ss, src, kw, kh, normalize, ds, dst, mode);                 \
  }
BOX_ENTRY(1)
BOX_ENTRY(3)
BOX_ENTRY(4)
#undef BOX_ENTRY

}  // namespace yew::cv::x86
