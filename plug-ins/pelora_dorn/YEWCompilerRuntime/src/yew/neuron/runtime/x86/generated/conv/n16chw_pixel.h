// One n16chw pixel (the 16 floats of a channel block) moved with whole 256-bit vectors, for the
// panels the blocked convolutions build, and the merge of a border tile into the output:
// included only by units built for AVX.
#ifndef YEW_RUNTIME_X86_GENERATED_CONV_N16CHW_PIXEL_H
#define YEW_RUNTIME_X86_GENERATED_CONV_N16CHW_PIXEL_H

#include <immintrin.h>
#include <stdint.h>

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

// dst[i] for i < end, 8 at a time: tile (+ second) (+ the old dst), then max(v, +0) with v
// first (NaN and -0 give +0); each add rounds once.
template <bool ADD, bool ACC, bool RELU>
__attribute__((always_inline)) inline void mergeTile(float *dst, const float *tile,
                                                     const float *second, int64_t end) {
  for (int64_t i = 0; i < end; i += 8) {
    __m256 v = _mm256_loadu_ps(tile + i);
    if (ADD) v = _mm256_add_ps(v, _mm256_loadu_ps(second + i));
    if (ACC) v = _mm256_add_ps(v, _mm256_loadu_ps(dst + i));
    if (RELU) v = _mm256_max_ps(v, _mm256_setzero_ps());
    _mm256_storeu_ps(dst + i, v);
  }
}

}  // namespace yew::generated

#endif
