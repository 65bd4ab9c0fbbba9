// The small-M GEMM and the matrix-vector products at the fma level.
#include "gemm/rowdot.h"
#include "gemm/rowdot_kernels.h"
#include "simd/lanes_avx.h"

namespace yew_x86::gemm {
namespace {

using Lanes = Avx<float>;
using Policy = Fused;

// Fixes the lane and policy template arguments, leaving a plain function whose signature matches
// the gemv pointer in RowDotLevel.
void gemv(int64_t M, int64_t N, float alpha, const float *A, const float *x, float beta,
          float *y) {
  sgemv<Lanes, Policy>(M, N, alpha, A, x, beta, y);
}

// The bool from sgemvT goes back to the caller unchanged and must not be dropped.
bool gemvT(int64_t M, int64_t N, float alpha, const float *A, const float *x, float beta,
           float *y) {
  return sgemvT<Lanes, Policy>(M, N, alpha, A, x, beta, y);
}

}  // namespace

// Initialised by position, so the order must follow RowDotLevel's fields. The extern declaration
// in rowdot_kernels.h gives this const object external linkage; without it the table would be
// local to this source.
const RowDotLevel kRowDot_fma = {"fma", Level::kFma, yew_x86_sgemm_nt_small_m_fma, gemv, gemvT};

}  // namespace yew_x86::gemm

extern "C" void yew_x86_sgemm_nt_small_m_fma(int64_t M, int64_t N, int64_t K, float alpha,
                                             int64_t lda, const float *A, int64_t stride,
                                             float *scratch, int64_t ldb, const float *B,
                                             float beta, int64_t ldc, float *C) {
  yew_x86::gemm::smallM<yew_x86::Avx<float>, yew_x86::Fused>(
      M, N, K, alpha, lda, A, stride, scratch, ldb, B, beta, ldc, C);
}
