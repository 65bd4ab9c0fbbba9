// Defines the polynomial members of rounded_libm_levels.inc: the template of the family's
// generated per-level sources, which include the level header (simd/level_<set>.h) first. The
// bodies need AVX2 and FMA, so only rows of the fma set exist.
#include <immintrin.h>

#include <cmath>

#include "op/rounded_libm.h"

namespace {

#include "erf_table.inc"

constexpr double kMargin = 0x1p-40;

// Lanes of r = float(c) (c >= 0) that every double within kMargin of c rounds to.
inline __m128 settled(__m256d c, __m128 r) {
  const __m128 hi = _mm256_cvtpd_ps(_mm256_mul_pd(c, _mm256_set1_pd(1.0 + kMargin)));
  const __m128 lo = _mm256_cvtpd_ps(_mm256_mul_pd(c, _mm256_set1_pd(1.0 - kMargin)));
  return _mm_and_ps(_mm_cmpeq_ps(hi, r), _mm_cmpeq_ps(lo, r));
}

// erf(a) for 0 <= a < 6 (other lanes give any value).
inline __m256d erf_of_magnitude(__m256d a) {
  const __m256d s = _mm256_mul_pd(a, a);
  __m256d q = _mm256_set1_pd(kErfSeries[kErfTerms - 1]);
  for (int k = kErfTerms - 2; k >= 0; --k)
    q = _mm256_fmadd_pd(q, s, _mm256_set1_pd(kErfSeries[k]));
  q = _mm256_mul_pd(q, a);
  __m128i i = _mm256_cvttpd_epi32(_mm256_mul_pd(a, _mm256_set1_pd(kErfPerUnit)));
  i = _mm_max_epi32(_mm_min_epi32(i, _mm_set1_epi32(kErfPieces - 1)), _mm_set1_epi32(1));
  const __m256d middle = _mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(i), _mm256_set1_pd(0.5)),
                                       _mm256_set1_pd(1.0 / kErfPerUnit));
  const __m256d t = _mm256_sub_pd(a, middle);
  // Each lane's row by plain loads: a gather is slower here than the loads it stands for.
  const double *c0 = kErfTable[_mm_extract_epi32(i, 0)], *c1 = kErfTable[_mm_extract_epi32(i, 1)],
               *c2 = kErfTable[_mm_extract_epi32(i, 2)], *c3 = kErfTable[_mm_extract_epi32(i, 3)];
  __m256d p = _mm256_set_pd(c3[kErfDegree], c2[kErfDegree], c1[kErfDegree], c0[kErfDegree]);
  for (int k = kErfDegree - 1; k >= 0; --k)
    p = _mm256_fmadd_pd(p, t, _mm256_set_pd(c3[k], c2[k], c1[k], c0[k]));
  const __m256d near_zero = _mm256_cmp_pd(a, _mm256_set1_pd(1.0 / kErfPerUnit), _CMP_LT_OQ);
  return _mm256_blendv_pd(p, q, near_zero);
}

// exp(d) for -110 <= d <= 0: d = k ln2 + r, |r| <= ln2 / 2, exp(r) from its Taylor series of
// degree 13. d - k * ln2_high is exact (both are multiples of 2^-32 below 2^8).
inline __m256d exp_of_nonpositive(__m256d d) {
  const __m256d k = _mm256_round_pd(_mm256_mul_pd(d, _mm256_set1_pd(0x1.71547652b82fep0)),
                                    _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d r =
      _mm256_sub_pd(_mm256_sub_pd(d, _mm256_mul_pd(k, _mm256_set1_pd(0x1.62e42fee00000p-1))),
                    _mm256_mul_pd(k, _mm256_set1_pd(0x1.a39ef35793c76p-33)));
  static const double kInverseFactorials[14] = {
      1.0,           1.0,            1.0 / 2,         1.0 / 6,          1.0 / 24,
      1.0 / 120,     1.0 / 720,      1.0 / 5040,      1.0 / 40320,      1.0 / 362880,
      1.0 / 3628800, 1.0 / 39916800, 1.0 / 479001600, 1.0 / 6227020800.0};
  __m256d p = _mm256_set1_pd(kInverseFactorials[13]);
  for (int n = 12; n >= 0; --n) p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kInverseFactorials[n]));
  const __m256i e = _mm256_slli_epi64(
      _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(k)), _mm256_set1_epi64x(1023)),
      52);
  return _mm256_mul_pd(p, _mm256_castsi256_pd(e));
}

