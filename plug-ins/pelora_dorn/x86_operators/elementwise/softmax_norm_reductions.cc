// Row softmax, row normalisation and the row and column reductions. Sums run in index order in
// the element type from 0; every count and offset is size_t. Plain x86-64.
#include <math.h>

#include "yew_x86.h"

namespace {

// With beta 0 the old *out is never read, so an uninitialised or NaN output cannot leak into the
// result. Otherwise v = 3, beta = 0.5 and *out = 4 store 3 + 0.5 * 4 = 5.
template <class T>
inline void blendStore(T v, T beta, T *out) {
  *out = beta != T(0) ? v + beta * *out : v;
}

template <class T>
T rowSum(const T *x, size_t n) {
  T s = 0;
  for (size_t k = 0; k < n; ++k) s = s + x[k];
  return s;
}

template <class T>
T rowSumSq(const T *x, size_t n) {
  T s = 0;
  for (size_t k = 0; k < n; ++k) s = s + x[k] * x[k];
  return s;
}

// 1 / n formed in double from the count, rounded to the element type.
template <class T>
T reciprocal(size_t n) {
  // A count of 0 gives infinity, so the rms of an empty row becomes 0 * infinity, a NaN.
  return static_cast<T>(1.0 / static_cast<double>(n));
}

// eps is added after the root, not under it. {3, 4} with eps 0 gives sqrt(25 * 0.5), about 3.54. A
// row of zeros gives exactly eps, so a positive eps keeps rowDivRms from dividing by zero.
template <class T>
T rms(const T *x, size_t n, T eps) {
  return std::sqrt(rowSumSq(x, n) * reciprocal<T>(n)) + eps;
}

// The row total is complete before the first store, so out may be the same buffer as in. Elements
// between inner and step are neither summed nor written. {1, 3} with alpha 2 and beta 0 becomes
// {0.5, 1.5}; a row that sums to 0 yields infinities or NaNs.
template <class T>
void rowNormalize(size_t rows, size_t inner, size_t step, T alpha, const T *in, T beta, T *out) {
  for (size_t r = 0; r < rows; ++r) {
    const T *x = in + r * step;
    T *y = out + r * step;
    const T total = rowSum(x, inner);
    for (size_t k = 0; k < inner; ++k) blendStore(alpha * x[k] / total, beta, y + k);
  }
}

// Input rows are packed inner apart, while output rows lie out_step apart. {1, 5, 3} becomes {-4,
// 0, -2}: the largest element lands on 0, so exponentials taken afterwards stay at or below 1.
template <class T>
void rowSubMax(size_t rows, size_t inner, size_t out_step, const T *in, T *out) {
  // The search below starts from x[0], which an empty row does not have.
  if (!inner) return;
  for (size_t r = 0; r < rows; ++r) {
    const T *x = in + r * inner;
    T m = x[0];
    for (size_t k = 1; k < inner; ++k)
      if (!(m >= x[k])) m = x[k];  // a NaN takes over and gives way to the next element
    for (size_t k = 0; k < inner; ++k) out[r * out_step + k] = x[k] - m;
  }
}

// Multiplies the sum by a rounded 1 / inner instead of dividing, so the mean may differ from sum /
// inner in the last bit. It is taken before the row is written, which allows out to equal in.
template <class T>
void rowSubMean(size_t rows, size_t inner, size_t step, const T *in, T *out) {
  const T inv = reciprocal<T>(inner);
  for (size_t r = 0; r < rows; ++r) {
    const T mean = rowSum(in + r * step, inner) * inv;
    for (size_t k = 0; k < inner; ++k) out[r * step + k] = in[r * step + k] - mean;
  }
}

template <class T>
void rowRms(size_t rows, size_t inner, size_t step, T eps, const T *in, T *out) {
  for (size_t r = 0; r < rows; ++r) out[r] = rms(in + r * step, inner, eps);
}

// d is fixed before the row's first store; with out equal to in, computing it later would mix
// scaled and unscaled elements.
template <class T>
void rowDivRms(size_t rows, size_t inner, size_t step, T eps, const T *in, T *out) {
  for (size_t r = 0; r < rows; ++r) {
    const T d = rms(in + r * step, inner, eps);
    for (size_t k = 0; k < inner; ++k) out[r * step + k] = in[r * step + k] / d;
  }
}

// Divides the scaled old output by the scaled input: out = 12, beta = 1, alpha = 2 and in = 3 give
// 12 / 6 = 2. With beta 0 the numerator is 0, so the result is 0 except where the denominator is 0
// or NaN, which gives NaN.
template <class T>
void matDivScaled(size_t rows, size_t cols, size_t ld, T alpha, const T *in, T beta, T *out) {
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c < cols; ++c) {
      T *y = out + r * ld + c;
      const T num = beta != T(0) ? beta * *y : T(0);
      *y = num / (alpha * in[r * ld + c]);
    }
}

