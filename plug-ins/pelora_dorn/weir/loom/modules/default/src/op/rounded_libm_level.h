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

// The piece of each of n values' magnitudes (0 <= a < 4; any piece elsewhere), found in a
// pass of its own: the polynomial's pass then starts its row loads from memory instead of
// at the end of this chain.
inline void erf_pieces(const float *x, uint64_t n, int32_t *piece) {
  for (uint64_t i = 0; i + 4 <= n; i += 4) {
    const __m128 m = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_loadu_ps(x + i));
    const __m128 in = _mm_cmplt_ps(m, _mm_set1_ps(4.0f));
    __m128i k = _mm_cvttps_epi32(_mm_mul_ps(_mm_and_ps(m, in), _mm_set1_ps(kErfPerUnit)));
    k = _mm_max_epi32(_mm_min_epi32(k, _mm_set1_epi32(kErfPieces - 1)), _mm_set1_epi32(1));
    _mm_store_si128(reinterpret_cast<__m128i *>(piece + i), k);
  }
}

// erf(a) for 0 <= a < 4 (other lanes give any value); piece[4 g + j] is lane j's piece.
template <int G>
inline void erf_of_magnitude(const int32_t *piece, const __m256d (&a)[G], __m256d (&out)[G]) {
  static_assert(kErfDegree == 5 && kErfRow == 8, "one aligned block of four coefficients, then two");
  __m256d t[G], k[G][kErfDegree + 1], near_zero[G];
  int any_near_zero = 0;
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    const int32_t *p = piece + 4 * g;
    const __m128i i = _mm_load_si128(reinterpret_cast<const __m128i *>(p));
    const __m256d middle = _mm256_mul_pd(
        _mm256_add_pd(_mm256_cvtepi32_pd(i), _mm256_set1_pd(0.5)), _mm256_set1_pd(1.0 / kErfPerUnit));
    t[g] = _mm256_sub_pd(a[g], middle);
    // Each lane's row (one cache line) by plain loads, turned into one vector per coefficient:
    // a gather is slower here than the loads it stands for.
    const double *c[4] = {kErfTable[p[0]], kErfTable[p[1]], kErfTable[p[2]], kErfTable[p[3]]};
    const __m256d r0 = _mm256_load_pd(c[0]), r1 = _mm256_load_pd(c[1]), r2 = _mm256_load_pd(c[2]),
                  r3 = _mm256_load_pd(c[3]);
    const __m256d l01 = _mm256_unpacklo_pd(r0, r1), h01 = _mm256_unpackhi_pd(r0, r1),
                  l23 = _mm256_unpacklo_pd(r2, r3), h23 = _mm256_unpackhi_pd(r2, r3);
    k[g][0] = _mm256_permute2f128_pd(l01, l23, 0x20);
    k[g][1] = _mm256_permute2f128_pd(h01, h23, 0x20);
    k[g][2] = _mm256_permute2f128_pd(l01, l23, 0x31);
    k[g][3] = _mm256_permute2f128_pd(h01, h23, 0x31);
    // Coefficients 4 and 5: lanes 0 and 2 in one vector, 1 and 3 in the other.
    const __m256d e02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(c[0] + 4)),
                                             _mm_load_pd(c[2] + 4), 1);
    const __m256d e13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(c[1] + 4)),
                                             _mm_load_pd(c[3] + 4), 1);
    k[g][4] = _mm256_unpacklo_pd(e02, e13);
    k[g][5] = _mm256_unpackhi_pd(e02, e13);
    near_zero[g] = _mm256_cmp_pd(a[g], _mm256_set1_pd(1.0 / kErfPerUnit), _CMP_LT_OQ);
    any_near_zero |= _mm256_movemask_pd(near_zero[g]);
  }
  // Pairs of terms first, then t^2 (Estrin's scheme): three multiply-adds deep, not five.
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    const __m256d t2 = _mm256_mul_pd(t[g], t[g]);
    const __m256d p01 = _mm256_fmadd_pd(k[g][1], t[g], k[g][0]);
    const __m256d p23 = _mm256_fmadd_pd(k[g][3], t[g], k[g][2]);
    const __m256d p45 = _mm256_fmadd_pd(k[g][5], t[g], k[g][4]);
    out[g] = _mm256_fmadd_pd(_mm256_fmadd_pd(p45, t2, p23), t2, p01);
  }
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

