// One n16chw pixel (the 16 floats of a channel block) moved with whole 256-bit vectors, the
// zero-padded panels the blocked convolutions build of it, and the merge of a border tile into
// the output: included only by units built for AVX.
#ifndef YEW_RUNTIME_X86_GENERATED_CONV_N16CHW_PIXEL_H
#define YEW_RUNTIME_X86_GENERATED_CONV_N16CHW_PIXEL_H

#include <immintrin.h>
#include <stdint.h>

#include <algorithm>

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

// The rows x cols window at (y0, x0) of each of groups H x W planes (plane floats apart) into a
// panel, group g row r at panel + g groupFloats + r rowFloats: image pixels copied, the rest
// zeros. A panel row is a run of zeros, one run of neighbouring image pixels and a run of
// zeros: whole-vector copies without a test per pixel, no address formed outside the image.
__attribute__((always_inline)) inline void fillPanel16(float *panel, int64_t rowFloats,
                                                       int64_t groupFloats, const float *in,
                                                       int64_t plane, int64_t H, int64_t W,
                                                       int64_t y0, int64_t x0, int64_t rows,
                                                       int64_t cols, int64_t groups) {
  const int64_t c0 = std::min<int64_t>(cols, std::max<int64_t>(0, -x0));
  const int64_t c1 = std::max(c0, std::min<int64_t>(cols, W - x0));
  for (int64_t g = 0; g < groups; ++g)
    for (int64_t r = 0; r < rows; ++r) {
      float *to = panel + g * groupFloats + r * rowFloats;
      const int64_t y = y0 + r;
      const bool inside = y >= 0 && y < H;
      const int64_t a = inside ? c0 : cols, e = inside ? c1 : cols;
      int64_t c = 0;
      for (; c < a; ++c) zeroPixel16(to + 16 * c);
      if (e > a) {
        const float *from = in + g * plane + (y * W + x0 + a) * 16;
        for (; c < e; ++c) copyPixel16(to + 16 * c, from + 16 * (c - a));
      }
      for (; c < cols; ++c) zeroPixel16(to + 16 * c);
    }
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