// y = f(x), four lanes at a time (two groups in flight), the unsettled ones from the library.
template <typename Lanes, typename Library>
void four_at_a_time(const float *x, float *y, uint64_t n, Lanes lanes, Library library) {
  auto finish = [&](uint64_t i, __m128 r, __m128 done) {
    const int settled_lanes = _mm_movemask_ps(done);
    if (settled_lanes == 0xF) {
      _mm_storeu_ps(y + i, r);
      return;
    }
    float out[4];
    _mm_storeu_ps(out, r);
    for (int j = 0; j < 4; ++j)
      if (!(settled_lanes >> j & 1)) out[j] = library(x[i + j]);
    _mm_storeu_ps(y + i, _mm_loadu_ps(out));
  };
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128 done0, done1;
    const __m128 r0 = lanes(_mm_loadu_ps(x + i), &done0);
    const __m128 r1 = lanes(_mm_loadu_ps(x + i + 4), &done1);
    finish(i, r0, done0);
    finish(i + 4, r1, done1);
  }
  for (; i + 4 <= n; i += 4) {
    __m128 done;
    const __m128 r = lanes(_mm_loadu_ps(x + i), &done);
    finish(i, r, done);
  }
  for (; i < n; ++i) y[i] = library(x[i]);
}

void erf_array(const float *x, float *y, uint64_t n) {
  four_at_a_time(
      x, y, n,
      [](__m128 v, __m128 *done) {
        const __m128 sign = _mm_and_ps(v, _mm_set1_ps(-0.0f));
        const __m128 af = _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
        // The library answers +-1 from 6 on; NaN is never settled.
        const __m128 big = _mm_cmpge_ps(af, _mm_set1_ps(6.0f));
        const __m128 inside = _mm_cmplt_ps(af, _mm_set1_ps(6.0f));
        const __m256d c = erf_of_magnitude(_mm256_cvtps_pd(_mm_and_ps(af, inside)));
        __m128 r = _mm256_cvtpd_ps(c);
        *done = _mm_or_ps(big, _mm_and_ps(inside, settled(c, r)));
        r = _mm_blendv_ps(r, _mm_set1_ps(1.0f), big);
        // erf is odd in the library too: every branch works on |x| and sets the sign.
        return _mm_or_ps(r, sign);
      },
      [](float v) { return float(std::erf(double(v))); });
}

void exp_array(const float *x, float *y, uint64_t n) {
  four_at_a_time(
      x, y, n,
      [](__m128 v, __m128 *done) {
        // Below -110, exp is under 2^-158, less than half the least float.
        const __m128 zero = _mm_cmplt_ps(v, _mm_set1_ps(-110.0f));
        const __m128 inside = _mm_and_ps(_mm_cmpge_ps(v, _mm_set1_ps(-110.0f)),
                                         _mm_cmple_ps(v, _mm_setzero_ps()));
        const __m256d c = exp_of_nonpositive(_mm256_cvtps_pd(_mm_and_ps(v, inside)));
        const __m128 r = _mm256_cvtpd_ps(c);
        *done = _mm_or_ps(zero, _mm_and_ps(inside, settled(c, r)));
        return _mm_andnot_ps(zero, r);
      },
      [](float v) { return float(std::exp(double(v))); });
}

}  // namespace

#define ROUNDED_LIBM_LEVEL(name, level) \
  PELORA_AT_##name(const rounded_libm_set_t rounded_libm_##name = {#name, yew_x86::Level::level, \
                                                                  erf_array, exp_array};)
#include "op/rounded_libm_levels.inc"
#undef ROUNDED_LIBM_LEVEL
