// The element-wise vector family, written once over lane traits K (width and instruction set)
// and a multiply-add policy P; vec_kernels.inc lists the members.
#ifndef PELORA_DORN_X86_OPERATORS_VEC_KERNELS_H
#define PELORA_DORN_X86_OPERATORS_VEC_KERNELS_H

#include <stddef.h>

#include "isa_dispatch.h"
#include "simd/lanes_scalar.h"

namespace yew_x86 {

// One member of the family: every element-wise kernel at one level for one element type.
template <class T>
struct VecOps {
  // vec_level.h builds this from the table name and the element type: a row called foo gives
  // "foo_f32" and "foo_f64".
  const char *name;
  Level level;
  // Elements per full step, taken from K::W; vec_level.h checks it at compile time against the w32
  // and w64 columns of the table.
  size_t width;
  // From here on the pointers stand in the order makeVecOps lists them. add, sub, mul and div
  // share one signature, so a swap there would still compile.
  void (*add)(size_t n, const T *a, const T *b, T *out);
  void (*sub)(size_t n, const T *a, const T *b, T *out);
  void (*mul)(size_t n, const T *a, const T *b, T *out);
  void (*div)(size_t n, const T *a, const T *b, T *out);
  void (*add_scalar)(size_t n, const T *in, T value, T *out);
  void (*scale)(size_t n, const T *in, T value, T *out);
  void (*scale_shift)(size_t n, T scale, const T *in, T shift, T *out);
  void (*axpy)(size_t n, T alpha, const T *x, T *y);
  void (*axpby)(size_t n, T alpha, const T *x, T beta, T *y);
  void (*mul_add)(size_t n, const T *a, const T *b, T *acc);
  void (*mul_sub)(size_t n, const T *a, const T *b, T *acc);
  void (*add2_scaled)(size_t n, T alpha, const T *a, const T *b, T beta, T *out);
  void (*threshold_grad)(size_t n, const T *in, T alpha, const T *grad, T threshold, T scale,
                         T beta, T *out);
  void (*sqr)(size_t n, const T *in, T *out);
  void (*set)(size_t n, T value, T *dst);
  void (*scaled_swap)(size_t n, T a, T *x, T b, T *y);
};

// Each body gives forEachLane a generic lambda that computes one step at index i. The lane type L
// comes from the argument k, not from K, so the same lambda serves whatever lane type a step runs
// with. Scalars are spread with set1 inside the lambda because their vector type depends on L.
template <class K, class P>
struct VecBodies {
  using T = typename K::T;

