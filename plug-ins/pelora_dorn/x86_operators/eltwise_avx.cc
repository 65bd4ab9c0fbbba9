// The 256-bit member of the combination of several inputs (AVX instructions only).
#include "eltwise_kernels.h"
#include "simd/lanes_avx.h"
#include "yew_x86.h"

namespace yew_x86 {
// These two macros filter the rows of eltwise_kernels.inc: a row named avx expands to its
// definition and one named scalar to nothing.
#define YEW_ELTWISE_ONLY_avx(...) __VA_ARGS__
#define YEW_ELTWISE_ONLY_scalar(...)
// The row name is pasted onto YEW_ELTWISE_ONLY_, so a row with a new name needs its own macro
// above.
#define YEW_ELTWISE_SET(name, level, traits, from_last)                                     \
  YEW_ELTWISE_ONLY_##name(constexpr EltwiseOps<float> kEltwise_##name##_f32 =               \
                              makeEltwiseOps<traits<float>, from_last>(#name, Level::level);)
#include "eltwise_kernels.inc"
#undef YEW_ELTWISE_SET
}  // namespace yew_x86

extern "C" {

// Runs AVX code without asking for the active level, so the caller must know the processor has it.
// With count 0, in may be null and the starting value -FLT_MAX goes through alpha and beta.
void yew_x86_eltwise_max_avx(size_t count, size_t n, const float *const *in, float *out,
                             float alpha, float beta) {
  if (n && (in || !count) && out) yew_x86::kEltwise_avx_f32.max(count, n, in, out, alpha, beta);
}
void yew_x86_eltwise_prod_avx(size_t count, size_t n, const float *const *in, float *out,
                              float alpha, float beta) {
  if (n && (in || !count) && out) yew_x86::kEltwise_avx_f32.prod(count, n, in, out, alpha, beta);
}
void yew_x86_eltwise_sum_avx(size_t count, size_t n, const float *const *in, float *out,
                             const float *coeff, float alpha, float beta) {
  if (n && ((in && coeff) || !count) && out)
    yew_x86::kEltwise_avx_f32.sum(count, n, in, out, coeff, alpha, beta);
}

}  // extern "C"