template <class T>
void rowSums(size_t rows, size_t inner, size_t step, T alpha, const T *in, T beta, T *out) {
  for (size_t r = 0; r < rows; ++r) blendStore(rowSum(in + r * step, inner) * alpha, beta, out + r);
}

template <class T>
void colSums(size_t rows, size_t inner, size_t step, T alpha, const T *in, T beta, T *out) {
  // beta is applied once, before any row is added; inside the row loop it would scale the partial
  // sums again. With rows = 0 the output still ends up as beta * out.
  for (size_t k = 0; k < inner; ++k) out[k] = beta != T(0) ? beta * out[k] : T(0);
  for (size_t r = 0; r < rows; ++r)
    for (size_t k = 0; k < inner; ++k) out[k] = alpha * in[r * step + k] + out[k];
}

template <class T>
void getSum(size_t rows, size_t inner, T alpha, const T *in, T beta, T *out) {
  for (size_t r = 0; r < rows; ++r) {
    const T s = rowSum(in + r * inner, inner);
    // The threshold tests the raw sum, before alpha: with alpha 2, a sum of 0.5 gives 0 and a sum
    // of 3 gives 6. Negative sums give 0 as well.
    const T v = s < T(1) ? T(0) : s * alpha;  // a NaN sum is scaled, not dropped
    out[r] = beta != T(0) ? beta * out[r] + v : v;
  }
}

// Adds up outer blocks that start count * inner apart; within a block, segment j starts at j *
// cstride and feeds out[j]. With outer = 0 the output is left as it was.
template <class T>
void reduceOuterInner(size_t count, size_t inner, size_t cstride, size_t outer, T alpha,
                      const T *in, T beta, T *out) {
  for (size_t i = 0; i < outer; ++i)
    for (size_t j = 0; j < count; ++j) {
      const T t = rowSum(in + i * count * inner + j * cstride, inner);
      // Only the first block blends with the old output; later blocks add to what it stored, so
      // beta counts once.
      if (i == 0)
        blendStore(alpha * t, beta, out + j);
      else
        out[j] = alpha * t + out[j];
    }
}

// rows x step without wrapping.
bool spanFits(size_t rows, size_t step, size_t *total) {
  // The builtin returns true on overflow, hence the negation; *total is meaningful only when this
  // returns true.
  return !__builtin_mul_overflow(rows, step, total);
}

}  // namespace