  static void add(size_t n, const T *a, const T *b, T *out) {
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      L::store(out + i, L::add(L::load(a + i), L::load(b + i)));
    });
  }
  static void sub(size_t n, const T *a, const T *b, T *out) {
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      L::store(out + i, L::sub(L::load(a + i), L::load(b + i)));
    });
  }
  static void mul(size_t n, const T *a, const T *b, T *out) {
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      L::store(out + i, L::mul(L::load(a + i), L::load(b + i)));
    });
  }
  static void div(size_t n, const T *a, const T *b, T *out) {
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      // The quotient is formed in all lanes, zero divisors included; zeroWhereZero then settles
      // the lanes by looking at d, which is why d is kept.
      const auto d = L::load(b + i);
      L::store(out + i, L::zeroWhereZero(d, L::div(L::load(a + i), d)));
    });
  }
  static void add_scalar(size_t n, const T *in, T value, T *out) {
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      L::store(out + i, L::add(L::set1(value), L::load(in + i)));
    });
  }
  static void scale(size_t n, const T *in, T value, T *out) {
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      L::store(out + i, L::mul(L::set1(value), L::load(in + i)));
    });
  }
  static void scale_shift(size_t n, T scale, const T *in, T shift, T *out) {
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      // shift is the addend of the multiply-add, so how product and sum are rounded is up to P.
      L::store(out + i, P::template madd<L>(L::set1(scale), L::load(in + i), L::set1(shift)));
    });
  }
  static void axpy(size_t n, T alpha, const T *x, T *y) {
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      L::store(y + i, P::template madd<L>(L::set1(alpha), L::load(x + i), L::load(y + i)));
    });
  }
  static void axpby(size_t n, T alpha, const T *x, T beta, T *y) {
    if (beta == T(0)) {  // y is not read: it may hold anything, NaN included
      // On the general path a NaN in y would survive beta 0, since 0 x NaN is NaN. Note that scale
      // takes the factor after the input.
      scale(n, x, alpha, y);
      return;
    }
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      // beta y is formed first and becomes the addend: alpha 2, x 3, beta 0.5, y 4 give by = 2 and
      // store 2 x 3 + 2 = 8.
      const auto by = L::mul(L::set1(beta), L::load(y + i));
      L::store(y + i, P::template madd<L>(L::set1(alpha), L::load(x + i), by));
    });
  }
  static void mul_add(size_t n, const T *a, const T *b, T *acc) {
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      L::store(acc + i, P::template madd<L>(L::load(a + i), L::load(b + i), L::load(acc + i)));
    });
  }
  static void mul_sub(size_t n, const T *a, const T *b, T *acc) {
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      // This one does not go through P: the product is a separate mul at any policy. With acc 10,
      // a 2 and b 3 it stores 4.
      L::store(acc + i, L::sub(L::load(acc + i), L::mul(L::load(a + i), L::load(b + i))));
    });
  }
  static void add2_scaled(size_t n, T alpha, const T *a, const T *b, T beta, T *out) {
    // Settled once for the whole call. At beta 0 out is only written, so it may be uninitialised;
    // otherwise its old value is blended in.
    const bool blend = beta != T(0);
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      const auto s = L::add(L::load(a + i), L::load(b + i));
      L::store(out + i, blend ? P::template madd<L>(L::set1(alpha), s,
                                                   L::mul(L::set1(beta), L::load(out + i)))
                              : L::mul(L::set1(alpha), s));
    });
  }
  static void threshold_grad(size_t n, const T *in, T alpha, const T *grad, T threshold, T scale,
                             T beta, T *out) {
    const bool blend = beta != T(0);
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      // A multiplication by the 0/1 mask, not a select: 0 x inf stays NaN as in the formula.
      const auto mask = L::oneWhereGreater(L::load(in + i), L::set1(threshold));
      // The order is (alpha x grad) x scale, and regrouping could change the rounding. With alpha
      // 2, grad 3 and scale 0.5, g is 3; mask 1 passes it on and mask 0 leaves 0, plus beta x out
      // when blending.
      const auto g = L::mul(L::mul(L::set1(alpha), L::load(grad + i)), L::set1(scale));
      L::store(out + i, blend ? P::template madd<L>(mask, g,
                                                   L::mul(L::set1(beta), L::load(out + i)))
                              : L::mul(mask, g));
    });
  }
  static void sqr(size_t n, const T *in, T *out) {
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      const auto v = L::load(in + i);
      L::store(out + i, L::mul(v, v));
    });
  }
  static void set(size_t n, T value, T *dst) {
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      L::store(dst + i, L::set1(value));
    });
  }
  static void scaled_swap(size_t n, T a, T *x, T b, T *y) {
    forEachLane<K>(n, [&](auto k, size_t i) {
      using L = decltype(k);
      // Both vectors must be loaded before the first store, or y would be built from the new x.
      // The factors go with their source: x 2, y 5, a 3, b 10 end as x = 50 and y = 6.
      const auto xv = L::load(x + i), yv = L::load(y + i);
      L::store(x + i, L::mul(L::set1(b), yv));
      L::store(y + i, L::mul(L::set1(a), xv));
    });
  }
};

template <class K, class P>
constexpr VecOps<typename K::T> makeVecOps(const char *name, Level level) {
  using B = VecBodies<K, P>;
  // Positional, so this list must follow the field order of VecOps exactly.
  return {name,     level,         K::W,      B::add,     B::sub,         B::mul,
          B::div,   B::add_scalar, B::scale,  B::scale_shift, B::axpy,    B::axpby,
          B::mul_add, B::mul_sub,  B::add2_scaled, B::threshold_grad, B::sqr, B::set,
          B::scaled_swap};
}

// The members, declared from the table.
#define YEW_VEC_SET(name, level, traits, w32, w64) \
  extern const VecOps<float> kVec_##name##_f32;     \
  extern const VecOps<double> kVec_##name##_f64;
#include "vec_kernels.inc"
#undef YEW_VEC_SET

// Every member for one element type, in table order (tests and the dispatcher read these).
const VecOps<float> *const *vecSetsF32(size_t *count);
// The member dispatch takes at `level` (the scalar one below it, never nullptr).
const VecOps<float> *vecFor(Level level);
const VecOps<double> *const *vecSetsF64(size_t *count);

}  // namespace yew_x86

#endif
