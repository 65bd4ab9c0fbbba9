// The vector bodies of the 2x3-block tile kernels and tile epilogues (the tile record is
// conv_n16chw_general_direct_blk2x3_table.h): included only by a unit built for AVX with FMA.
// 256-bit AVX and FMA instructions only; every sum of the chain is one _mm256_fmadd_ps.
#ifndef YEW_RUNTIME_X86_GENERATED_CONV_BLK2X3_TILE_H
#define YEW_RUNTIME_X86_GENERATED_CONV_BLK2X3_TILE_H

#include <immintrin.h>
#include <stdint.h>

#include <type_traits>

#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3/conv_n16chw_general_direct_blk2x3_table.h"

namespace yew::generated {

// The lane-wise sum the epilogues and the add post-operation are made of.
__attribute__((always_inline)) inline __m256 conv_n16chw_general_direct_blk2x3_vec8_add(__m256 a,
                                                                                       __m256 b) {
  return _mm256_add_ps(a, b);
}

namespace blk2x3 {

// A byte offset in whole floats: strides are counts of bytes, used rounded down to 4.
template <class T>
__attribute__((always_inline)) inline T *byteStep(T *p, uint64_t bytes) {
  using Byte = typename std::conditional<std::is_const<T>::value, const char, char>::type;
  return reinterpret_cast<T *>(reinterpret_cast<Byte *>(p) + (bytes & ~uint64_t{3}));
}

// max(v, +0) with the +0 in the second operand: NaN and either zero give +0.
__attribute__((always_inline)) inline __m256 relu8(__m256 v) {
  return _mm256_max_ps(v, _mm256_setzero_ps());
}
inline float relu1(float v) { return v > 0.0f ? v : 0.0f; }

// One channel of one tap: the 16 weights meet the six input floats of the tile positions.
template <int S>
__attribute__((always_inline)) inline void channelStep(__m256 (&acc)[2][3][2], const float *f,
                                                       const float *x, uint64_t row1) {
  const __m256 w0 = _mm256_loadu_ps(f), w1 = _mm256_loadu_ps(f + 8);
  _mm_prefetch(reinterpret_cast<const char *>(f + 256), _MM_HINT_T0);
  const float *x1 = byteStep(x, row1);
#pragma GCC unroll 3
  for (int p = 0; p < 3; ++p) {
    const __m256 v0 = _mm256_broadcast_ss(x + 16 * S * p);
    const __m256 v1 = _mm256_broadcast_ss(x1 + 16 * S * p);
    acc[0][p][0] = _mm256_fmadd_ps(w0, v0, acc[0][p][0]);
    acc[0][p][1] = _mm256_fmadd_ps(w1, v0, acc[0][p][1]);
    acc[1][p][0] = _mm256_fmadd_ps(w0, v1, acc[1][p][0]);
    acc[1][p][1] = _mm256_fmadd_ps(w1, v1, acc[1][p][1]);
  }
}

// One tile kernel body: KH x KW taps at stride S, post-operation POST (Blk2x3Post). The tap
// loops stay loops and the six positions unroll; the sixteen channel steps of a block unroll
// by four, which sheds most of the loop's own work (unrolled further they ran slower).
template <int KH, int KW, int S, int POST>
void tile(YNCR_BLK2X3_TILE_ARGS) {
  __m256 acc[2][3][2];
  const uint64_t drs = *dst_row_stride;
  float *dst1 = byteStep(dst, drs);
#pragma GCC unroll 3
  for (int p = 0; p < 3; ++p)
    for (int h = 0; h < 2; ++h) {
      // bias is not read (and may be null) when the tile starts from dst.
      acc[0][p][h] = accumulate ? _mm256_loadu_ps(dst + 16 * p + 8 * h) : _mm256_loadu_ps(bias + 8 * h);
      acc[1][p][h] = accumulate ? _mm256_loadu_ps(dst1 + 16 * p + 8 * h) : _mm256_loadu_ps(bias + 8 * h);
    }
  const int32_t full = ic / 16 * 16;
  const uint64_t rs = *src_row_stride, bs = *src_blk_stride, row1 = S * rs;
  const float *f = filter;
  // No channel: no tap address is formed either (src and filter may be null).
  const int taps = ic > 0 ? KH * KW : 0;
#pragma GCC unroll 1
  for (int t = 0; t < taps; ++t) {
    const int i = t / KW, j = t % KW;
    const float *blk = byteStep(src, static_cast<uint64_t>(i) * rs) + 16 * j;
    for (int32_t b = 0; b < full; b += 16, blk = byteStep(blk, bs)) {
#pragma GCC unroll 4
      for (int c = 0; c < 16; ++c, f += 16) channelStep<S>(acc, f, blk + c, row1);
    }
    for (int32_t c = 0; c < ic - full; ++c, f += 16) channelStep<S>(acc, f, blk + c, row1);
  }
  constexpr bool kAdd = POST == kBlk2x3Add || POST == kBlk2x3AddRelu;
  constexpr bool kRelu = POST == kBlk2x3Relu || POST == kBlk2x3AddRelu;
  if (kAdd) {
    // The whole addend tile before the first store: it may be the dst tile itself.
    const float *add1 = byteStep(addend, drs);
    __m256 e[2][3][2];
#pragma GCC unroll 3
    for (int p = 0; p < 3; ++p)
      for (int h = 0; h < 2; ++h) {
        e[0][p][h] = _mm256_loadu_ps(addend + 16 * p + 8 * h);
        e[1][p][h] = _mm256_loadu_ps(add1 + 16 * p + 8 * h);
      }
#pragma GCC unroll 3
    for (int p = 0; p < 3; ++p)
      for (int h = 0; h < 2; ++h)
        for (int r = 0; r < 2; ++r)
          acc[r][p][h] = conv_n16chw_general_direct_blk2x3_vec8_add(acc[r][p][h], e[r][p][h]);
  }
#pragma GCC unroll 3
  for (int p = 0; p < 3; ++p)
    for (int h = 0; h < 2; ++h) {
      _mm256_storeu_ps(dst + 16 * p + 8 * h, kRelu ? relu8(acc[0][p][h]) : acc[0][p][h]);
      _mm256_storeu_ps(dst1 + 16 * p + 8 * h, kRelu ? relu8(acc[1][p][h]) : acc[1][p][h]);
    }
}

// One epilogue: ACC adds the stored value last; POST as the tile kernels'. A tail below 8
// floats (the drivers pass multiples of 16) is finished one float at a time, never past count.
template <bool ACC, int POST>
void epilogue(YNCR_BLK2X3_EPILOGUE_ARGS) {
  constexpr bool kAdd = POST == kBlk2x3Add || POST == kBlk2x3AddRelu;
  constexpr bool kRelu = POST == kBlk2x3Relu || POST == kBlk2x3AddRelu;
  if (count <= 0) return;
  const int64_t whole = count / 8 * 8;
  for (int64_t k = 0; k < whole; k += 8) {
    __m256 v = _mm256_loadu_ps(tile + k);
    if (kAdd) v = conv_n16chw_general_direct_blk2x3_vec8_add(v, _mm256_loadu_ps(addend + k));
    if (ACC) v = conv_n16chw_general_direct_blk2x3_vec8_add(v, _mm256_loadu_ps(dst + k));
    _mm256_storeu_ps(dst + k, kRelu ? relu8(v) : v);
  }
  for (int64_t k = whole; k < count; ++k) {
    float v = tile[k];
    if (kAdd) v = v + addend[k];
    if (ACC) v = v + dst[k];
    dst[k] = kRelu ? relu1(v) : v;
  }
}

}  // namespace blk2x3
}  // namespace yew::generated

#endif
