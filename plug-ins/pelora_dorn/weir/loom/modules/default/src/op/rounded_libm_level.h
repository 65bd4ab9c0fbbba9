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

// Every function below works on G groups of four lanes at once, step by step across the
// groups, so that their long chains of dependent multiply-adds overlap; a lane's operations
// are the same for any G.

// erf(a) for 0 <= a < 6 (other lanes give any value).
template <int G>
inline void erf_of_magnitude(const __m256d (&a)[G], __m256d (&out)[G]) {
  __m256d t[G], k[G][kErfDegree + 1], near_zero[G];
  int any_near_zero = 0;
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    __m128i i = _mm256_cvttpd_epi32(_mm256_mul_pd(a[g], _mm256_set1_pd(kErfPerUnit)));
    i = _mm_max_epi32(_mm_min_epi32(i, _mm_set1_epi32(kErfPieces - 1)), _mm_set1_epi32(1));
    const __m256d middle = _mm256_mul_pd(
        _mm256_add_pd(_mm256_cvtepi32_pd(i), _mm256_set1_pd(0.5)), _mm256_set1_pd(1.0 / kErfPerUnit));
    t[g] = _mm256_sub_pd(a[g], middle);
    // Each lane's row by plain loads, four coefficients at a time turned into four vectors of
    // one coefficient: a gather is slower here than the loads it stands for.
    const double *c[4] = {kErfTable[_mm_extract_epi32(i, 0)], kErfTable[_mm_extract_epi32(i, 1)],
                          kErfTable[_mm_extract_epi32(i, 2)], kErfTable[_mm_extract_epi32(i, 3)]};
    static_assert(kErfDegree == 8, "two blocks of four coefficients and the last one");
#pragma GCC unroll 2
    for (int b = 0; b < 8; b += 4) {
      const __m256d r0 = _mm256_loadu_pd(c[0] + b), r1 = _mm256_loadu_pd(c[1] + b),
                    r2 = _mm256_loadu_pd(c[2] + b), r3 = _mm256_loadu_pd(c[3] + b);
      const __m256d l01 = _mm256_unpacklo_pd(r0, r1), h01 = _mm256_unpackhi_pd(r0, r1),
                    l23 = _mm256_unpacklo_pd(r2, r3), h23 = _mm256_unpackhi_pd(r2, r3);
      k[g][b + 0] = _mm256_permute2f128_pd(l01, l23, 0x20);
      k[g][b + 1] = _mm256_permute2f128_pd(h01, h23, 0x20);
      k[g][b + 2] = _mm256_permute2f128_pd(l01, l23, 0x31);
      k[g][b + 3] = _mm256_permute2f128_pd(h01, h23, 0x31);
    }
    k[g][8] = _mm256_set_pd(c[3][8], c[2][8], c[1][8], c[0][8]);
    near_zero[g] = _mm256_cmp_pd(a[g], _mm256_set1_pd(1.0 / kErfPerUnit), _CMP_LT_OQ);
    any_near_zero |= _mm256_movemask_pd(near_zero[g]);
  }
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) out[g] = k[g][kErfDegree];
#pragma GCC unroll 8
  for (int d = kErfDegree - 1; d >= 0; --d)
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) out[g] = _mm256_fmadd_pd(out[g], t[g], k[g][d]);
  if (!any_near_zero) return;
  // The series near 0, only where some lane needs it.
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    const __m256d s = _mm256_mul_pd(a[g], a[g]);
    __m256d q = _mm256_set1_pd(kErfSeries[kErfTerms - 1]);
#pragma GCC unroll 8
    for (int d = kErfTerms - 2; d >= 0; --d)
      q = _mm256_fmadd_pd(q, s, _mm256_set1_pd(kErfSeries[d]));
    q = _mm256_mul_pd(q, a[g]);
    out[g] = _mm256_blendv_pd(out[g], q, near_zero[g]);
  }
}

// exp(d) for -110 <= d <= 0: d = k ln2 + r, |r| <= ln2 / 2, exp(r) from its Taylor series of
// degree 13. d - k * ln2_high is exact (both are multiples of 2^-32 below 2^8).
template <int G>
inline void exp_of_nonpositive(const __m256d (&d)[G], __m256d (&out)[G]) {
  static const double kInverseFactorials[14] = {
      1.0,           1.0,            1.0 / 2,         1.0 / 6,          1.0 / 24,
      1.0 / 120,     1.0 / 720,      1.0 / 5040,      1.0 / 40320,      1.0 / 362880,
      1.0 / 3628800, 1.0 / 39916800, 1.0 / 479001600, 1.0 / 6227020800.0};
  __m256d k[G], r[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    k[g] = _mm256_round_pd(_mm256_mul_pd(d[g], _mm256_set1_pd(0x1.71547652b82fep0)),
                           _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    r[g] = _mm256_sub_pd(_mm256_sub_pd(d[g], _mm256_mul_pd(k[g], _mm256_set1_pd(0x1.62e42fee00000p-1))),
                         _mm256_mul_pd(k[g], _mm256_set1_pd(0x1.a39ef35793c76p-33)));
    out[g] = _mm256_set1_pd(kInverseFactorials[13]);
  }
#pragma GCC unroll 16
  for (int n = 12; n >= 0; --n)
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g)
      out[g] = _mm256_fmadd_pd(out[g], r[g], _mm256_set1_pd(kInverseFactorials[n]));
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    const __m256i e = _mm256_slli_epi64(
        _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(k[g])), _mm256_set1_epi64x(1023)),
        52);
    out[g] = _mm256_mul_pd(out[g], _mm256_castsi256_pd(e));
  }
}

