// The AVX variant of the float BGR/BGRA to HSV conversion: 8 pixels at a time with the portable
// formulas in the same order (so the results are bit-identical), the rest of the row one pixel
// at a time.
#include <immintrin.h>

#include "intensity_impl.h"

namespace yew::cv::x86 {
namespace {

template <int CN>
void bgrToHsvF32Avx(int32_t h, int32_t w, int32_t is, const float *in, int32_t os, float *out) {
  const __m256 eps = _mm256_set1_ps(FLT_EPSILON), sixty = _mm256_set1_ps(60.0f);
  const __m256 c120 = _mm256_set1_ps(120.0f), c240 = _mm256_set1_ps(240.0f);
  const __m256 c360 = _mm256_set1_ps(360.0f), hs = _mm256_set1_ps(iimpl::kHueScale360);
  const __m256 absmask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  for (int32_t r = 0; r < h; ++r) {
    const float *p = in + int64_t{r} * is;
    float *o = out + int64_t{r} * os;
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
      alignas(32) float c[3][8], res[3][8];
      for (int j = 0; j < 8; ++j) {
        for (int k = 0; k < 3; ++k) c[k][j] = p[(x + j) * CN + k];
      }
      const __m256 B = _mm256_load_ps(c[0]), G = _mm256_load_ps(c[1]), R = _mm256_load_ps(c[2]);
      const __m256 v = _mm256_max_ps(_mm256_max_ps(B, G), R);
      const __m256 mn = _mm256_min_ps(_mm256_min_ps(B, G), R);
      const __m256 d = _mm256_sub_ps(v, mn);
      const __m256 s = _mm256_div_ps(d, _mm256_add_ps(_mm256_and_ps(v, absmask), eps));
      const __m256 m = _mm256_div_ps(sixty, _mm256_add_ps(d, eps));
      const __m256 atR = _mm256_mul_ps(_mm256_sub_ps(G, B), m);
      const __m256 atG = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(B, R), m), c120);
      const __m256 atB = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(R, G), m), c240);
      __m256 angle = _mm256_blendv_ps(atB, atG, _mm256_cmp_ps(v, G, _CMP_EQ_OQ));
      angle = _mm256_blendv_ps(angle, atR, _mm256_cmp_ps(v, R, _CMP_EQ_OQ));
      const __m256 neg = _mm256_cmp_ps(angle, _mm256_setzero_ps(), _CMP_LT_OQ);
      angle = _mm256_blendv_ps(angle, _mm256_add_ps(angle, c360), neg);
      _mm256_store_ps(res[0], _mm256_mul_ps(hs, angle));
      _mm256_store_ps(res[1], s);
      _mm256_store_ps(res[2], v);
      for (int j = 0; j < 8; ++j) {
        for (int k = 0; k < 3; ++k) o[(x + j) * 3 + k] = res[k][j];
      }
    }
    for (; x < w; ++x) iimpl::hsvPixelF32(p + x * CN, o + x * 3);
  }
  _mm256_zeroupper();
}

}  // namespace

const IntensityVariant kIntensity_avx = {
    kIntensityRow_avx.name,
    kIntensityRow_avx.flag,
    {nullptr, nullptr, nullptr},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    {nullptr, nullptr, nullptr},
    nullptr,
    {bgrToHsvF32Avx<3>, bgrToHsvF32Avx<4>},
    {},
    {},
};

}  // namespace yew::cv::x86
