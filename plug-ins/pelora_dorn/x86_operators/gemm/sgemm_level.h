// Instantiates the packed GEMM for one level: the template of the family's generated per-level
// sources, which include the level header (simd/level_<set>.h) first. The level's lane traits
// and multiply-add policy come from there (SSE and AVX round the product and then the sum, FMA
// once per term).
#include "gemm/sgemm_frame.h"
#include "gemm/sgemm_kernels.h"

#define YEW_LV PELORA_LEVEL
#define YEW_LV_TRAITS yew::simd::level::Lanes<float>
#define YEW_LV_POLICY yew::simd::level::Madd

// Two steps are needed because an operand of ## is not macro-expanded: the outer macro expands
// YEW_LV first and the inner one pastes the result. With level sse, mode nn becomes
// yew_x86_sgemm_nn_sse; pasting directly would leave the letters YEW_LV in the name.
#define YEW_CAT3_(a, b, c) a##b##c
#define YEW_CAT3(a, b, c) YEW_CAT3_(a, b, c)
#define YEW_LV_NAME(prefix) YEW_CAT3(prefix, YEW_LV, )

extern "C" {

// Width and fixed_k become template arguments here, so every table row gets its own instantiation
// behind the one signature yew_x86_sgemm_micro_fn, and only rows and kk vary at run time.
#define YEW_SGEMM_KERNEL(kn, width, fixed_k)                                                 \
  void YEW_CAT3(yew_x86_sgemm_kernel_, kn, YEW_CAT3(_, YEW_LV, ))(                           \
      const float *A, const float *B, float *C, int64_t rows, int64_t kk) {                  \
    yew_x86::gemm::microKernel<YEW_LV_TRAITS, YEW_LV_POLICY, width, fixed_k>(A, B, C, rows, \
                                                                             kk);            \
  }
#include "gemm/sgemm_kernels.inc"
#undef YEW_SGEMM_KERNEL

}  // extern "C"

namespace yew_x86::gemm {
namespace {

constexpr MicroKernelRow kRows[] = {
#define YEW_SGEMM_KERNEL(kn, width, fixed_k) \
  {#kn, width, fixed_k, YEW_CAT3(yew_x86_sgemm_kernel_, kn, YEW_CAT3(_, YEW_LV, ))},
#include "gemm/sgemm_kernels.inc"
#undef YEW_SGEMM_KERNEL
};

// Sorts the rows into the lookup set. A row with nonzero fixed_k takes the k48x48 slot, and the
// others are indexed by width / 8 - 1, so width 8 lands in slot 0 and width 48 in slot 5. Widths
// must therefore be multiples of 8, starting at 8. A slot that no row names stays null.
MicroKernelSet microSet() {
  MicroKernelSet set{};
  for (const MicroKernelRow &r : kRows) {
    if (r.fixed_k)
      set.k48x48 = r.fn;
    else
      set.by_width[r.width / 8 - 1] = r.fn;
  }
  return set;
}

const MicroKernelSet kMicro = microSet();

void levelQuadrantFused(int64_t rows, int64_t cols, int64_t kc, const float *A, const float *B,
                        float *C, bool zero) {
  quadrantFused<YEW_LV_TRAITS, YEW_LV_POLICY>(rows, cols, kc, A, B, C, zero);
}

// The unnamed namespace gives each level's object file its own run; with external linkage the
// linker could keep a single copy, compiled for one level, for all of them.
template <bool TA, bool TB>
void run(int64_t M, int64_t N, int64_t K, float alpha, const float *A, int64_t lda,
         const float *B, int64_t ldb, float *ws, float beta, float *C, int64_t ldc) {
  sgemm<YEW_LV_TRAITS, YEW_LV_POLICY, TA, TB>(M, N, K, alpha, A, lda, B, ldb, ws, beta, C, ldc);
}

}  // namespace
}  // namespace yew_x86::gemm

extern "C" {

void YEW_CAT3(yew_x86_sgemm_quadrant_, YEW_LV, )(int64_t rows, int64_t cols, int64_t kc,
                                                const float *A, const float *B, float *C) {
  yew_x86::gemm::quadrant(yew_x86::gemm::kMicro, rows, cols, kc, A, B, C);
}

// The first mode letter stands for A and the second for B, so tn passes true, false.
#define YEW_SGEMM_MODE(mode, ta, tb)                                                          \
  void YEW_CAT3(yew_x86_sgemm_, mode, YEW_CAT3(_, YEW_LV, ))(                                 \
      int64_t M, int64_t N, int64_t K, float alpha, const float *A, int64_t lda,              \
      const float *B, int64_t ldb, float *ws, float beta, float *C, int64_t ldc) {            \
    yew_x86::gemm::run<ta, tb>(M, N, K, alpha, A, lda, B, ldb, ws, beta, C, ldc);             \
  }
YEW_SGEMM_MODE(nn, false, false)
YEW_SGEMM_MODE(nt, false, true)
YEW_SGEMM_MODE(tn, true, false)
YEW_SGEMM_MODE(tt, true, true)
#undef YEW_SGEMM_MODE

}  // extern "C"

namespace yew_x86::gemm {

// The extern declaration in sgemm_kernels.h gives this const object external linkage. Fields are
// filled by position, and nn, nt, tn and tt share one pointer type, so swapping two of them would
// still compile.
const SgemmLevel YEW_CAT3(kSgemm_, YEW_LV, ) = {
    PELORA_LEVEL_NAME,
    Level::PELORA_LEVEL_ENUM,
    {
#define YEW_SGEMM_KERNEL(kn, width, fixed_k) \
  {#kn, width, fixed_k, YEW_CAT3(yew_x86_sgemm_kernel_, kn, YEW_CAT3(_, YEW_LV, ))},
#include "gemm/sgemm_kernels.inc"
#undef YEW_SGEMM_KERNEL
    },
    YEW_CAT3(yew_x86_sgemm_nn_, YEW_LV, ),
    YEW_CAT3(yew_x86_sgemm_nt_, YEW_LV, ),
    YEW_CAT3(yew_x86_sgemm_tn_, YEW_LV, ),
    YEW_CAT3(yew_x86_sgemm_tt_, YEW_LV, ),
    YEW_CAT3(yew_x86_sgemm_quadrant_, YEW_LV, ),
    levelQuadrantFused};

}  // namespace yew_x86::gemm