// The function's argument ranges and its answers outside the polynomial's range.
struct erf_f {
  // The library answers +-1 from 6 on; NaN is in neither range, so never settled.
  static __m128 outside(__m128 v) { return _mm_cmpge_ps(magnitude(v), _mm_set1_ps(6.0f)); }
  static __m128 inside(__m128 v) { return _mm_cmplt_ps(magnitude(v), _mm_set1_ps(6.0f)); }
  static __m128 argument(__m128 v) { return magnitude(v); }
  template <int G>
  static void polynomial(const __m256d (&a)[G], __m256d (&c)[G]) { erf_of_magnitude<G>(a, c); }
  // erf is odd in the library too: every branch works on |x| and sets the sign.
  static __m128 result(__m128 v, __m128 f, __m128 outside) {
    return _mm_or_ps(_mm_blendv_ps(f, _mm_set1_ps(1.0f), outside), _mm_and_ps(v, _mm_set1_ps(-0.0f)));
  }
  static __m128 magnitude(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }
};

struct exp_f {
  // Below -110, exp is under 2^-158, less than half the least float.
  static __m128 outside(__m128 v) { return _mm_cmplt_ps(v, _mm_set1_ps(-110.0f)); }
  static __m128 inside(__m128 v) {
    return _mm_and_ps(_mm_cmpge_ps(v, _mm_set1_ps(-110.0f)), _mm_cmple_ps(v, _mm_setzero_ps()));
  }
  static __m128 argument(__m128 v) { return v; }
  template <int G>
  static void polynomial(const __m256d (&d)[G], __m256d (&c)[G]) { exp_of_nonpositive<G>(d, c); }
  static __m128 result(__m128, __m128 f, __m128 outside) { return _mm_andnot_ps(outside, f); }
};

// The float results of G groups of x and which lanes are settled.
template <class F, int G>
inline void lanes(const float *x, __m128 (&r)[G], __m128 (&done)[G]) {
  __m256d a[G], c[G];
  __m128 v[G], outside[G], inside[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    v[g] = _mm_loadu_ps(x + 4 * g);
    outside[g] = F::outside(v[g]);
    inside[g] = F::inside(v[g]);
    a[g] = _mm256_cvtps_pd(_mm_and_ps(F::argument(v[g]), inside[g]));
  }
  F::template polynomial<G>(a, c);
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    const __m128 f = _mm256_cvtpd_ps(c[g]);
    done[g] = _mm_or_ps(outside[g], _mm_and_ps(inside[g], settled(c[g], f)));
    r[g] = F::result(v[g], f, outside[g]);
  }
}

// y = f(x), G groups of four lanes at a time, then one group, then lane by lane; the
// unsettled lanes from the library.
template <int G, void (*LanesG)(const float *, __m128 (&)[G], __m128 (&)[G]),
          void (*Lanes1)(const float *, __m128 (&)[1], __m128 (&)[1]), typename Library>
void by_groups(const float *x, float *y, uint64_t n, Library library) {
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
  for (; i + 4 * G <= n; i += 4 * G) {
    __m128 r[G], done[G];
    LanesG(x + i, r, done);
    // Every group is read before any is written: y may be x.
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) finish(i + 4 * g, r[g], done[g]);
  }
  for (; i + 4 <= n; i += 4) {
    __m128 r[1], done[1];
    Lanes1(x + i, r, done);
    finish(i, r[0], done[0]);
  }
  for (; i < n; ++i) y[i] = library(x[i]);
}

// Two groups for erf (its coefficient rows fill the registers), four for exp.
void erf_array(const float *x, float *y, uint64_t n) {
  by_groups<2, lanes<erf_f, 2>, lanes<erf_f, 1>>(x, y, n,
                                        [](float v) { return float(std::erf(double(v))); });
}

void exp_array(const float *x, float *y, uint64_t n) {
  by_groups<4, lanes<exp_f, 4>, lanes<exp_f, 1>>(x, y, n,
                                        [](float v) { return float(std::exp(double(v))); });
}

}  // namespace

#define ROUNDED_LIBM_LEVEL(name, level) \
  PELORA_AT_##name(const rounded_libm_set_t rounded_libm_##name = {#name, yew_x86::Level::level, \
                                                                  erf_array, exp_array};)
#include "op/rounded_libm_levels.inc"
#undef ROUNDED_LIBM_LEVEL
