// The dot-product paths' members per level (gemm/rowdot_<level>.cc and the plain body).
#ifndef PELORA_DORN_X86_OPERATORS_GEMM_ROWDOT_KERNELS_H
#define PELORA_DORN_X86_OPERATORS_GEMM_ROWDOT_KERNELS_H

#include <stdint.h>

#include "isa_dispatch.h"

extern "C" {
void yew_x86_sgemm_nt_small_m_avx(int64_t M, int64_t N, int64_t K, float alpha, int64_t lda,
                                  const float *A, int64_t stride, float *scratch, int64_t ldb,
                                  const float *B, float beta, int64_t ldc, float *C);
void yew_x86_sgemm_nt_small_m_fma(int64_t M, int64_t N, int64_t K, float alpha, int64_t lda,
                                  const float *A, int64_t stride, float *scratch, int64_t ldb,
                                  const float *B, float beta, int64_t ldc, float *C);
}

namespace yew_x86::gemm {

struct RowDotLevel {
  const char *name;
  Level level;
  // nullptr where the level has no small-M path (the plain body).
  void (*small_m)(int64_t M, int64_t N, int64_t K, float alpha, int64_t lda, const float *A,
                  int64_t stride, float *scratch, int64_t ldb, const float *B, float beta,
                  int64_t ldc, float *C);
  void (*gemv)(int64_t M, int64_t N, float alpha, const float *A, const float *x, float beta,
               float *y);
  bool (*gemv_t)(int64_t M, int64_t N, float alpha, const float *A, const float *x, float beta,
                 float *y);
};

// Table order: plain (runs at the SSE level), avx, fma.
#define YEW_ROWDOT_LEVELS(X) X(plain, kSse) X(avx, kAvx) X(fma, kFma)
#define YEW_ROWDOT_DECLARE(name, level) extern const RowDotLevel kRowDot_##name;
YEW_ROWDOT_LEVELS(YEW_ROWDOT_DECLARE)
#undef YEW_ROWDOT_DECLARE

const RowDotLevel *rowDotFor(Level level);

}  // namespace yew_x86::gemm

#endif