// 2^(j/32), j < 32, rounded once.
alignas(64) constexpr double kExp2Steps[32] = {
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0,
    0x1.172b83c7d517bp+0, 0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0,
    0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0, 0x1.3dea64c123422p+0, 0x1.44e086061892dp+0,
    0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0, 0x1.6247eb03a5585p+0,
    0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0,
    0x1.ae89f995ad3adp+0, 0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0,
    0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0, 0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0,
};

// exp(d) for -110 <= d <= 0: d = (32 m + j) ln2 / 32 + r, |r| <= ln2 / 64, exp(d) =
// 2^m 2^(j/32) exp(r), exp(r) from its Taylor series of degree 5 (within 2^-48 of it).
// d - k * ln2_high / 32 is exact (k has at most 13 bits, ln2_high 33).
template <int G>
inline void exp_of_nonpositive(const __m256d (&d)[G], __m256d (&out)[G]) {
  static const double kInverseFactorials[6] = {1.0, 1.0, 1.0 / 2, 1.0 / 6, 1.0 / 24, 1.0 / 120};
  __m256d r[G], scale[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    const __m256d k = _mm256_round_pd(_mm256_mul_pd(d[g], _mm256_set1_pd(0x1.71547652b82fep5)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    r[g] = _mm256_sub_pd(_mm256_sub_pd(d[g], _mm256_mul_pd(k, _mm256_set1_pd(0x1.62e42fee00000p-6))),
                         _mm256_mul_pd(k, _mm256_set1_pd(0x1.a39ef35793c76p-38)));
    const __m128i ki = _mm256_cvtpd_epi32(k);
    const __m128i j = _mm_and_si128(ki, _mm_set1_epi32(31));
    const __m256d t = _mm256_set_pd(kExp2Steps[_mm_extract_epi32(j, 3)], kExp2Steps[_mm_extract_epi32(j, 2)],
                                    kExp2Steps[_mm_extract_epi32(j, 1)], kExp2Steps[_mm_extract_epi32(j, 0)]);
    const __m256i e = _mm256_slli_epi64(
        _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm_srai_epi32(ki, 5)), _mm256_set1_epi64x(1023)), 52);
    scale[g] = _mm256_mul_pd(t, _mm256_castsi256_pd(e));
  }
  // Pairs of terms first, then r^2 (Estrin's scheme), as for erf.
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    const __m256d r2 = _mm256_mul_pd(r[g], r[g]);
    const __m256d p01 = _mm256_add_pd(r[g], _mm256_set1_pd(1.0));
    const __m256d p23 = _mm256_fmadd_pd(_mm256_set1_pd(kInverseFactorials[3]), r[g],
                                        _mm256_set1_pd(kInverseFactorials[2]));
    const __m256d p45 = _mm256_fmadd_pd(_mm256_set1_pd(kInverseFactorials[5]), r[g],
                                        _mm256_set1_pd(kInverseFactorials[4]));
    out[g] = _mm256_mul_pd(_mm256_fmadd_pd(_mm256_fmadd_pd(p45, r2, p23), r2, p01), scale[g]);
  }
}

// The function's argument ranges and its answers outside the polynomial's range.
struct erf_f {
  // From 4 on the library's erf lies within 2^-26 of 1 and rounds to +-1; NaN is in neither
  // range, so never settled.
  static __m128 outside(__m128 v) { return _mm_cmpge_ps(magnitude(v), _mm_set1_ps(4.0f)); }
  static __m128 inside(__m128 v) { return _mm_cmplt_ps(magnitude(v), _mm_set1_ps(4.0f)); }
  static __m128 argument(__m128 v) { return magnitude(v); }
  template <int G>
  static void polynomial(const int32_t *piece, const __m256d (&a)[G], __m256d (&c)[G]) {
    erf_of_magnitude<G>(piece, a, c);
  }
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
  static void polynomial(const int32_t *, const __m256d (&d)[G], __m256d (&c)[G]) {
    exp_of_nonpositive<G>(d, c);
  }
  static __m128 result(__m128, __m128 f, __m128 outside) { return _mm_andnot_ps(outside, f); }
};

