// The locally connected filter at the AVX and FMA levels: the same passes, eight outputs a
// step over each row's whole groups of 32 (fused at the FMA level, product then sum at AVX).
#include <immintrin.h>

#ifndef YNCR_LOCAL_CONV_FMA
#define YNCR_LOCAL_CONV_FMA 0
#endif

#include "yew/neuron/runtime/x86/generated/local_conv_level.h"

namespace yew::neuron::runtime::x86 {
namespace {

template <bool Fused>
struct VectorMadd {
  static constexpr int32_t kBlock = 32;
  static void row(int32_t count, const float *w, const float *x, float *o) {
    for (int32_t c = 0; c < count; c += 8) {
      const __m256 wv = _mm256_loadu_ps(w + c), xv = _mm256_loadu_ps(x + c);
      const __m256 ov = _mm256_loadu_ps(o + c);
#if YNCR_LOCAL_CONV_FMA
      _mm256_storeu_ps(o + c, _mm256_fmadd_ps(wv, xv, ov));
#else
      _mm256_storeu_ps(o + c, _mm256_add_ps(ov, _mm256_mul_ps(wv, xv)));
#endif
    }
  }
};

}  // namespace

#if YNCR_LOCAL_CONV_FMA
#define YNCR_LOCAL_CONV_NAME local_conv_fp32_fma
#else
#define YNCR_LOCAL_CONV_NAME local_conv_fp32_avx
#endif

void YNCR_LOCAL_CONV_NAME(int32_t H, int32_t W, int32_t C, int32_t, int32_t, int32_t, int32_t Ho,
                          int32_t Wo, int32_t k, int32_t p, int32_t, int32_t, int32_t, int32_t,
                          const float *data, const float *weights, uint8_t bias,
                          float *workspace, float *out) {
  local_conv_detail::localConv<VectorMadd<YNCR_LOCAL_CONV_FMA>>(H, W, C, Ho, Wo, k, p, data,
                                                                weights, bias, workspace, out);
}

}  // namespace yew::neuron::runtime::x86
