// The 1x1 micro-kernel template shared by the operator library's FMA family and the runtime's
// generated 1x1 family. Each source that includes it gets its own copies (internal linkage),
// compiled for that source's instruction set alone.
//
// One tile: up to 4 output channels (C) by 8 x NV pixels (TILE 24, 16, 8; TILE 0 the masked
// 8-pixel window). Per output value: the bias (or 0 for ADD, or with no bias), then one fused
// multiply-add per input channel in increasing order, then (ADD) the stored output added once,
// then (RELU) max(0, v) with a NaN kept. FROM_IN reads the input planes (rows P apart) and
// writes the dense tile copy ws (row i at kW x i); else it reads ws. The masked window loads
// only the lanes of its mask from the input and the output: it may start before the plane
// (and before the tensor) when the plane has fewer than 8 pixels.
#ifndef PELORA_DORN_X86_OPERATORS_CONV_DIRECT_K1X1_TILE_H
#define PELORA_DORN_X86_OPERATORS_CONV_DIRECT_K1X1_TILE_H

#include <immintrin.h>
#include <stdint.h>

namespace yew_x86::conv {
namespace {

// AHEAD: the prefetch distance in input channels.
template <bool ADD, bool FROM_IN, int TILE, int C, bool RELU = false, int AHEAD = 2>
inline void k1x1(float *out, const float *in, const float *quad, float *ws, const float *bias,
                 int64_t P, int wb, const int32_t *mask) {
  constexpr bool kMasked = TILE == 0;
  constexpr int kW = kMasked ? 8 : TILE;
  constexpr int kNV = kW / 8;
  const __m256i m = kMasked ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(mask))
                            : _mm256_setzero_si256();
  __m256 acc[C][kNV];
  #pragma GCC unroll 16
  for (int j = 0; j < C; ++j) {
    const __m256 start = ADD || !bias ? _mm256_setzero_ps() : _mm256_set1_ps(bias[j]);
    #pragma GCC unroll 16
    for (int v = 0; v < kNV; ++v) acc[j][v] = start;
  }
  for (int i = 0; i < wb; ++i) {
    __m256 x[kNV];
    if (FROM_IN) {
      const float *row = in + i * P;
      _mm_prefetch(reinterpret_cast<const char *>(row + AHEAD * P), _MM_HINT_T0);
      #pragma GCC unroll 16
      for (int v = 0; v < kNV; ++v) {
        x[v] = kMasked ? _mm256_maskload_ps(row, m) : _mm256_loadu_ps(row + 8 * v);
        _mm256_storeu_ps(ws + kW * i + 8 * v, x[v]);
      }
    } else {
      #pragma GCC unroll 16
      for (int v = 0; v < kNV; ++v) x[v] = _mm256_loadu_ps(ws + kW * i + 8 * v);
    }
    const float *q = quad + 4 * i;
    #pragma GCC unroll 16
    for (int j = 0; j < C; ++j) {
      const __m256 w = _mm256_set1_ps(q[j]);
      #pragma GCC unroll 16
      for (int v = 0; v < kNV; ++v) acc[j][v] = _mm256_fmadd_ps(w, x[v], acc[j][v]);
    }
  }
  #pragma GCC unroll 16
  for (int j = 0; j < C; ++j)
    #pragma GCC unroll 16
    for (int v = 0; v < kNV; ++v) {
      float *o = out + j * P + 8 * v;
      __m256 r = acc[j][v];
      if (ADD) r = _mm256_add_ps(kMasked ? _mm256_maskload_ps(o, m) : _mm256_loadu_ps(o), r);
      // max takes its second operand when either is NaN: a NaN value passes, -0 stays -0.
      if (RELU) r = _mm256_max_ps(_mm256_setzero_ps(), r);
      if (kMasked)
        _mm256_maskstore_ps(o, m, r);
      else
        _mm256_storeu_ps(o, r);
    }
}

// The pixel tiles of a plane of P pixels, in order: per step of 24 one tile of 24, or what is
// left as a tile of 16, one of 8 and the masked window (width 0) ending at the plane end.
template <class Tile>
inline void k1x1Tiles(int64_t P, Tile &&tile) {
  for (int64_t t = 0; t < P; t += 24) {
    int64_t left = P - t < 24 ? P - t : 24, at = t;
    if (left == 24) {
      tile(24, at);
      continue;
    }
    if (left >= 16) {
      tile(16, at);
      at += 16;
      left -= 16;
    }
    if (left >= 8) {
      tile(8, at);
      left -= 8;
    }
    if (left > 0) tile(0, P - 8);
  }
}

}  // namespace
}  // namespace yew_x86::conv

#endif
