// Four single-precision lanes (SSE, part of plain x86-64) for the reductions whose lane order
// is fixed: BN sums sixteen floats per step, the mean reduction adds its lanes as
// (0 + 2) + (1 + 3).
#ifndef PELORA_DORN_X86_OPERATORS_LANE_SUMS_H
#define PELORA_DORN_X86_OPERATORS_LANE_SUMS_H

#include <emmintrin.h>
#include <stddef.h>

namespace yew_x86 {

struct Vec4 {
  __m128 v;
  static Vec4 zero() { return {_mm_setzero_ps()}; }
  static Vec4 load(const float *p) { return {_mm_loadu_ps(p)}; }
  Vec4 operator+(Vec4 o) const { return {_mm_add_ps(v, o.v)}; }
  Vec4 operator*(Vec4 o) const { return {_mm_mul_ps(v, o.v)}; }
  // (lane 0 + lane 2) + (lane 1 + lane 3)
  float hsum() const {
    const __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));  // (0+2, 1+3, ...)
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
  }
};

// Sum of x[0..n) sixteen at a time into four accumulators, then four at a time, then singly;
// f maps each loaded vector (and each single element) before it is added.
template <class F>
float sum16(const float *x, size_t n, F f) {
  Vec4 a0 = Vec4::zero(), a1 = a0, a2 = a0, a3 = a0;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    a0 = a0 + f(Vec4::load(x + i));
    a1 = a1 + f(Vec4::load(x + i + 4));
    a2 = a2 + f(Vec4::load(x + i + 8));
    a3 = a3 + f(Vec4::load(x + i + 12));
  }
  for (; i + 4 <= n; i += 4) a0 = a0 + f(Vec4::load(x + i));
  float s = ((a0 + a1) + (a2 + a3)).hsum();
  for (; i < n; ++i) s = s + _mm_cvtss_f32(f(Vec4{_mm_set_ss(x[i])}).v);
  return s;
}

}  // namespace yew_x86

#endif
