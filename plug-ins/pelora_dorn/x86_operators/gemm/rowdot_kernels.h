// The dot-product paths' members per level (rowdot_levels.inc over gemm/rowdot_level.h, and the
// plain body).
#ifndef PELORA_DORN_X86_OPERATORS_GEMM_ROWDOT_KERNELS_H
#define PELORA_DORN_X86_OPERATORS_GEMM_ROWDOT_KERNELS_H

#include <stdint.h>

#include "isa_dispatch.h"

extern "C" {
#define YEW_ROWDOT_LEVEL(name, level)                                                          \
  void yew_x86_sgemm_nt_small_m_##name(int64_t M, int64_t N, int64_t K, float alpha,          \
                                       int64_t lda, const float *A, int64_t stride,           \
                                       float *scratch, int64_t ldb, const float *B,           \
                                       float beta, int64_t ldc, float *C);
#include "gemm/rowdot_levels.inc"
#undef YEW_ROWDOT_LEVEL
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

// The plain body (the floor, at the SSE level), then one member per row of rowdot_levels.inc.
extern const RowDotLevel kRowDot_plain;
#define YEW_ROWDOT_LEVEL(name, level) extern const RowDotLevel kRowDot_##name;
#include "gemm/rowdot_levels.inc"
#undef YEW_ROWDOT_LEVEL

const RowDotLevel *rowDotFor(Level level);

}  // namespace yew_x86::gemm

#endif
