// Combination of several equally long inputs by maximum, product or weighted sum, written once
// over lane traits K; eltwise_kernels.inc lists the members.
#ifndef PELORA_DORN_X86_OPERATORS_ELTWISE_KERNELS_H
#define PELORA_DORN_X86_OPERATORS_ELTWISE_KERNELS_H

#include <float.h>
#include <stddef.h>

#include <type_traits>

#include "isa_dispatch.h"
#include "simd/lanes_scalar.h"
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

// Runs body(L{}, U, i) over blocks of U registers of K while they fit, then single registers,
// then the tail one element at a time with the scalar traits. Several registers per step keep
// independent chains in flight; every element still sees the same operations in the same order.
template <class K, size_t U, class Body>
inline void forEachBlock(size_t n, Body body) {
  size_t i = 0;
  if constexpr (K::W > 1) {
    for (; i + U * K::W <= n; i += U * K::W) body(K{}, std::integral_constant<size_t, U>{}, i);
    for (; i + K::W <= n; i += K::W) body(K{}, std::integral_constant<size_t, 1>{}, i);
  }
  for (; i < n; ++i) body(Scalar<typename K::T>{}, std::integral_constant<size_t, 1>{}, i);
}

template <class K, bool kMaxFromLast>
struct EltwiseBodies {
  using T = typename K::T;
  static constexpr size_t kUnroll = 4;

  // alpha x r (skipped at alpha exactly 1) + beta x out (left out at beta exactly 0).
  template <class L>
  static void finish(typename L::V r, T alpha, T beta, T *out) {
    if (alpha != T(1)) r = L::mul(r, L::set1(alpha));
    if (beta != T(0)) r = L::add(r, L::mul(L::set1(beta), L::load(out)));
    L::store(out, r);
  }

  // acc = step(acc, input j) for j in `order`, per register of the block.
  template <class Init, class Step, class Order>
  static void combine(size_t count, size_t n, const T *const *in, T *out, T alpha, T beta,
                      Init init, Step step, Order order) {
    forEachBlock<K, kUnroll>(n, [&](auto k, auto u, size_t i) {
      using L = decltype(k);
      constexpr size_t U = decltype(u)::value;
      typename L::V acc[U];
      for (size_t r = 0; r < U; ++r) acc[r] = init(L{});
      for (size_t s = 0; s < count; ++s) {
        const size_t j = order(s);
        for (size_t r = 0; r < U; ++r) acc[r] = step(L{}, acc[r], L::load(in[j] + i + r * L::W), j);
      }
      for (size_t r = 0; r < U; ++r) finish<L>(acc[r], alpha, beta, out + i + r * L::W);
    });
  }

  static void max(size_t count, size_t n, const T *const *in, T *out, T alpha, T beta) {
    // Only a greater input replaces the running value, so a NaN input never does.
    combine(
        count, n, in, out, alpha, beta,
        [](auto l) { return decltype(l)::set1(static_cast<T>(-FLT_MAX)); },
        [](auto, auto acc, auto v, size_t) { return greaterOr(v, acc); },
        [count](size_t s) { return kMaxFromLast ? count - 1 - s : s; });
  }

  static void prod(size_t count, size_t n, const T *const *in, T *out, T alpha, T beta) {
    combine(
        count, n, in, out, alpha, beta, [](auto l) { return decltype(l)::set1(T(1)); },
        [](auto l, auto acc, auto v, size_t) { return decltype(l)::mul(acc, v); },
        [](size_t s) { return s; });
  }

  static void sum(size_t count, size_t n, const T *const *in, T *out, const T *coeff, T alpha,
                  T beta) {
    combine(
        count, n, in, out, alpha, beta, [](auto l) { return decltype(l)::set1(T(0)); },
        [coeff](auto l, auto acc, auto v, size_t j) {
          using L = decltype(l);
          return L::add(acc, L::mul(v, L::set1(coeff[j])));
        },
        [count](size_t s) { return count - 1 - s; });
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
// The single-precision member dispatch takes at `level`, or nullptr (nothing is computed).
const EltwiseOps<float> *eltwiseFor(Level level);

}  // namespace yew_x86

#endif
