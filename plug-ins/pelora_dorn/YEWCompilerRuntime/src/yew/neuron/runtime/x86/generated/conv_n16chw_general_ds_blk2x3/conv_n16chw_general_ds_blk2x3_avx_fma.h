// The micro-kernels of the depthwise n16chw convolution with 2x3 tiles at one set
// (conv_n16chw_general_ds_blk2x3_kernels.inc names avx_fma only): one template over (k, s, post,
// rows, columns) and the named members and their records as instances. 256-bit AVX with FMA,
// unaligned loads and stores; taps only by _mm256_fmadd_ps.
#include <immintrin.h>
#include <stdint.h>

#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_ds_blk2x3/conv_n16chw_general_ds_blk2x3_table.h"

namespace yew::generated {
namespace {

// The epilogue of V halves from lane `half` on: alpha and beta with the second input, the ReLU,
// the store. Both halves of a pixel go one after the other, each 64-byte pixel written whole
// before the next (faster when the output's lines come from memory).
template <bool ADD, int V, int R, int Q>
__attribute__((always_inline)) inline void store(const __m256 (&acc)[V][R][Q], float *dst,
                                                 const float *add_src, int64_t half, int64_t ds,
                                                 bool relu, __m256 alpha, __m256 beta) {
  const __m256 zero = _mm256_setzero_ps();
#pragma GCC unroll 2
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
    for (int c = 0; c < Q; ++c)
#pragma GCC unroll 2
      for (int v = 0; v < V; ++v) {
        __m256 y = acc[v][r][c];
        const int64_t at = r * ds + c * 16 + half + 8 * v;
        // The second input may be the output itself: read each vector just before its store.
        if (ADD) y = _mm256_fmadd_ps(beta, _mm256_loadu_ps(add_src + at), _mm256_mul_ps(alpha, y));
        // max(0, v) returns v for NaN and for either zero.
        if (relu) y = _mm256_max_ps(zero, y);
        _mm256_storeu_ps(dst + at, y);
      }
}

// One filter row (f: its first tap, this half's lanes) over one half of the tile: the row's
// vectors held, every input vector of the row (row: this half's lanes) loaded once and met by
// the taps that read it, in increasing column order for each accumulator.
template <int K, int S, int R, int Q>
__attribute__((always_inline)) inline void rowTaps(__m256 (&acc)[R][Q], const float *f,
                                                   const float *row, int64_t ss) {
  __m256 w[K];
#pragma GCC unroll 5
  for (int j = 0; j < K; ++j) w[j] = _mm256_loadu_ps(f + 16 * j);
#pragma GCC unroll 13
  for (int x = 0; x < S * (Q - 1) + K; ++x) {
    bool used = false;
#pragma GCC unroll 3
    for (int c = 0; c < Q; ++c) used |= x - S * c >= 0 && x - S * c < K;
    if (!used) continue;
#pragma GCC unroll 2
    for (int r = 0; r < R; ++r) {
      const __m256 in = _mm256_loadu_ps(row + S * r * ss + x * 16);
#pragma GCC unroll 3
      for (int c = 0; c < Q; ++c) {
        const int j = x - S * c;
        if (j >= 0 && j < K) acc[r][c] = _mm256_fmadd_ps(w[j], in, acc[r][c]);
      }
    }
  }
}

// Every accumulator takes its taps filter row by filter row, column by column, one fused
// rounding each, however the loads are arranged. k <= 3: all 12 accumulators in flight (enough
// chains to hide the FMA latency), each half's filter row held while every input vector of the
// row is loaded once; the full k = 3 stride-2 tile holds a half's whole filter instead. k = 5:
// one half of the 16 channels at a time, the same row scheme.
// Larger k: one half at a time, each tap's vector loaded once and applied to the whole tile.
template <int K, int S, bool ADD, int R, int Q>
void dsTile(YNCR_DSB_MK_ARGS) {
  // One row and k = 1 reads a single pixel per column: no stride is needed.
  const int64_t ss = (R > 1 || K > 1) ? *src_stride : 0;
  const int64_t ds = R > 1 ? *dst_stride : 0;
  const bool relu = (*relu_flag & 1) != 0;
  const __m256 zero = _mm256_setzero_ps();
  __m256 alpha = zero, beta = zero;
  if (ADD) {
    alpha = _mm256_broadcast_ss(add_scales);
    beta = _mm256_broadcast_ss(add_scales + 1);
  }
  if constexpr (K == 3 && S == 2 && R == 2 && Q == 3) {
    // The full stride-2 tile: most of its input vectors meet a single tap, so the scheme below
    // loads nearly one vector per multiply-add. One half at a time instead, its nine filter
    // vectors held, every input vector of the 5 x 7 field loaded once for all its taps.
#pragma GCC unroll 2
    for (int v = 0; v < 2; ++v) {
      // Input row y, column x meets tap (y - S r, x - S c) of accumulator (r, c): each one still
      // takes its taps filter row by row, column by column.
      __m256 w[K][K], one[1][R][Q];
      auto &acc = one[0];
#pragma GCC unroll 3
      for (int i = 0; i < K; ++i)
#pragma GCC unroll 3
        for (int j = 0; j < K; ++j) w[i][j] = _mm256_loadu_ps(filter + 16 * (i * K + j) + 8 * v);
      const __m256 b = _mm256_loadu_ps(bias + 8 * v);
#pragma GCC unroll 2
      for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
        for (int c = 0; c < Q; ++c) acc[r][c] = b;
#pragma GCC unroll 5
      for (int y = 0; y < S * (R - 1) + K; ++y)
#pragma GCC unroll 7
        for (int x = 0; x < S * (Q - 1) + K; ++x) {
          const __m256 in = _mm256_loadu_ps(src + y * ss + x * 16 + 8 * v);
#pragma GCC unroll 2
          for (int r = 0; r < R; ++r) {
            const int i = y - S * r;
            if (i < 0 || i >= K) continue;
#pragma GCC unroll 3
            for (int c = 0; c < Q; ++c) {
              const int j = x - S * c;
              if (j >= 0 && j < K) acc[r][c] = _mm256_fmadd_ps(w[i][j], in, acc[r][c]);
            }
          }
        }
      store<ADD, 1, R, Q>(one, dst, add_src, 8 * v, ds, relu, alpha, beta);
    }
  } else if constexpr (K <= 3) {
    // Both halves' accumulators (up to 12 chains) in flight, a half's filter row in registers.
    __m256 acc[2][R][Q];
#pragma GCC unroll 2
    for (int v = 0; v < 2; ++v) {
      const __m256 b = _mm256_loadu_ps(bias + 8 * v);
#pragma GCC unroll 2
      for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
        for (int c = 0; c < Q; ++c) acc[v][r][c] = b;
    }
    const float *row = src;
#pragma GCC unroll 3
    for (int i = 0; i < K; ++i, row += ss)
#pragma GCC unroll 2
      for (int v = 0; v < 2; ++v)
        rowTaps<K, S, R, Q>(acc[v], filter + 16 * i * K + 8 * v, row + 8 * v, ss);
    store<ADD, 2, R, Q>(acc, dst, add_src, 0, ds, relu, alpha, beta);
  } else {
#pragma GCC unroll 2
    for (int v = 0; v < 2; ++v) {
      __m256 one[1][R][Q];
      auto &acc = one[0];
      const __m256 b = _mm256_loadu_ps(bias + 8 * v);
#pragma GCC unroll 2
      for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
        for (int c = 0; c < Q; ++c) acc[r][c] = b;
      const float *row = src + 8 * v;
      for (int i = 0; i < K; ++i, row += ss) {
        const float *f = filter + 16 * i * K + 8 * v;
        if constexpr (K <= 5) {
          rowTaps<K, S, R, Q>(acc, f, row, ss);
        } else {
#pragma GCC unroll 11
          for (int j = 0; j < K; ++j) {
            const __m256 w = _mm256_loadu_ps(f + 16 * j);
#pragma GCC unroll 2
            for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
              for (int c = 0; c < Q; ++c)
                acc[r][c] = _mm256_fmadd_ps(w, _mm256_loadu_ps(row + S * r * ss + (S * c + j) * 16),
                                            acc[r][c]);
          }
        }
      }
      store<ADD, 1, R, Q>(one, dst, add_src, 8 * v, ds, relu, alpha, beta);
    }
  }
}

}  // namespace

#define YNCR_DS_BLK2X3(set, k, s, post, R, Q)                                            \
  PELORA_AT_##set(void YNCR_DSB_NAME(k, s, post, R, Q)(YNCR_DSB_MK_ARGS) {               \
    dsTile<k, s, YNCR_DSB_ADD_##post, R, Q>(src, add_src, dst, filter, bias, add_scales, \
                                            relu_flag, src_stride, dst_stride);          \
  })
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_ds_blk2x3/conv_n16chw_general_ds_blk2x3_kernels.inc"
#undef YNCR_DS_BLK2X3

const DsBlk2x3Member kDsBlk2x3Members[] = {
#define YNCR_DS_BLK2X3(set, k, s, post, R, Q)                                                      \
  PELORA_AT_##set({YNCR_DSB_STR(YNCR_DSB_NAME(k, s, post, R, Q)), k, s, YNCR_DSB_ADD_##post, R, Q, \
                   YNCR_DSB_NAME(k, s, post, R, Q)}, )
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_ds_blk2x3/conv_n16chw_general_ds_blk2x3_kernels.inc"
#undef YNCR_DS_BLK2X3
};
const int kDsBlk2x3MemberCount =
    static_cast<int>(sizeof(kDsBlk2x3Members) / sizeof(kDsBlk2x3Members[0]));
static_assert(kDsBlk2x3MemberCount == 144, "the tests expect 144 rows");

}  // namespace yew::generated
