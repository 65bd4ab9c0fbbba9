// The body of every member of default_kernels.inc, written once over lane traits L:
//   V, W (floats per vector), load, store, set1, add, sub, mul, div (simd/lanes_*.h).
// Included by default_kernels_level.h, compiled once per level of default_kernels.inc.
#pragma once

#include "default_kernels.h"

namespace default_kernels_body {

struct add_f {
  template <class L>
  static typename L::V v(typename L::V x, typename L::V y) { return L::add(x, y); }
  static float s(float x, float y) { return x + y; }
};
struct sub_f {
  template <class L>
  static typename L::V v(typename L::V x, typename L::V y) { return L::sub(x, y); }
  static float s(float x, float y) { return x - y; }
};
struct mul_f {
  template <class L>
  static typename L::V v(typename L::V x, typename L::V y) { return L::mul(x, y); }
  static float s(float x, float y) { return x * y; }
};
struct div_f {
  template <class L>
  static typename L::V v(typename L::V x, typename L::V y) { return L::div(x, y); }
  static float s(float x, float y) { return x / y; }
};

// Rows of NV vectors against one B row (a bias, a layer norm's gain): B stays in registers.
template <class L, class F, int NV>
void rows_against_one_row(uint64_t rows, const float *a, uint64_t a_row, const float *b,
                          float *o) {
  typename L::V y[NV];
#pragma GCC unroll 4
  for (int q = 0; q < NV; ++q) y[q] = L::load(b + q * L::W);
  for (uint64_t r = 0; r < rows; ++r, a += a_row, o += NV * L::W)
#pragma GCC unroll 4
    for (int q = 0; q < NV; ++q)
      L::store(o + q * L::W, F::template v<L>(L::load(a + q * L::W), y[q]));
}

template <class L, class F>
void binary_block(const binary_block_t &k) {
  constexpr uint64_t W = L::W;
  // The block's fields in locals: the compiler reloads them from k after every store otherwise,
  // which costs more than the work on a row of two or three vectors.
  const uint64_t rows = k.rows, inner = k.inner, a_row = k.a_row, b_row = k.b_row;
  const bool a_steps = k.a_steps, b_steps = k.b_steps;
  const float *a = k.a, *b = k.b;
  float *o = k.out;
  // B's row read once: only where no output lands on it (uintptr_t: they may be other objects).
  const uintptr_t b_at = reinterpret_cast<uintptr_t>(b), o_at = reinterpret_cast<uintptr_t>(o);
  if (a_steps && b_steps && b_row == 0 && inner % W == 0 &&
      (b_at + inner * sizeof(float) <= o_at || o_at + rows * inner * sizeof(float) <= b_at)) {
    switch (inner / W) {
      case 1: return rows_against_one_row<L, F, 1>(rows, a, a_row, b, o);
      case 2: return rows_against_one_row<L, F, 2>(rows, a, a_row, b, o);
      case 3: return rows_against_one_row<L, F, 3>(rows, a, a_row, b, o);
      case 4: return rows_against_one_row<L, F, 4>(rows, a, a_row, b, o);
      default: break;
    }
  }
  for (uint64_t r = 0; r < rows; ++r, a += a_row, b += b_row, o += inner) {
    uint64_t j = 0;
    if (a_steps && b_steps) {
      for (; j + W <= inner; j += W)
        L::store(o + j, F::template v<L>(L::load(a + j), L::load(b + j)));
    } else if (a_steps) {
      const typename L::V y = L::set1(b[0]);
      for (; j + W <= inner; j += W) L::store(o + j, F::template v<L>(L::load(a + j), y));
    } else if (b_steps) {
      const typename L::V x = L::set1(a[0]);
      for (; j + W <= inner; j += W) L::store(o + j, F::template v<L>(x, L::load(b + j)));
    }
    for (; j < inner; ++j) o[j] = F::s(a[a_steps ? j : 0], b[b_steps ? j : 0]);
  }
}

// Outputs (i, j) of rows i0 .. i0+R-1 and columns j .. j+C*W-1, C vectors per row: one sum per
// output in k order, the product b[k][j] * a[i][k] rounded before it is added.
template <class L, int R, int C>
inline void matmul_tile(float *c, const float *a, const float *b, uint64_t N, uint64_t K,
                        uint64_t j) {
  // Fully unrolled, so that the accumulators live in registers.
  typename L::V acc[R][C];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
    for (int q = 0; q < C; ++q) acc[r][q] = L::set1(0.0f);
  for (uint64_t k = 0; k < K; ++k) {
    typename L::V bk[C];
#pragma GCC unroll 8
    for (int q = 0; q < C; ++q) bk[q] = L::load(b + k * N + j + q * L::W);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const typename L::V ak = L::set1(a[r * K + k]);
#pragma GCC unroll 8
      for (int q = 0; q < C; ++q) acc[r][q] = L::add(acc[r][q], L::mul(bk[q], ak));
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
    for (int q = 0; q < C; ++q) L::store(c + r * N + j + q * L::W, acc[r][q]);
}

template <class L, int R>
inline void matmul_rows(float *c, const float *a, const float *b, uint64_t N, uint64_t K) {
  constexpr uint64_t W = L::W;
  uint64_t j = 0;
  for (; j + 2 * W <= N; j += 2 * W) matmul_tile<L, R, 2>(c, a, b, N, K, j);
  for (; j + W <= N; j += W) matmul_tile<L, R, 1>(c, a, b, N, K, j);
  for (; j < N; ++j)
    for (int r = 0; r < R; ++r) {
      float x = 0.0f;
      for (uint64_t k = 0; k < K; ++k) {
        const float p = b[k * N + j] * a[r * K + k];
        x = x + p;
      }
      c[r * N + j] = x;
    }
}

// Six rows at a time: twelve accumulators of two vectors a row (with the two B vectors and one
// broadcast, fifteen of the sixteen AVX registers) give each loaded B row six uses.
template <class L>
void matmul_block(float *c, const float *a, const float *b, uint64_t M, uint64_t N, uint64_t K) {
  uint64_t i = 0;
  for (; i + 6 <= M; i += 6) matmul_rows<L, 6>(c + i * N, a + i * K, b, N, K);
  for (; i + 4 <= M; i += 4) matmul_rows<L, 4>(c + i * N, a + i * K, b, N, K);
  for (; i < M; ++i) matmul_rows<L, 1>(c + i * N, a + i * K, b, N, K);
}

template <class L>
constexpr default_kernel_set_t kernel_set(const char *name, yew_x86::Level level) {
  return default_kernel_set_t{name,
                              level,
                              &binary_block<L, add_f>,
                              &binary_block<L, sub_f>,
                              &binary_block<L, mul_f>,
                              &binary_block<L, div_f>,
                              &matmul_block<L>};
}

}  // namespace default_kernels_body
