// What the matrix, recurrent and correlation families share: the GEMM entries by element type,
// overflow-checked size arithmetic and the context's thread count.
#ifndef PELORA_DORN_X86_OPERATORS_MATRIX_MATRIX_COMMON_H
#define PELORA_DORN_X86_OPERATORS_MATRIX_MATRIX_COMMON_H

#include <stdint.h>

#include <cmath>
#include <initializer_list>

#include "op_common.h"
#include "yew_x86.h"

namespace yew_x86::matrix {

enum { kShapeMismatch = 9 };

inline int threadsOf(const yew_x86_context *ctx) {
  return ctx && ctx->threads > 0 && ctx->threads < (1 << 20) ? static_cast<int>(ctx->threads) : 1;
}

// The product of the factors, or false when a factor is negative or the product leaves int64.
inline bool mulSize(std::initializer_list<int64_t> factors, int64_t *out) {
  int64_t p = 1;
  for (int64_t f : factors) {
    if (f < 0 || __builtin_mul_overflow(p, f, &p)) return false;
  }
  *out = p;
  return true;
}
inline bool addSize(int64_t a, int64_t b, int64_t *out) {
  return a >= 0 && b >= 0 && !__builtin_add_overflow(a, b, out);
}

// The GEMM entries of one element type; the double forms use no workspace.
template <class T>
struct Gemm;

template <>
struct Gemm<float> {
  static constexpr auto nn = yew_x86_sgemm;
  static constexpr auto nt = yew_x86_sgemm_nt;
  static constexpr auto tn = yew_x86_sgemm_tn;
  static constexpr auto tt = yew_x86_sgemm_tt;
  static constexpr auto rowVector = yew_x86_gemm_add_col_bias;
  static float *ws(void *w) { return static_cast<float *>(w); }
};

template <>
struct Gemm<double> {
  static constexpr auto nn = yew_x86_dgemm;
  static constexpr auto nt = yew_x86_dgemm_nt;
  static constexpr auto tn = yew_x86_dgemm_tn;
  static constexpr auto tt = yew_x86_dgemm_tt;
  static constexpr auto rowVector = yew_x86_dgemm_add_col_bias;
  static void *ws(void *w) { return w; }
};

// out[j] = alpha x (sum over rows of M[i][j]) + beta x out[j]; beta exactly 0 does not read out.
template <class T>
void sumRows(size_t rows, size_t cols, size_t ld, T alpha, const T *M, T beta, T *out) {
  for (size_t j = 0; j < cols; ++j) {
    T s = 0;
    for (size_t i = 0; i < rows; ++i) s += M[i * ld + j];
    out[j] = beta == T(0) ? alpha * s : alpha * s + beta * out[j];
  }
}

template <class T>
T sigmoid(T x) {
  return T(1) / (T(1) + std::exp(-x));
}

}  // namespace yew_x86::matrix

#endif
