// One n16chw pixel (the 16 floats of a channel block) moved with whole 256-bit vectors, for the
// panels the blocked convolutions build: included only by units built for AVX.
#ifndef YEW_RUNTIME_X86_GENERATED_CONV_N16CHW_PIXEL_H
#define YEW_RUNTIME_X86_GENERATED_CONV_N16CHW_PIXEL_H

#include <immintrin.h>

namespace yew::generated {

__attribute__((always_inline)) inline void copyPixel16(float *dst, const float *src) {
  const __m256 lo = _mm256_loadu_ps(src), hi = _mm256_loadu_ps(src + 8);
  _mm256_storeu_ps(dst, lo);
  _mm256_storeu_ps(dst + 8, hi);
}

__attribute__((always_inline)) inline void zeroPixel16(float *dst) {
  _mm256_storeu_ps(dst, _mm256_setzero_ps());
  _mm256_storeu_ps(dst + 8, _mm256_setzero_ps());
}

}  // namespace yew::generated

#endif
