// Element-wise vector kernels: dispatch to the best member of the family, plus the reductions
// and two-matrix combinations, which keep the strict index order of the scalar formula.
#include <float.h>
#include <math.h>
#include <string.h>

#include <initializer_list>

#include "yew_x86.h"

#include "vec_kernels.h"

namespace yew_x86 {
namespace {

// Turns each entry of the included list into the address of its float kernel set; the other macro
// arguments are dropped here. The list is expanded again below for double, so both tables keep the
// same order, and the macro must be undefined in between to be redefined.
#define YEW_VEC_SET(name, level, traits, w32, w64) &kVec_##name##_f32,
const VecOps<float> *const kSetsF32[] = {
#include "vec_kernels.inc"
};
#undef YEW_VEC_SET
#define YEW_VEC_SET(name, level, traits, w32, w64) &kVec_##name##_f64,
const VecOps<double> *const kSetsF64[] = {
#include "vec_kernels.inc"
};
#undef YEW_VEC_SET

// The table has to be chosen at compile time, because the two branches return pointers to
// different types.
template <class T>
const VecOps<T> *bestSet(Level level) {
  if constexpr (sizeof(T) == sizeof(float))
    return bestFor(kSetsF32, level);
  else
    return bestFor(kSetsF64, level);
}

// An input that partly overlaps the output would see elements the vector body has already
// rewritten; only the scalar member then keeps the element-by-element order.
template <class T>
bool partlyOverlaps(const T *in, const T *out, size_t n) {
  // Full aliasing is not counted, since each element is then read and written at the same index.
  // With n = 8, out = in + 1 overlaps and returns true, while out = in + 8 only touches the end
  // and returns false.
  return in != out && in < out + n && out < in + n;
}

// These kernels compute at every level, also with no flag set: the scalar member is the floor.
template <class T>
const VecOps<T> &pick(size_t n, const T *out, std::initializer_list<const T *> inputs) {
  // A single partly overlapping input is enough to drop the whole call to the scalar member. Every
  // input a kernel reads must therefore be in the list, or the overlap goes unnoticed.
  Level level = activeLevel();
  for (const T *in : inputs)
    if (partlyOverlaps(in, out, n)) level = Level::kScalar;
  // Levels below kScalar are raised to it. The result is dereferenced without a test, so the
  // tables must hold a member that bestFor can return for kScalar and every level above.
  return *bestSet<T>(level < Level::kScalar ? Level::kScalar : level);
}

template <class T>
T sum(size_t n, const T *x) {
  T acc = 0;
  // The order is part of the result. In float, 1e8 + 1 rounds back to 1e8, so {1e8, 1, -1e8} sums
  // to 0 from left to right, while adding the two large values first would give 1. Splitting the
  // loop into lanes would change answers.
  for (size_t i = 0; i < n; ++i) acc = acc + x[i];
  return acc;
}

template <class T>
T sumsq(size_t n, const T *x) {
  T acc = 0;
  for (size_t i = 0; i < n; ++i) acc = acc + x[i] * x[i];
  return acc;
}

// Smallest positive normal float: the answer for an empty array, widened for the double twin.
template <class T>
constexpr T kEmptyMax = static_cast<T>(FLT_MIN);
// The counterpart for minima. An empty array thus reports a minimum of FLT_MAX above a maximum of
// FLT_MIN, and the double version uses the same float limits rather than its own.
template <class T>
constexpr T kEmptyMin = static_cast<T>(FLT_MAX);

// The search starts at the first element, so an array of negatives answers its own maximum;
// a NaN replaces the current value and is replaced by the next element.
template <class T>
T maxOf(size_t n, const T *x) {
  // Returns before x[0] is read; the entry point passes n = 0 for a null array, so this line also
  // covers null.
  if (n == 0) return kEmptyMax<T>;
  T cur = x[0];
  for (size_t i = 1; i < n; ++i)
    if (!(cur >= x[i])) cur = x[i];
  return cur;
}

// Finds both extremes in one pass, with the same NaN handling as maxOf: {5, NaN, 4} ends with both
// at 4. Either output pointer may be null when the caller wants just one value, and an empty array
// still stores the two limits.
template <class T>
void minmax(size_t n, const T *x, T *lo, T *hi) {
  T mn = kEmptyMin<T>, mx = kEmptyMax<T>;
  // Both start from the first element; starting the maximum from kEmptyMax would give a small
  // positive answer for an array of negatives.
  if (n > 0) mn = mx = x[0];
  for (size_t i = 1; i < n; ++i) {
    if (!(mn <= x[i])) mn = x[i];
    if (!(mx >= x[i])) mx = x[i];
  }
  if (lo) *lo = mn;
  if (hi) *hi = mx;
}

// Computes C = alpha * op(A) + beta * op(B), where rows and cols are the shape of C and ta and tb
// select the transposed operand. Storage is row by row with the leading dimension as row distance,
// so a transposed A needs lda of at least rows. C must not share memory with a transposed operand:
// writing C(0, 1) would change the value later read for C(1, 0).
template <class T>
void geam(bool ta, bool tb, size_t rows, size_t cols, T alpha, size_t lda, const T *A, T beta,
          size_t ldb, const T *B, size_t ldc, T *C) {
  // B may be null when beta is 0, because the loop then never reads it.
  if (!A || !C || (beta != T(0) && !B)) return;
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j) {
      // With ta set, i = 1, j = 2 and lda = 4, this reads A[2 * 4 + 1] = A[9], that is row 2,
      // column 1 of A.
      const T a = ta ? A[j * lda + i] : A[i * lda + j];
      T v = alpha * a;
      if (beta != T(0)) v = v + beta * (tb ? B[j * ldb + i] : B[i * ldb + j]);
      C[i * ldc + j] = v;
    }
}

}  // namespace

