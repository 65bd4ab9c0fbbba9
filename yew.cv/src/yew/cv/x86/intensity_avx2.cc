// The 256-bit variant of brightness, contrast, the combined adjustment and the weighted add:
// 16 bytes a block widened to two 8-lane float vectors, rounded to even, packed with
// saturation; the row's last bytes one by one (brightness and contrast with the same rounding,
// the weighted add with the portable formula).
#include <immintrin.h>

#include "intensity_impl.h"

namespace yew::cv::x86 {
namespace {

using iimpl::satAway;
using iimpl::satEven;

inline __m256 lowFloats(__m128i b) { return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b)); }
inline __m256 highFloats(__m128i b) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(b, 8)));
}

// Values above 255 (and +inf) are capped before the conversion, which would turn values past
// the int32 range into 0; NaN passes min unchanged (second operand) and converts to 0.
inline __m128i packBytes(__m256 lo, __m256 hi) {
  const __m256 top = _mm256_set1_ps(255.0f);
  const __m256i a = _mm256_cvtps_epi32(_mm256_min_ps(top, lo));
  const __m256i b = _mm256_cvtps_epi32(_mm256_min_ps(top, hi));
  const __m128i wa = _mm_packs_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
  const __m128i wb = _mm_packs_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
  return _mm_packus_epi16(wa, wb);
}

inline __m128i load16(const uint8_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Rows of n bytes (w x channels).
void brightnessAvx2(int32_t h, int32_t n, int32_t stride, uint8_t *data, float factor) {
  const __m256 f = _mm256_set1_ps(factor);
  for (int32_t r = 0; r < h; ++r) {
    uint8_t *row = data + int64_t{r} * stride;
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i b = load16(row + i);
      store16(row + i, packBytes(_mm256_mul_ps(lowFloats(b), f), _mm256_mul_ps(highFloats(b), f)));
    }
    for (; i < n; ++i) row[i] = satEven(row[i] * factor);
  }
  _mm256_zeroupper();
}

template <int CN>
void brightnessRows(int32_t h, int32_t w, int32_t stride, uint8_t *data, float factor) {
  brightnessAvx2(h, w * CN, stride, data, factor);
}

void contrastAvx2(int32_t h, int32_t w, int32_t stride, uint8_t *data, float factor,
                  float mean) {
  const float offset = mean * (1.0f - factor);
  const __m256 f = _mm256_set1_ps(factor), o = _mm256_set1_ps(offset);
  const int32_t n = 3 * w;
  for (int32_t r = 0; r < h; ++r) {
    uint8_t *row = data + int64_t{r} * stride;
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i b = load16(row + i);
      store16(row + i, packBytes(_mm256_fmadd_ps(f, lowFloats(b), o),
                                 _mm256_fmadd_ps(f, highFloats(b), o)));
    }
    iimpl::contrastTail(row, i, n, factor, offset);
  }
  _mm256_zeroupper();
}

template <int CN>
void addWeightedAvx2(int32_t h, int32_t w, int32_t s1, const uint8_t *src1, float alpha,
                     int32_t s2, const uint8_t *src2, float beta, float gamma, int32_t ds,
                     uint8_t *dst) {
  const __m256 a = _mm256_set1_ps(alpha), b = _mm256_set1_ps(beta), g = _mm256_set1_ps(gamma);
  const int32_t n = w * CN;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t *p = src1 + int64_t{r} * s1, *q = src2 + int64_t{r} * s2;
    uint8_t *o = dst + int64_t{r} * ds;
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i x = load16(p + i), y = load16(q + i);
      const __m256 lo = _mm256_fmadd_ps(b, lowFloats(y), _mm256_fmadd_ps(a, lowFloats(x), g));
      const __m256 hi = _mm256_fmadd_ps(b, highFloats(y), _mm256_fmadd_ps(a, highFloats(x), g));
      store16(o + i, packBytes(lo, hi));
    }
    for (; i < n; ++i) o[i] = satAway((p[i] * alpha + q[i] * beta) + gamma);
  }
  _mm256_zeroupper();
}

}  // namespace

const IntensityVariant kIntensity_avx2 = {
    "avx2",
    0x100,
    {brightnessRows<1>, brightnessRows<3>, brightnessRows<4>},
    contrastAvx2,
    {addWeightedAvx2<1>, addWeightedAvx2<3>, addWeightedAvx2<4>},
    iimpl::adjustColor<contrastAvx2>,
    {nullptr, nullptr},
};

}  // namespace yew::cv::x86
