// Dot-product paths over eight-lane accumulators, written once over lane traits K and a
// multiply-add policy P: the small-M GEMM for A times B transposed (M <= 16 at the entry point)
// and the single-precision matrix-vector products. Instantiated per level by the rowdot family
// and, at the AVX+FMA set, by the compiled-graph runtime's few-rows GEMM.
#ifndef PELORA_DORN_X86_OPERATORS_GEMM_ROWDOT_H
#define PELORA_DORN_X86_OPERATORS_GEMM_ROWDOT_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "simd/lanes_scalar.h"

namespace yew_x86::gemm {

// Eight lanes in plain code: the scalar body of the matrix-vector products, in the vector order.
struct Portable8 {
  using T = float;
  struct V {
    float l[8];
  };
  static constexpr size_t W = 8;
  static V load(const float *p) {
    V v;
    memcpy(v.l, p, sizeof(v.l));
    return v;
  }
  static void store(float *p, V v) { memcpy(p, v.l, sizeof(v.l)); }
  static V set1(float x) {
    V v;
    for (float &l : v.l) l = x;
    return v;
  }
  static V add(V a, V b) {
    for (int i = 0; i < 8; ++i) a.l[i] = a.l[i] + b.l[i];
    return a;
  }
  static V mul(V a, V b) {
    for (int i = 0; i < 8; ++i) a.l[i] = a.l[i] * b.l[i];
    return a;
  }
};

template <class K>
void lanesOf(typename K::V v, float out[8]) {
  K::store(out, v);
}

// ((l0 + l1) + (l2 + l3)) + (l4 + l5) + (l6 + l7), left to right.
inline float pairwiseLanes(const float l[8]) {
  float s = (l[0] + l[1]) + (l[2] + l[3]);
  s = s + (l[4] + l[5]);
  return s + (l[6] + l[7]);
}

inline float scaled(float alpha, float s, float beta, const float *c) {
  return beta == 0.0f ? alpha * s : alpha * s + beta * *c;
}

// Scalar dot product over all K in order (the columns outside the tiles).
inline float plainDot(const float *a, const float *b, int64_t K) {
  float s = 0.0f;
  for (int64_t k = 0; k < K; ++k) s = s + a[k] * b[k];
  return s;
}

// One A group of up to four rows in chunks of eight K values, 32 floats per chunk.
inline void smallMPack(int64_t rows, int64_t K, int64_t lda, const float *A, int64_t stride,
                       float *scratch) {
  for (int64_t q = 0; q * 8 < K; ++q)
    for (int64_t g = 0; g < rows; ++g)
      for (int64_t l = 0; l < 8 && q * 8 + l < K; ++l)
        scratch[q * stride + 8 * g + l] = A[g * lda + q * 8 + l];
}

// R rows by Q columns of C per tile step, SC chunks of eight K values per vector step. A_ROW:
// the vector part reads the A row itself (the one-row kernel) instead of the scratch.
// The loops over R, Q and SC are unrolled so the accumulators and B vectors live in registers
// (left rolled, they sit in memory and every update goes through a load and a store).
template <class K, class P, int R, int Q, int SC, bool A_ROW>
void smallMGroup(int64_t tiled, int64_t N, int64_t Kd, float alpha, int64_t stride,
                 const float *scratch, int64_t lda, const float *A, int64_t ldb, const float *B,
                 float beta, int64_t ldc, float *C) {
  using V = typename K::V;
  const int64_t steps = Kd / (8 * SC), kv = steps * 8 * SC;
  for (int64_t n0 = 0; n0 < tiled; n0 += Q) {
    V acc[R][Q];
    float rem[R][Q];
#pragma GCC unroll 4
    for (int rr = 0; rr < R; ++rr)
#pragma GCC unroll 4
      for (int qq = 0; qq < Q; ++qq) {
        acc[rr][qq] = K::set1(0.0f);
        rem[rr][qq] = 0.0f;
      }
    for (int64_t s = 0; s < steps; ++s) {
      V b[Q][SC];
#pragma GCC unroll 4
      for (int qq = 0; qq < Q; ++qq)
#pragma GCC unroll 4
        for (int c = 0; c < SC; ++c) b[qq][c] = K::load(B + (n0 + qq) * ldb + (s * SC + c) * 8);
#pragma GCC unroll 4
      for (int rr = 0; rr < R; ++rr)
#pragma GCC unroll 4
        for (int c = 0; c < SC; ++c) {
          const V a = A_ROW ? K::load(A + rr * lda + (s * SC + c) * 8)
                            : K::load(scratch + (s * SC + c) * stride + 8 * rr);
#pragma GCC unroll 4
          for (int qq = 0; qq < Q; ++qq) acc[rr][qq] = P::template madd<K>(a, b[qq][c], acc[rr][qq]);
        }
    }
    for (int64_t k = kv; k < Kd; ++k)
#pragma GCC unroll 4
      for (int rr = 0; rr < R; ++rr)
#pragma GCC unroll 4
        for (int qq = 0; qq < Q; ++qq)
          rem[rr][qq] = rem[rr][qq] + A[rr * lda + k] * B[(n0 + qq) * ldb + k];
#pragma GCC unroll 4
    for (int rr = 0; rr < R; ++rr)
#pragma GCC unroll 4
      for (int qq = 0; qq < Q; ++qq) {
        alignas(32) float l[8];
        lanesOf<K>(acc[rr][qq], l);
        float *c = C + rr * ldc + n0 + qq;
        *c = scaled(alpha, pairwiseLanes(l) + rem[rr][qq], beta, c);
      }
  }
  for (int64_t n = tiled; n < N; ++n)
#pragma GCC unroll 4
    for (int rr = 0; rr < R; ++rr) {
      float *c = C + rr * ldc + n;
      *c = scaled(alpha, plainDot(A + rr * lda, B + n * ldb, Kd), beta, c);
    }
}

// One group of R = 4, 3, 2 or 1 rows of A against all N rows of B: its column step and depth
// step (4: 2 and 24, 3: 3 and 8, 2: 4 and 8, 1: 4 and 16 below N - N mod 32, its A row read in
// place). The runtime's few-rows GEMM names these groups one by one.
template <class K, class P, int R>
void smallMRows(int64_t N, int64_t Kd, float alpha, int64_t stride, const float *scratch,
                int64_t lda, const float *A, int64_t ldb, const float *B, float beta, int64_t ldc,
                float *C) {
  static_assert(R >= 1 && R <= 4, "row groups of 1 to 4");
  if constexpr (R == 4)
    smallMGroup<K, P, 4, 2, 3, false>(N - N % 2, N, Kd, alpha, stride, scratch, lda, A, ldb, B,
                                      beta, ldc, C);
  else if constexpr (R == 3)
    smallMGroup<K, P, 3, 3, 1, false>(N / 3 * 3, N, Kd, alpha, stride, scratch, lda, A, ldb, B,
                                      beta, ldc, C);
  else if constexpr (R == 2)
    smallMGroup<K, P, 2, 4, 1, false>(N - N % 4, N, Kd, alpha, stride, scratch, lda, A, ldb, B,
                                      beta, ldc, C);
  else
    smallMGroup<K, P, 1, 4, 2, true>(N - N % 32, N, Kd, alpha, stride, scratch, lda, A, ldb, B,
                                     beta, ldc, C);
}

template <class K, class P>
void smallM(int64_t M, int64_t N, int64_t Kd, float alpha, int64_t lda, const float *A,
            int64_t stride, float *scratch, int64_t ldb, const float *B, float beta, int64_t ldc,
            float *C) {
  if (M <= 0 || N <= 0) return;
  int64_t m = 0;
  for (; m + 4 <= M; m += 4) {
    smallMPack(4, Kd, lda, A + m * lda, stride, scratch);
    smallMRows<K, P, 4>(N, Kd, alpha, stride, scratch, lda, A + m * lda, ldb, B, beta, ldc,
                        C + m * ldc);
  }
  const float *a = A + m * lda;
  float *c = C + m * ldc;
  switch (M - m) {
    case 3:
      smallMPack(3, Kd, lda, a, stride, scratch);
      smallMRows<K, P, 3>(N, Kd, alpha, stride, scratch, lda, a, ldb, B, beta, ldc, c);
      break;
    case 2:
      smallMPack(2, Kd, lda, a, stride, scratch);
      smallMRows<K, P, 2>(N, Kd, alpha, stride, scratch, lda, a, ldb, B, beta, ldc, c);
      break;
    case 1:
      smallMRows<K, P, 1>(N, Kd, alpha, stride, scratch, lda, a, ldb, B, beta, ldc, c);
      break;
    default:
      break;
  }
}

// y = alpha A x + beta y, A dense M x N: rows in fours, eight columns per step, lanes reduced
// 0 to 7 in order, then the remaining columns one at a time; beta always multiplies.
template <class K, class P>
void sgemv(int64_t M, int64_t N, float alpha, const float *A, const float *x, float beta,
           float *y) {
  using V = typename K::V;
  auto finish = [&](V acc, const float *row, int64_t i) {
    alignas(32) float l[8];
    lanesOf<K>(acc, l);
    float s = l[0];
    for (int j = 1; j < 8; ++j) s = s + l[j];
    for (int64_t j = N - N % 8; j < N; ++j) s = s + row[j] * x[j];
    y[i] = alpha * s + beta * y[i];
  };
  int64_t i = 0;
  for (; i + 4 <= M; i += 4) {
    V acc[4] = {K::set1(0.0f), K::set1(0.0f), K::set1(0.0f), K::set1(0.0f)};
    for (int64_t j = 0; j + 8 <= N; j += 8) {
      const V xv = K::load(x + j);
      for (int r = 0; r < 4; ++r) acc[r] = P::template madd<K>(K::load(A + (i + r) * N + j), xv, acc[r]);
    }
    for (int r = 0; r < 4; ++r) finish(acc[r], A + (i + r) * N, i + r);
  }
  for (; i < M; ++i) {
    V acc = K::set1(0.0f);
    for (int64_t j = 0; j + 8 <= N; j += 8)
      acc = P::template madd<K>(K::load(A + i * N + j), K::load(x + j), acc);
    finish(acc, A + i * N, i);
  }
}

// y = alpha A^T x + beta y: a zeroed scratch of N floats gathers x[i] A[i][j] over i in order.
// Returns false (y untouched) when the scratch cannot be had.
template <class K, class P>
bool sgemvT(int64_t M, int64_t N, float alpha, const float *A, const float *x, float beta,
            float *y) {
  const size_t bytes = (static_cast<size_t>(N) * sizeof(float) + 31) & ~size_t{31};
  float *acc = static_cast<float *>(aligned_alloc(32, bytes));
  if (!acc) return false;
  memset(acc, 0, bytes);
  using S = Scalar<float>;
  for (int64_t i = 0; i < M; ++i) {
    const float *row = A + i * N;
    const typename K::V xv = K::set1(x[i]);
    int64_t j = 0;
    for (; j + 8 <= N; j += 8)
      K::store(acc + j, P::template madd<K>(xv, K::load(row + j), K::load(acc + j)));
    for (; j < N; ++j) acc[j] = P::template madd<S>(x[i], row[j], acc[j]);
  }
  for (int64_t j = 0; j < N; ++j) y[j] = alpha * acc[j] + beta * y[j];
  free(acc);
  return true;
}

}  // namespace yew_x86::gemm

#endif