// Applies the same floor as pick but sees no operands, so a caller that uses the returned set
// directly has to deal with partial overlap itself.
const VecOps<float> *vecFor(Level level) {
  return bestSet<float>(level < Level::kScalar ? Level::kScalar : level);
}

// Hands out the whole table, for walking through every member. The table has static storage, so
// the caller must not free it; count is written unconditionally and must not be null.
const VecOps<float> *const *vecSetsF32(size_t *count) {
  *count = sizeof(kSetsF32) / sizeof(kSetsF32[0]);
  return kSetsF32;
}
const VecOps<double> *const *vecSetsF64(size_t *count) {
  *count = sizeof(kSetsF64) / sizeof(kSetsF64[0]);
  return kSetsF64;
}

}  // namespace yew_x86

using yew_x86::pick;

// Generates the C entry points for one element type. The element-wise ones do nothing when n is 0
// or a pointer is null, and otherwise let pick choose the member from the output and input
// addresses. The copy uses memcpy, so its buffers must not overlap partly. The reductions skip
// pick and accept a null array: the sums answer 0, and the extremes answer as for an empty array.
#define YEW_X86_VEC_DEFINE(T, SFX)                                                             \
  void yew_x86_vec_add##SFX(size_t n, const T *a, const T *b, T *out) {                        \
    if (n && a && b && out) pick<T>(n, out, {a, b}).add(n, a, b, out);                         \
  }                                                                                            \
  void yew_x86_vec_sub##SFX(size_t n, const T *a, const T *b, T *out) {                        \
    if (n && a && b && out) pick<T>(n, out, {a, b}).sub(n, a, b, out);                         \
  }                                                                                            \
  void yew_x86_vec_mul##SFX(size_t n, const T *a, const T *b, T *out) {                        \
    if (n && a && b && out) pick<T>(n, out, {a, b}).mul(n, a, b, out);                         \
  }                                                                                            \
  void yew_x86_vec_div##SFX(size_t n, const T *a, const T *b, T *out) {                        \
    if (n && a && b && out) pick<T>(n, out, {a, b}).div(n, a, b, out);                         \
  }                                                                                            \
  void yew_x86_vec_add_scalar##SFX(size_t n, const T *in, T value, T *out) {                   \
    if (n && in && out) pick<T>(n, out, {in}).add_scalar(n, in, value, out);                   \
  }                                                                                            \
  void yew_x86_vec_scale##SFX(size_t n, const T *in, T value, T *out) {                        \
    if (n && in && out) pick<T>(n, out, {in}).scale(n, in, value, out);                        \
  }                                                                                            \
  void yew_x86_vec_scale_shift##SFX(size_t n, T scale, const T *in, T shift, T *out) {         \
    if (n && in && out) pick<T>(n, out, {in}).scale_shift(n, scale, in, shift, out);           \
  }                                                                                            \
  void yew_x86_vec_axpy##SFX(size_t n, T alpha, const T *x, T *y) {                            \
    if (n && x && y) pick<T>(n, y, {x}).axpy(n, alpha, x, y);                                  \
  }                                                                                            \
  void yew_x86_vec_axpby##SFX(size_t n, T alpha, const T *x, T beta, T *y) {                   \
    if (n && x && y) pick<T>(n, y, {x}).axpby(n, alpha, x, beta, y);                           \
  }                                                                                            \
  void yew_x86_vec_mul_add##SFX(size_t n, const T *a, const T *b, T *acc) {                    \
    if (n && a && b && acc) pick<T>(n, acc, {a, b}).mul_add(n, a, b, acc);                     \
  }                                                                                            \
  void yew_x86_vec_mul_sub##SFX(size_t n, const T *a, const T *b, T *acc) {                    \
    if (n && a && b && acc) pick<T>(n, acc, {a, b}).mul_sub(n, a, b, acc);                     \
  }                                                                                            \
  void yew_x86_vec_add2_scaled##SFX(size_t n, T alpha, const T *a, const T *b, T beta,         \
                                    T *out) {                                                  \
    if (n && a && b && out) pick<T>(n, out, {a, b}).add2_scaled(n, alpha, a, b, beta, out);    \
  }                                                                                            \
  void yew_x86_vec_threshold_grad##SFX(size_t n, const T *in, T alpha, const T *grad,          \
                                       T threshold, T scale, T beta, T *out) {                 \
    if (n && in && grad && out)                                                                \
      pick<T>(n, out, {in, grad}).threshold_grad(n, in, alpha, grad, threshold, scale, beta,   \
                                                 out);                                         \
  }                                                                                            \
  void yew_x86_vec_sqr##SFX(size_t n, const T *in, T *out) {                                   \
    if (n && in && out) pick<T>(n, out, {in}).sqr(n, in, out);                                 \
  }                                                                                            \
  void yew_x86_vec_copy##SFX(size_t n, const T *src, T *dst) {                                 \
    if (n && src && dst) memcpy(dst, src, n * sizeof(T));                                      \
  }                                                                                            \
  void yew_x86_vec_set##SFX(size_t n, T value, T *dst) {                                       \
    if (n && dst) pick<T>(n, dst, {}).set(n, value, dst);                                      \
  }                                                                                            \
  void yew_x86_vec_scaled_swap##SFX(size_t n, T a, T *x, T b, T *y) {                          \
    if (n && x && y) pick<T>(n, y, {x}).scaled_swap(n, a, x, b, y);                            \
  }                                                                                            \
  T yew_x86_vec_sum##SFX(size_t n, const T *x) { return x ? yew_x86::sum(n, x) : T(0); }       \
  T yew_x86_vec_sumsq##SFX(size_t n, const T *x) { return x ? yew_x86::sumsq(n, x) : T(0); }   \
  T yew_x86_vec_max##SFX(size_t n, const T *x) { return yew_x86::maxOf(x ? n : 0, x); }        \
  void yew_x86_vec_minmax##SFX(size_t n, const T *x, T *min_out, T *max_out) {                 \
    yew_x86::minmax(x ? n : 0, x, min_out, max_out);                                           \
  }                                                                                            \
  void yew_x86_geam_nn##SFX(void *, size_t rows, size_t cols, T alpha, size_t lda, const T *A, \
                            T beta, size_t ldb, const T *B, size_t ldc, T *C) {                \
    yew_x86::geam(false, false, rows, cols, alpha, lda, A, beta, ldb, B, ldc, C);              \
  }                                                                                            \
  void yew_x86_geam_nt##SFX(void *, size_t rows, size_t cols, T alpha, size_t lda, const T *A, \
                            T beta, size_t ldb, const T *B, size_t ldc, T *C) {                \
    yew_x86::geam(false, true, rows, cols, alpha, lda, A, beta, ldb, B, ldc, C);               \
  }                                                                                            \
  void yew_x86_geam_tn##SFX(void *, size_t rows, size_t cols, T alpha, size_t lda, const T *A, \
                            T beta, size_t ldb, const T *B, size_t ldc, T *C) {                \
    yew_x86::geam(true, false, rows, cols, alpha, lda, A, beta, ldb, B, ldc, C);               \
  }                                                                                            \
  void yew_x86_geam_tt##SFX(void *, size_t rows, size_t cols, T alpha, size_t lda, const T *A, \
                            T beta, size_t ldb, const T *B, size_t ldc, T *C) {                \
    yew_x86::geam(true, true, rows, cols, alpha, lda, A, beta, ldb, B, ldc, C);                \
  }

extern "C" {

// The macro has to expand inside extern "C", which cannot hold templates; that is why each type
// gets its own set of plain functions.
YEW_X86_VEC_DEFINE(float, )
YEW_X86_VEC_DEFINE(double, _f64)

void yew_x86_memset(size_t bytes, int value, void *dst) {
  // The value is cut to one byte and repeated, so it is no way to fill numbers: value 1 over a
  // float gives the bits 0x01010101, not 1.0. Zero does give zeros. For element values use
  // yew_x86_vec_set.
  if (bytes && dst) memset(dst, value, bytes);
}

// The bound is absolute and tiny. Floats near 1 lie about 1e-7 apart, so for values of ordinary
// size this amounts to exact equality; only very small ones can differ and still pass, such as 0
// and 5e-31. NaN never compares equal, and neither do two equal infinities, since their difference
// is NaN.
bool yew_x86_nearly_equal(float a, float b) {
  return fabs(static_cast<double>(a - b)) < 1e-30;
}

}  // extern "C"
