// Box filter: the source extended into a private buffer, sliding window sums along each row,
// then running column sums over those rows (eight 8-bit outputs per SSE2 step).
#include <emmintrin.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "filter.h"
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

template <int CN>
bool boxFilterU8(int32_t h, int32_t w, int32_t ss, const uint8_t *src, int32_t kw, int32_t kh,
                 bool normalize, int32_t ds, uint8_t *dst, int32_t mode) {
  const PadKernel<uint8_t> pad = padKernelU8(CN, mode);
  if (!pad) return true;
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
