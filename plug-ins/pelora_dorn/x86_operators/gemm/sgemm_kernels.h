// The packed GEMM's members: for each level its micro-kernels and its four mode kernels.
#ifndef PELORA_DORN_X86_OPERATORS_GEMM_SGEMM_KERNELS_H
#define PELORA_DORN_X86_OPERATORS_GEMM_SGEMM_KERNELS_H

#include <stdint.h>

#include "isa_dispatch.h"

extern "C" {
typedef void (*yew_x86_sgemm_kernel_fn)(int64_t M, int64_t N, int64_t K, float alpha,
                                         const float *A, int64_t lda, const float *B, int64_t ldb,
                                         float *workspace, float beta, float *C, int64_t ldc);
typedef void (*yew_x86_sgemm_micro_fn)(const float *A, const float *B, float *C, int64_t rows,
                                        int64_t kk);
typedef void (*yew_x86_sgemm_quadrant_fn)(int64_t rows, int64_t cols, int64_t kc,
                                           const float *A, const float *B, float *C);

#define YEW_SGEMM_LEVEL(name, level)                                                         \
  void yew_x86_sgemm_nn_##name(int64_t, int64_t, int64_t, float, const float *, int64_t,    \
                               const float *, int64_t, float *, float, float *, int64_t);   \
  void yew_x86_sgemm_nt_##name(int64_t, int64_t, int64_t, float, const float *, int64_t,    \
                               const float *, int64_t, float *, float, float *, int64_t);   \
  void yew_x86_sgemm_tn_##name(int64_t, int64_t, int64_t, float, const float *, int64_t,    \
                               const float *, int64_t, float *, float, float *, int64_t);   \
  void yew_x86_sgemm_tt_##name(int64_t, int64_t, int64_t, float, const float *, int64_t,    \
                               const float *, int64_t, float *, float, float *, int64_t);   \
  void yew_x86_sgemm_quadrant_##name(int64_t, int64_t, int64_t, const float *, const float *, \
                                     float *);
#include "gemm/sgemm_levels.inc"
#undef YEW_SGEMM_LEVEL
}

namespace yew_x86::gemm {

struct MicroKernelRow {
  const char *name;
  int64_t width, fixed_k;
  yew_x86_sgemm_micro_fn fn;
};

// One per row of sgemm_kernels.inc.
constexpr unsigned kMicroKernelCount = 0
#define YEW_SGEMM_KERNEL(...) +1
#include "gemm/sgemm_kernels.inc"
#undef YEW_SGEMM_KERNEL
    ;

struct SgemmLevel {
  const char *name;
  Level level;
  MicroKernelRow kernels[kMicroKernelCount];  // table order of sgemm_kernels.inc
  yew_x86_sgemm_kernel_fn nn, nt, tn, tt;
  // The quadrant product as one micro-kernel call per K tile, and the one the mode kernels use:
  // register blocks kept across the K tiles, from 0 when `zero` (same bits).
  yew_x86_sgemm_quadrant_fn quadrant;
  void (*quadrant_fused)(int64_t rows, int64_t cols, int64_t kc, const float *A, const float *B,
                         float *C, bool zero);
};

#define YEW_SGEMM_LEVEL(name, level) extern const SgemmLevel kSgemm_##name;
#include "gemm/sgemm_levels.inc"
#undef YEW_SGEMM_LEVEL

// Every level in table order.
const SgemmLevel *const *sgemmLevels(int *count);
// The best level `level` admits, or nullptr (the packed GEMM has no scalar body).
const SgemmLevel *sgemmFor(Level level);

}  // namespace yew_x86::gemm

#endif
