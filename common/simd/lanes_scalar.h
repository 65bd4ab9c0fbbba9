// The lane layer of both kernel libraries (the operator library and the image kernels). Lane traits
// of width 1: the plain scalar formula, shared by every family as its reference order and as the
// tail of the vector bodies. Plain x86-64.
#ifndef PELORA_COMMON_SIMD_LANES_SCALAR_H
#define PELORA_COMMON_SIMD_LANES_SCALAR_H

#include <stddef.h>
#include <stdint.h>

#include <cmath>

// The lane functions of each translation unit carry its instruction set in their names, so a
// copy built for a wider set (kept out of line, as at -O0) never stands in for the portable
// one when the linker merges inline functions.
#if defined(__AVX512F__)
#define YEW_SIMD_ISA isa_avx512
#elif defined(__AVX2__) && defined(__FMA__)
#define YEW_SIMD_ISA isa_fma
#elif defined(__AVX2__)
#define YEW_SIMD_ISA isa_avx2
#elif defined(__AVX__) && defined(__F16C__)
#define YEW_SIMD_ISA isa_f16c
#elif defined(__AVX__)
#define YEW_SIMD_ISA isa_avx
#elif defined(__SSE4_1__)
#define YEW_SIMD_ISA isa_sse41
#elif defined(__SSSE3__)
#define YEW_SIMD_ISA isa_ssse3
#else
#define YEW_SIMD_ISA isa_base
#endif

namespace yew::simd {
inline namespace YEW_SIMD_ISA {

// Every lane-traits type K offers: T (element), V (register), W (lanes), load/store (unaligned),
// set1, add, sub, mul, div, the masks below, and madd under a multiply-add policy. The float
// traits of 128 and 256 bits add loadA/storeA (aligned to the width), zero, loadPartial and
// storePartial (the first count < W lanes, the others 0 or untouched) and transpose.
template <class E>
struct Scalar {
  using T = E;
  using V = E;
  static constexpr size_t W = 1;
  static V load(const T *p) { return *p; }
  static void store(T *p, V v) { *p = v; }
  static V set1(T v) { return v; }
  static V add(V a, V b) { return a + b; }
  static V sub(V a, V b) { return a - b; }
  static V mul(V a, V b) { return a * b; }
  static V div(V a, V b) { return a / b; }
  static V fmadd(V a, V b, V c) { return std::fma(a, b, c); }
  // 0 where b is exactly 0, else v.
  static V zeroWhereZero(V b, V v) { return b == T(0) ? T(0) : v; }
  // 1 where a > b (ordered), else 0.
  static V oneWhereGreater(V a, V b) { return a > b ? T(1) : T(0); }
  // a where a > b (a < b for min), else b: equal and unordered pairs give b, as maxps does.
  static V max(V a, V b) { return a > b ? a : b; }
  static V min(V a, V b) { return a < b ? a : b; }
  static V abs(V a) { return std::fabs(a); }
  // x where a == b (a < b for selectLess; ordered), else y.
  static V selectEqual(V a, V b, V x, V y) { return a == b ? x : y; }
  static V selectLess(V a, V b, V x, V y) { return a < b ? x : y; }
};

// Multiply-add policies: the product rounded, then the sum (AVX and SSE order), or one rounding
// (FMA order). Families whose results must not depend on the level use ProductThenSum everywhere.
struct ProductThenSum {
  template <class K>
  static typename K::V madd(typename K::V a, typename K::V b, typename K::V c) {
    return K::add(K::mul(a, b), c);
  }
};

struct Fused {
  template <class K>
  static typename K::V madd(typename K::V a, typename K::V b, typename K::V c) {
    return K::fmadd(a, b, c);
  }
};

// Runs body(K{}, i) over [0, n) in steps of K::W, then the remainder one element at a time with
// the scalar traits, so a body is written once for the full tile and the tail.
template <class K, class Body>
inline void forEachLane(size_t n, Body body) {
  size_t i = 0;
  if constexpr (K::W > 1)
    for (; i + K::W <= n; i += K::W) body(K{}, i);
  for (; i < n; ++i) body(Scalar<typename K::T>{}, i);
}

// n elements zeroed or copied in whole vectors, then one at a time.
template <class K>
inline void zeroFill(typename K::T *dst, int64_t n) {
  using T = typename K::T;
  int64_t i = 0;
  if constexpr (K::W > 1) {
    const typename K::V z = K::set1(T(0));
    for (; i + static_cast<int64_t>(K::W) <= n; i += K::W) K::store(dst + i, z);
  }
  for (; i < n; ++i) dst[i] = T(0);
}

template <class K>
inline void copyRun(const typename K::T *src, typename K::T *dst, int64_t n) {
  int64_t i = 0;
  if constexpr (K::W > 1)
    for (; i + static_cast<int64_t>(K::W) <= n; i += K::W) K::store(dst + i, K::load(src + i));
  for (; i < n; ++i) dst[i] = src[i];
}

}  // namespace YEW_SIMD_ISA
}  // namespace yew::simd

// The operator library names the lane layer from its own namespace.
namespace yew_x86 {
using namespace yew::simd;
}  // namespace yew_x86

#endif