// The float results of G groups of x and which lanes are settled.
template <class F, int G>
inline void lanes(const float *x, const int32_t *piece, __m128 (&r)[G], __m128 (&done)[G]) {
  __m256d a[G], c[G];
  __m128 v[G], outside[G], inside[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    v[g] = _mm_loadu_ps(x + 4 * g);
    outside[g] = F::outside(v[g]);
    inside[g] = F::inside(v[g]);
    a[g] = _mm256_cvtps_pd(_mm_and_ps(F::argument(v[g]), inside[g]));
  }
  F::template polynomial<G>(piece, a, c);
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    const __m128 f = _mm256_cvtpd_ps(c[g]);
    done[g] = _mm_or_ps(outside[g], _mm_and_ps(inside[g], settled(c[g], f)));
    r[g] = F::result(v[g], f, outside[g]);
  }
}

// G groups of four lanes of y = f(x), the unsettled lanes from the library. Kept out of line
// for the rare blocks that need the library: the hot loop then holds nothing across a call.
template <int G, void (*Lanes)(const float *, const int32_t *, __m128 (&)[G], __m128 (&)[G]),
          typename Library>
__attribute__((noinline, cold)) void groups_with_library(const float *x, const int32_t *piece,
                                                         float *y, Library library) {
  __m128 r[G], done[G];
  Lanes(x, piece, r, done);
  float out[4 * G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    _mm_storeu_ps(out + 4 * g, r[g]);
    const int settled_lanes = _mm_movemask_ps(done[g]);
    for (int j = 0; j < 4; ++j)
      if (!(settled_lanes >> j & 1)) out[4 * g + j] = library(x[4 * g + j]);
  }
  // Every lane is read before any is written: y may be x.
  for (int j = 0; j < 4 * G; ++j) y[j] = out[j];
}

// y = f(x), G groups of four lanes at a time, then one group, then lane by lane; the
// unsettled lanes from the library. piece (erf's, or NULL) runs along x.
template <int G, void (*LanesG)(const float *, const int32_t *, __m128 (&)[G], __m128 (&)[G]),
          void (*Lanes1)(const float *, const int32_t *, __m128 (&)[1], __m128 (&)[1]),
          typename Library>
void by_groups(const float *x, const int32_t *piece, float *y, uint64_t n, Library library) {
  uint64_t i = 0;
  for (; i + 4 * G <= n; i += 4 * G) {
    __m128 r[G], done[G];
    const int32_t *p = piece ? piece + i : nullptr;
    LanesG(x + i, p, r, done);
    __m128 all = done[0];
#pragma GCC unroll 4
    for (int g = 1; g < G; ++g) all = _mm_and_ps(all, done[g]);
    if (__builtin_expect(_mm_movemask_ps(all) != 0xF, 0)) {
      groups_with_library<G, LanesG>(x + i, p, y + i, library);
      continue;
    }
    // Every group is read before any is written: y may be x.
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) _mm_storeu_ps(y + i + 4 * g, r[g]);
  }
  for (; i + 4 <= n; i += 4) {
    __m128 r[1], done[1];
    const int32_t *p = piece ? piece + i : nullptr;
    Lanes1(x + i, p, r, done);
    if (_mm_movemask_ps(done[0]) != 0xF)
      groups_with_library<1, Lanes1>(x + i, p, y + i, library);
    else
      _mm_storeu_ps(y + i, r[0]);
  }
  for (; i < n; ++i) y[i] = library(x[i]);
}

// Four groups at a time, so that their chains overlap; erf in chunks, each with its pieces
// found first.
void erf_array(const float *x, float *y, uint64_t n) {
  constexpr uint64_t kChunk = 512;
  alignas(16) int32_t piece[kChunk];
  for (uint64_t c = 0; c < n; c += kChunk) {
    const uint64_t len = n - c < kChunk ? n - c : kChunk;
    erf_pieces(x + c, len, piece);
    by_groups<4, lanes<erf_f, 4>, lanes<erf_f, 1>>(
        x + c, piece, y + c, len, [](float v) { return float(std::erf(double(v))); });
  }
}

void exp_array(const float *x, float *y, uint64_t n) {
  by_groups<4, lanes<exp_f, 4>, lanes<exp_f, 1>>(x, nullptr, y, n,
                                        [](float v) { return float(std::exp(double(v))); });
}

}  // namespace

#define ROUNDED_LIBM_LEVEL(name, level) \
  PELORA_AT_##name(const rounded_libm_set_t rounded_libm_##name = {#name, yew_x86::Level::level, \
                                                                  erf_array, exp_array};)
#include "op/rounded_libm_levels.inc"
#undef ROUNDED_LIBM_LEVEL