extern "C" {

// Destroys its input: in is overwritten with its exponentials, and then each row is divided by its
// sum. Callers that still need the values must pass a copy, as instanceSoftmax does with its
// workspace.
void yew_x86_softmax(void *, size_t rows, size_t inner, size_t step, float alpha, float *in,
                     float beta, float *out) {
  size_t total;
  if (!rows || !in || !out || !spanFits(rows, step, &total)) return;
  // Covers rows * step elements, gaps between rows included, so the buffer must hold the full step
  // for the last row too.
  yew_x86_vec_exp(total, in, in);
  rowNormalize(rows, inner, step, alpha, in, beta, out);
}

// Leaves the input alone by computing each exponential twice, once for the total and once for the
// store. It therefore needs no span check and never touches the gaps between rows.
void yew_x86_softmax_f64(void *, size_t rows, size_t inner, size_t step, double alpha,
                         const double *in, double beta, double *out) {
  if (!in || !out) return;
  for (size_t r = 0; r < rows; ++r) {
    const double *x = in + r * step;
    double *y = out + r * step;
    double total = 0;
    for (size_t k = 0; k < inner; ++k) total = total + exp(x[k]);
    for (size_t k = 0; k < inner; ++k) blendStore(exp(x[k]) * alpha / total, beta, y + k);
  }
}

// Generates the C entry points for one element type. The null tests live here because the
// templates above dereference their pointers unchecked; a null in or out makes the call a silent
// no-op.
#define YEW_X86_ROWS_DEFINE(T, SFX)                                                           \
  void yew_x86_row_normalize##SFX(void *, size_t rows, size_t inner, size_t step, T alpha,    \
                                  const T *in, T beta, T *out) {                              \
    if (in && out) rowNormalize(rows, inner, step, alpha, in, beta, out);                     \
  }                                                                                           \
  void yew_x86_row_sub_max##SFX(void *, size_t rows, size_t inner, size_t out_step,           \
                                const T *in, T *out) {                                        \
    if (in && out) rowSubMax(rows, inner, out_step, in, out);                                 \
  }                                                                                           \
  void yew_x86_row_sub_mean##SFX(void *, size_t rows, size_t inner, size_t step, const T *in, \
                                 T *out) {                                                    \
    if (in && out) rowSubMean(rows, inner, step, in, out);                                    \
  }                                                                                           \
  void yew_x86_row_rms##SFX(size_t rows, size_t inner, size_t step, T eps, const T *in,       \
                            T *out) {                                                         \
    if (in && out) rowRms(rows, inner, step, eps, in, out);                                   \
  }                                                                                           \
  void yew_x86_row_div_rms##SFX(size_t rows, size_t inner, size_t step, T eps, const T *in,   \
                                T *out) {                                                     \
    if (in && out) rowDivRms(rows, inner, step, eps, in, out);                                \
  }                                                                                           \
  void yew_x86_mat_div_scaled##SFX(void *, size_t rows, size_t cols, size_t ld, T alpha,      \
                                   const T *in, T beta, T *out) {                             \
    if (in && out) matDivScaled(rows, cols, ld, alpha, in, beta, out);                        \
  }                                                                                           \
  void yew_x86_row_sum##SFX(void *, size_t rows, size_t inner, size_t step, T alpha,          \
                            const T *in, T beta, T *out) {                                    \
    if (in && out) rowSums(rows, inner, step, alpha, in, beta, out);                          \
  }                                                                                           \
  void yew_x86_col_sum##SFX(void *, size_t rows, size_t inner, size_t step, T alpha,          \
                            const T *in, T beta, T *out) {                                    \
    if (in && out) colSums(rows, inner, step, alpha, in, beta, out);                          \
  }                                                                                           \
  void yew_x86_get_sum##SFX(void *, size_t rows, size_t inner, T alpha, const T *in, T beta,  \
                            T *out) {                                                         \
    if (in && out) getSum(rows, inner, alpha, in, beta, out);                                 \
  }                                                                                           \
  void yew_x86_reduce_outer_inner##SFX(void *, size_t count, size_t inner, size_t cstride,    \
                                       size_t outer, T alpha, const T *in, T beta, T *out) {  \
    if (in && out) reduceOuterInner(count, inner, cstride, outer, alpha, in, beta, out);      \
  }

// The empty suffix gives the float functions their plain names; the double ones end in _f64.
YEW_X86_ROWS_DEFINE(float, )
YEW_X86_ROWS_DEFINE(double, _f64)
#undef YEW_X86_ROWS_DEFINE

}  // extern "C"
