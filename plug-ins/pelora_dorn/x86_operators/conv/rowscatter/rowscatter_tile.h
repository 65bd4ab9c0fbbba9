// The row-scatter micro-kernel, written once over the run width W, the block's channel count C
// and the block width (4 lanes: 128-bit, product then sum; 16 lanes: 256-bit fused, one vector
// for C <= 8 and two above). Each sum starts from zero, runs over the input channels in order
// and is added to the output once. Include only from the level files.
#ifndef PELORA_DORN_X86_OPERATORS_CONV_ROWSCATTER_ROWSCATTER_TILE_H
#define PELORA_DORN_X86_OPERATORS_CONV_ROWSCATTER_ROWSCATTER_TILE_H

#include <immintrin.h>
#include <stdint.h>

namespace yew_x86::conv {

template <int W, int C, int LANES>
void rowscatter(float *out, const float *in, const float *weights, int step, int K,
                int out_stride, int in_stride) {
  if (K <= 0 || !out || !in || !weights) return;
  const int64_t is = in_stride, st = step, os = out_stride;
  alignas(32) float sums[W][LANES];
  if constexpr (LANES == 4) {
    if constexpr (W == 1 && C == 1) {
      float s = 0.0f;
      for (int64_t k = 0; k < K; ++k) s = s + in[k * is] * weights[4 * k];
      out[0] = out[0] + s;
      return;
    } else {
      __m128 acc[W];
      #pragma GCC unroll 16
      for (int j = 0; j < W; ++j) acc[j] = _mm_setzero_ps();
      for (int64_t k = 0; k < K; ++k) {
        const __m128 row = _mm_loadu_ps(weights + 4 * k);
        #pragma GCC unroll 16
        for (int j = 0; j < W; ++j)
          acc[j] = _mm_add_ps(acc[j], _mm_mul_ps(_mm_set1_ps(in[k * is + j * st]), row));
      }
      #pragma GCC unroll 16
      for (int j = 0; j < W; ++j) _mm_store_ps(sums[j], acc[j]);
    }
  } else {
#ifdef __FMA__
    constexpr int kV = C > 8 ? 2 : 1;
    __m256 acc[W][kV];
    #pragma GCC unroll 16
    for (int j = 0; j < W; ++j)
      #pragma GCC unroll 16
      for (int v = 0; v < kV; ++v) acc[j][v] = _mm256_setzero_ps();
    for (int64_t k = 0; k < K; ++k) {
      __m256 row[kV];
      #pragma GCC unroll 16
      for (int v = 0; v < kV; ++v) row[v] = _mm256_loadu_ps(weights + 16 * k + 8 * v);
      #pragma GCC unroll 16
      for (int j = 0; j < W; ++j) {
        const __m256 x = _mm256_set1_ps(in[k * is + j * st]);
        #pragma GCC unroll 16
        for (int v = 0; v < kV; ++v) acc[j][v] = _mm256_fmadd_ps(x, row[v], acc[j][v]);
      }
    }
    #pragma GCC unroll 16
    for (int j = 0; j < W; ++j)
      #pragma GCC unroll 16
      for (int v = 0; v < kV; ++v) _mm256_store_ps(sums[j] + 8 * v, acc[j][v]);
#else
    static_assert(LANES == 4, "the 16-channel kernels are compiled for FMA");
#endif
  }
  #pragma GCC unroll 16
  for (int l = 0; l < C; ++l)
    #pragma GCC unroll 16
    for (int j = 0; j < W; ++j) out[l * os + j] = out[l * os + j] + sums[j][l];
}

}  // namespace yew_x86::conv

#endif
