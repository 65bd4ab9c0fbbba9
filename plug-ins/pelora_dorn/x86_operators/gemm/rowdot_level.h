// The small-M GEMM and the matrix-vector products at one level: the template of the family's
// generated per-level sources, which include the level header (simd/level_<set>.h) first.
#include "gemm/rowdot.h"
#include "gemm/rowdot_kernels.h"

namespace yew_x86::gemm {
namespace {

using Lanes = yew::simd::level::Lanes<float>;
using Policy = yew::simd::level::Madd;

}  // namespace
}  // namespace yew_x86::gemm

// Each row of rowdot_levels.inc becomes a RowDotLevel table and the extern "C" function it points
// to; a row (fma, kFma) would give kRowDot_fma holding "fma" and Level::kFma. Braces do not shield
// commas from the preprocessor, so PELORA_AT_<name> must accept a variable number of arguments.
// The function is defined after the namespace closes, hence the qualified Lanes and Policy, which
// must stay the same pair the table's sgemv and sgemvT use.
#define YEW_ROWDOT_LEVEL(name, level)                                                        \
  PELORA_AT_##name(                                                                          \
      namespace yew_x86::gemm {                                                              \
        const RowDotLevel kRowDot_##name = {#name, Level::level,                             \
                                            yew_x86_sgemm_nt_small_m_##name,                 \
                                            sgemv<Lanes, Policy>, sgemvT<Lanes, Policy>};    \
      } extern "C" void yew_x86_sgemm_nt_small_m_##name(                                     \
          int64_t M, int64_t N, int64_t K, float alpha, int64_t lda, const float *A,         \
          int64_t stride, float *scratch, int64_t ldb, const float *B, float beta,           \
          int64_t ldc, float *C) {                                                           \
        yew_x86::gemm::smallM<yew_x86::gemm::Lanes, yew_x86::gemm::Policy>(                  \
            M, N, K, alpha, lda, A, stride, scratch, ldb, B, beta, ldc, C);                  \
      })
#include "gemm/rowdot_levels.inc"
#undef YEW_ROWDOT_LEVEL
