// Combination of several equally long inputs by maximum, product or weighted sum, written once
// over lane traits K; eltwise_kernels.inc lists the members.
#ifndef PELORA_DORN_X86_OPERATORS_ELTWISE_KERNELS_H
#define PELORA_DORN_X86_OPERATORS_ELTWISE_KERNELS_H

#include <float.h>
#include <stddef.h>

#include "isa_dispatch.h"
#include "simd_scalar.h"
#ifdef __AVX__
#include <immintrin.h>
#endif

namespace yew_x86 {

// a when a > b (ordered), else b.
inline float greaterOr(float a, float b) { return a > b ? a : b; }
inline double greaterOr(double a, double b) { return a > b ? a : b; }
#ifdef __AVX__
inline __m256 greaterOr(__m256 a, __m256 b) { return _mm256_max_ps(a, b); }
#endif

template <class T>
struct EltwiseOps {
  const char *name;
  Level level;
  void (*max)(size_t count, size_t n, const T *const *in, T *out, T alpha, T beta);
  void (*prod)(size_t count, size_t n, const T *const *in, T *out, T alpha, T beta);
  void (*sum)(size_t count, size_t n, const T *const *in, T *out, const T *coeff, T alpha,
              T beta);
};

template <class K, bool kMaxFromLast>
struct EltwiseBodies {
  using T = typename K::T;

  // alpha x r (skipped at alpha exactly 1) + beta x out (left out at beta exactly 0).
  template <class L>
  static void finish(typename L::V r, T alpha, T beta, T *out) {
    if (alpha != T(1)) r = L::mul(r, L::set1(alpha));
    if (beta != T(0)) r = L::add(r, L::mul(L::set1(beta), L::load(out)));
    L::store(out, r);
  }

  static void max(size_t count, size_t n, const T *const *in, T *out, T alpha, T beta) {
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      auto acc = L::set1(static_cast<T>(-FLT_MAX));
      // Only a greater input replaces the running value, so a NaN input never does.
      for (size_t s = 0; s < count; ++s) {
        const size_t j = kMaxFromLast ? count - 1 - s : s;
        acc = greaterOr(L::load(in[j] + i), acc);
      }
      finish<L>(acc, alpha, beta, out + i);
    });
  }

  static void prod(size_t count, size_t n, const T *const *in, T *out, T alpha, T beta) {
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      auto acc = L::set1(T(1));
      for (size_t j = 0; j < count; ++j) acc = L::mul(acc, L::load(in[j] + i));
      finish<L>(acc, alpha, beta, out + i);
    });
  }

  static void sum(size_t count, size_t n, const T *const *in, T *out, const T *coeff, T alpha,
                  T beta) {
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      auto acc = L::set1(T(0));
      for (size_t j = count; j-- > 0;)
        acc = L::add(acc, L::mul(L::load(in[j] + i), L::set1(coeff[j])));
      finish<L>(acc, alpha, beta, out + i);
    });
  }
};

template <class K, bool kMaxFromLast>
constexpr EltwiseOps<typename K::T> makeEltwiseOps(const char *name, Level level) {
  using B = EltwiseBodies<K, kMaxFromLast>;
  return {name, level, B::max, B::prod, B::sum};
}

#define YEW_ELTWISE_SET(name, level, traits, from_last) \
  extern const EltwiseOps<float> kEltwise_##name##_f32;
#include "eltwise_kernels.inc"
#undef YEW_ELTWISE_SET
extern const EltwiseOps<double> kEltwise_scalar_f64;

}  // namespace yew_x86

#endif
