// The depthwise n16chw convolution with 2x3 tiles at one set
// (conv_n16chw_general_ds_blk2x3_kernels.inc names avx_fma only, so the entry, drivers, selectors,
// tile sums, packers and sizes below are compiled once, for AVX with FMA, with the members): one
// micro-kernel template over (k, s, post, rows, columns) and the named members and their records
// as instances; the twelve drivers (one template over k and s) with their whole-plane, interior
// and window tile sources, and the packers and sizes of the six blocked types whose filters are
// packed per channel block (one packer over the block width). 256-bit AVX with FMA, unaligned
// loads and stores; taps only by _mm256_fmadd_ps.
#include <immintrin.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv/n16chw_blocked_filter.h"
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

// constexpr: the drivers below choose their members from it at compile time.
constexpr DsBlk2x3Member kDsBlk2x3Members[] = {
#define YNCR_DS_BLK2X3(set, k, s, post, R, Q)                                                      \
  PELORA_AT_##set({YNCR_STR(YNCR_DSB_NAME(k, s, post, R, Q)), k, s, YNCR_DSB_ADD_##post, R, Q,     \
                   YNCR_DSB_NAME(k, s, post, R, Q)}, )
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_ds_blk2x3/conv_n16chw_general_ds_blk2x3_kernels.inc"
#undef YNCR_DS_BLK2X3
};
const int kDsBlk2x3MemberCount =
    static_cast<int>(sizeof(kDsBlk2x3Members) / sizeof(kDsBlk2x3Members[0]));
static_assert(kDsBlk2x3MemberCount == 144, "the tests expect 144 rows");

using yew::neuron::runtime::x86::DepthwiseFusion;

namespace {

// The record from its count on, as the drivers receive it.
#pragma pack(push, 4)
struct FusionTail {
  int32_t count;
  const float *const *extra;
  float alpha;
  const float *coefficients;
  int32_t batch_stride;
};
#pragma pack(pop)
static_assert(offsetof(DepthwiseFusion, extra) - offsetof(DepthwiseFusion, count) ==
                      offsetof(FusionTail, extra) &&
                  offsetof(DepthwiseFusion, batch_stride) - offsetof(DepthwiseFusion, count) ==
                      offsetof(FusionTail, batch_stride) &&
                  sizeof(DepthwiseFusion) - offsetof(DepthwiseFusion, count) == sizeof(FusionTail),
              "the tail is the record from its count on");

// The members of the table, looked up at compile time: a row missing from
// conv_n16chw_general_ds_blk2x3_kernels.inc fails the build.
constexpr DsBlk2x3MicroFn memberOf(int k, int s, bool add, int R, int Q) {
  for (const DsBlk2x3Member &m : kDsBlk2x3Members)
    if (m.k == k && m.s == s && m.add == add && m.R == R && m.Q == Q) return m.fn;
  throw "a micro-kernel missing from conv_n16chw_general_ds_blk2x3_kernels.inc";
}

template <int K, int S, bool ADD, int R, int Q>
inline void callMember(YNCR_DSB_MK_ARGS) {
  constexpr DsBlk2x3MicroFn fn = memberOf(K, S, ADD, R, Q);
  fn(src, add_src, dst, filter, bias, add_scales, relu_flag, src_stride, dst_stride);
}

// Channels, rows (2 or 1), columns (3, 2 or 1) tested in order, each value read only once the
// tests before it passed.
template <int K, int S, bool ADD>
__attribute__((always_inline)) inline void select(YNCR_DSB_SELECT_ARGS) {
  if (*tile_channels != 16) return;
  const int32_t R = *tile_rows;
  if (R != 2 && R != 1) return;
  const int32_t Q = *tile_cols;
  if (Q != 3 && Q != 2 && Q != 1) return;
#define YNCR_DSB_CASE(r, q)                                                                    \
  case r * 4 + q:                                                                              \
    return callMember<K, S, ADD, r, q>(src, add_src, dst, filter, bias, add_scales, relu_flag, \
                                       src_stride, dst_stride);
  switch (R * 4 + Q) {
    YNCR_DSB_CASE(2, 3)
    YNCR_DSB_CASE(2, 2)
    YNCR_DSB_CASE(2, 1)
    YNCR_DSB_CASE(1, 3)
    YNCR_DSB_CASE(1, 2)
    YNCR_DSB_CASE(1, 1)
    default:
      return;
  }
#undef YNCR_DSB_CASE
}

template <bool RELU>
void tileSum(YNCR_DSB_TILE_SUM_ARGS) {
  const int64_t n = *count, R = *rows, w = *width, p = *pitch;
  const __m256 a = _mm256_broadcast_ss(alpha), zero = _mm256_setzero_ps();
  for (int64_t r = 0; r < R; ++r)
    for (int64_t x = 0; x < w; x += 8) {
      const int64_t at = r * p + x;
      __m256 v = _mm256_mul_ps(a, _mm256_loadu_ps(dst + at));
      for (int64_t i = 0; i < n; ++i)
        v = _mm256_fmadd_ps(_mm256_broadcast_ss(coefficients + i), _mm256_loadu_ps(table[i] + at),
                            v);
      // max(v, 0) returns 0 for NaN and for either zero.
      if (RELU) v = _mm256_max_ps(v, zero);
      _mm256_storeu_ps(dst + at, v);
    }
}

// 32-bit sums and quotients as the sizes are defined, without overflow or a zero divisor.
int32_t add32(int64_t a, int64_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a + b)); }
int32_t div32(int32_t a, int32_t b) { return b == 0 || (a == INT_MIN && b == -1) ? 0 : a / b; }
int32_t mul32(int64_t a, int64_t b) {
  return static_cast<int32_t>(
      static_cast<uint32_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)));
}
int32_t round16(int32_t c) { return mul32(div32(add32(c, 15), 16), 16); }

// The L2 size of the CPU record, 262144 when it reads below 64 (no cache leaf).
int64_t l2Bytes() {
  const int64_t l2 = yew::common::getCpuInfo()->l2CacheSize;
  return l2 < 64 ? 262144 : l2;
}

template <int K, int S, bool PLANE>
void drive(YNCR_DSB_DRIVER_ARGS) {
  const int32_t N = *batch, C = *channels, H = *height, W = *width, ph = *pad_h, pw = *pad_w;
  const int32_t Hpad = add32(H, 2 * int64_t{ph}), Wpad = add32(W, 2 * int64_t{pw});
  const int32_t Hout = S == 1 ? add32(Hpad, 1 - K) : add32(div32(add32(Hpad, -K), 2), 1);
  const int32_t Wout = S == 1 ? add32(Wpad, 1 - K) : add32(div32(add32(Wpad, -K), 2), 1);
  const int32_t Cpad = round16(C);
  for (int32_t c = 0; c < Cpad; ++c) workspace[c] = c < C ? bias[c] : 0.0f;
  const auto *tail = static_cast<const FusionTail *>(fusion_tail);
  uint32_t fl = static_cast<uint32_t>(*flags);
  if (!tail) fl &= ~uint32_t{0x22};
  float alpha = 1.0f;
  int32_t count = 0;
  const float *const *extra = nullptr;
  const float *coefficients = nullptr;
  if (fl & 2) {
    count = tail->count;
    extra = tail->extra;
    alpha = tail->alpha;
    coefficients = tail->coefficients;
    // The per-call table lives on the stack: a count past it computes nothing.
    if (count < 0 || count > kDsBlk2x3MaxExtra) return;
  }
  const bool addPath = (fl & 2) && count == 1;
  const int32_t relu = (fl & 1) && (addPath || !(fl & 2)) ? 1 : 0;
  const float scales[2] = {alpha, addPath ? coefficients[0] : 0.0f};
  const int32_t imageStride = (fl & 0x20) ? tail->batch_stride : mul32(mul32(Hout, Wout), Cpad);
  if (N <= 0 || Hout <= 0 || Wout <= 0 || Cpad <= 0) return;
  const float *table[kDsBlk2x3MaxExtra];
  const bool plane = PLANE && C > 64 && !(Hout / 2 > 14 && Wout / 3 > 10) && (ph > 0 || pw > 0);
  float *scratch = workspace + Cpad;
  const int64_t HW = int64_t{H} * W, outHW = int64_t{Hout} * Wout;
  // An output larger than the L2 is stored to lines that come from memory, which the hardware
  // does not fetch early enough: then each tile fetches the tile below it (N Cpad outHW 4 bytes
  // against the L2 by quotients, which cannot overflow).
  const bool fetchBelow = outHW > l2Bytes() / N / Cpad / 4;
  constexpr int kWinPitch = (2 * S + K) * 16;
  const int32_t inPitch = mul32(W, 16), planePitch = mul32(Wpad, 16), winPitch = kWinPitch;
  const int32_t dstPitch = mul32(Wout, 16), channels16 = 16;
  const int64_t sumCount = count, sumPitch = dstPitch;
  for (int64_t n = 0; n < N; ++n)
    for (int64_t c0 = 0; c0 < Cpad; c0 += 16) {
      const float *in = input + (n * Cpad + c0) * HW;
      const float *filterBlock = filter + c0 * K * K;
      if (plane) {
        float *p = scratch;
        for (int64_t r = 0; r < Hpad; ++r) {
          const int64_t y = r - ph;
          if (y < 0 || y >= H) {
            memset(p, 0, sizeof(float) * 16 * Wpad);
          } else {
            memset(p, 0, sizeof(float) * 16 * pw);
            memcpy(p + 16 * int64_t{pw}, in + y * W * 16, sizeof(float) * 16 * W);
            memset(p + 16 * (int64_t{pw} + W), 0, sizeof(float) * 16 * pw);
          }
          p += 16 * int64_t{Wpad};
        }
      }
      for (int64_t oh = 0; oh < Hout; oh += 2) {
        const int32_t rows = static_cast<int32_t>(std::min<int64_t>(2, Hout - oh));
        if (plane && (c0 + 16 < Cpad || n + 1 < N)) {
          // The next plane's copy reads its input from memory: each tile row fetches its share
          // of those rows to L2 beforehand.
          const float *next = in + 16 * HW;
          const int64_t tileRows = (int64_t{Hout} + 1) / 2, t = oh / 2;
          for (int64_t y = t * H / tileRows; y < (t + 1) * H / tileRows; ++y)
            for (int64_t x = 0; x < W; ++x)
              _mm_prefetch(reinterpret_cast<const char *>(next + (y * W + x) * 16), _MM_HINT_T1);
        }
        for (int64_t ow = 0; ow < Wout; ow += 3) {
          const int32_t cols = static_cast<int32_t>(std::min<int64_t>(3, Wout - ow));
          const int64_t tile = n * imageStride + c0 * outHW + oh * Wout * 16 + ow * 16;
          const float *src;
          const int32_t *pitch;
          if (plane) {
            src = scratch + (S * oh * Wpad + S * ow) * 16;
            pitch = &planePitch;
          } else {
            const int64_t iy0 = S * oh - ph, ix0 = S * ow - pw;
            const int64_t iy1 = iy0 + S * (rows - 1) + K - 1, ix1 = ix0 + S * (cols - 1) + K - 1;
            if (iy0 >= 0 && iy1 <= H - 1 && ix0 >= 0 && ix1 <= W - 1) {
              src = in + (iy0 * W + ix0) * 16;
              pitch = &inPitch;
            } else {
              // Window pixels [a, b) of a row inside the input are input pixels, the rest zeros:
              // three straight runs per row instead of a test per pixel.
              const __m256 zero = _mm256_setzero_ps();
              const int64_t width = ix1 - ix0 + 1;
              const int64_t a = std::min<int64_t>(std::max<int64_t>(-ix0, 0), width);
              const int64_t b = std::max<int64_t>(std::min<int64_t>(W - ix0, width), a);
              for (int64_t y = iy0; y <= iy1; ++y) {
                float *px = scratch + (y - iy0) * kWinPitch;
                const bool inside = y >= 0 && y < H;
                const int64_t copyFrom = inside ? a : width, copyTo = inside ? b : width;
                auto zeros = [&](int64_t from, int64_t to) {
                  for (int64_t x = from; x < to; ++x) {
                    _mm256_storeu_ps(px + x * 16, zero);
                    _mm256_storeu_ps(px + x * 16 + 8, zero);
                  }
                };
                zeros(0, copyFrom);
                if (inside)  // no address is formed for rows outside the input
                  for (int64_t x = a; x < b; ++x) {
                    const float *p = in + (y * W + ix0 + x) * 16;
                    _mm256_storeu_ps(px + x * 16, _mm256_loadu_ps(p));
                    _mm256_storeu_ps(px + x * 16 + 8, _mm256_loadu_ps(p + 8));
                  }
                zeros(copyTo, width);
              }
              src = scratch;
              pitch = &winPitch;
            }
          }
          if (S == 2 && !plane && oh + 2 < Hout) {
            // At stride 2 the next tile row reads four input rows this one does not; fetched to
            // L2 a tile row early (this tile's columns) they no longer stall its kernels.
            const int64_t iy0 = S * oh - ph, ix0 = S * ow - pw;
            const int64_t nextRows = std::min<int64_t>(2, Hout - oh - 2);
            const int64_t y0 = std::max<int64_t>(iy0 + S * (rows - 1) + K, 0);
            const int64_t y1 = std::min<int64_t>(iy0 + S * (nextRows + 1) + K - 1, H - 1);
            const int64_t x0 = std::max<int64_t>(ix0, 0),
                          x1 = std::min<int64_t>(ix0 + 3 * S, W) - 1;
            for (int64_t y = y0; y <= y1; ++y)
              for (int64_t x = x0; x <= x1; ++x)
                _mm_prefetch(reinterpret_cast<const char *>(in + (y * W + x) * 16), _MM_HINT_T1);
          }
          float *dst = output + tile;
          if (fetchBelow && oh + 2 < Hout) {
            // The output lines of the tile below, and at stride 1 off the plane the input rows it
            // adds (this tile's columns), a tile row before they are needed.
            const int64_t belowRows = std::min<int64_t>(2, Hout - oh - 2);
            for (int64_t r = 0; r < belowRows; ++r)
              for (int64_t x = 0; x < cols; ++x)
                _mm_prefetch(reinterpret_cast<const char *>(dst + (2 + r) * dstPitch + x * 16),
                             _MM_HINT_T0);
            if (S == 1 && !plane) {
              const int64_t iy0 = oh - ph, ix0 = ow - pw;
              const int64_t y1 = std::min<int64_t>(iy0 + K + belowRows, int64_t{H} - 1);
              const int64_t x0 = std::max<int64_t>(ix0, 0), x1 = std::min<int64_t>(ix0 + 3, W);
              for (int64_t y = std::max<int64_t>(iy0 + K + 1, 0); y <= y1; ++y)
                for (int64_t x = x0; x < x1; ++x)
                  _mm_prefetch(reinterpret_cast<const char *>(in + (y * W + x) * 16), _MM_HINT_T0);
            }
          }
          if (addPath) {
            select<K, S, true>(src, extra[0] + tile, dst, filterBlock, workspace + c0, scales,
                               &channels16, &rows, &cols, &relu, pitch, &dstPitch);
            continue;
          }
          select<K, S, false>(src, nullptr, dst, filterBlock, workspace + c0, nullptr, &channels16,
                              &rows, &cols, &relu, pitch, &dstPitch);
          if (fl & 2) {
            for (int32_t i = 0; i < count; ++i) table[i] = extra[i] + tile;
            const int64_t sumRows = rows, width = int64_t{cols} * 16;
            ((fl & 1) ? tileSum<true> : tileSum<false>)(dst, &alpha, table, coefficients, &sumCount,
                                                        &sumRows, &width, &sumPitch);
          }
        }
      }
    }
}

// The depthwise packing of every type: B-lane channel blocks of kh kw taps.
template <int B>
void packBlocks(const float *src, const int32_t *C, const int32_t *kh, const int32_t *kw,
                float *dst) {
  const int64_t channels = *C, T = int64_t{*kh} * *kw;
  if (channels <= 0 || T <= 0) return;
  for (int64_t c0 = 0; c0 < channels; c0 += B)
    for (int64_t t = 0; t < T; ++t) {
      float *out = dst + ((c0 / B) * T + t) * B;
      for (int64_t l = 0; l < B; ++l) out[l] = c0 + l < channels ? src[(c0 + l) * T + t] : 0.0f;
    }
}
template <int B>
int64_t packedBlockBytes(const int32_t *C, const int32_t *kh, const int32_t *kw) {
  return int64_t{mul32(div32(add32(*C, B - 1), B), B)} * *kh * *kw * 4;
}

int64_t align64(int64_t x) { return (x + 63) / 64 * 64; }
int64_t biasBytes(int32_t C) { return int64_t{round16(C)} * 4; }
bool heightSide(int32_t kh, int32_t ph, int32_t sh) { return kh > 1 && ph > 0 && sh <= kh / 2; }
bool widthSide(int32_t kw, int32_t pw, int32_t sw) { return kw > 1 && pw > 0 && sw <= kw / 2; }

// The 0x1000 sizes: N padded planes of pixelBytes pixels when a padded side the filter reaches
// past (hSide, wSide) holds at most four rows x cols windows, else the footprint of one window.
int64_t blockWorkspace(const int32_t *N, const int32_t *C, const int32_t *H, const int32_t *W,
                       const int32_t *ph, const int32_t *pw, int32_t rows, int32_t cols,
                       int64_t pixelBytes, bool hSide, bool wSide) {
  const int32_t Hp = add32(*H, 2 * int64_t{*ph}), Wp = add32(*W, 2 * int64_t{*pw});
  const bool plane = (hSide && div32(Hp, rows) <= 4) || (wSide && div32(Wp, cols) <= 4);
  const int64_t scratch = plane ? int64_t{*N} * Hp * Wp * pixelBytes
                                : align64(int64_t{rows} * cols * pixelBytes);
  return scratch + biasBytes(*C);
}

}  // namespace

#define YNCR_DSB_DEFINE(k, s, plane)                                                              \
  void YNCR_DSB_DRIVER_NAME(k, s)(YNCR_DSB_DRIVER_ARGS) {                                         \
    drive<k, s, plane>(input, output, filter, bias, batch, channels, height, width, pad_h, pad_w, \
                       flags, workspace, fusion_tail);                                            \
  }                                                                                               \
  void YNCR_DSB_PASTE(YNCR_DSB_DRIVER_NAME(k, s), _select, , , , , , , )(YNCR_DSB_SELECT_ARGS) {  \
    select<k, s, false>(src, add_src, dst, filter, bias, add_scales, tile_channels, tile_rows,    \
                        tile_cols, relu_flag, src_stride, dst_stride);                            \
  }                                                                                               \
  void YNCR_DSB_PASTE(YNCR_DSB_DRIVER_NAME(k, s), _select_add, , , , , ,                          \
                      , )(YNCR_DSB_SELECT_ARGS) {                                                 \
    select<k, s, true>(src, add_src, dst, filter, bias, add_scales, tile_channels, tile_rows,     \
                       tile_cols, relu_flag, src_stride, dst_stride);                             \
  }
YNCR_DSB_DRIVERS(YNCR_DSB_DEFINE)
#undef YNCR_DSB_DEFINE

const DsBlk2x3Driver kDsBlk2x3Drivers[] = {
#define YNCR_DSB_ROW(k, s, plane)                                     \
  {YNCR_STR(YNCR_DSB_DRIVER_NAME(k, s)),                              \
   k,                                                                 \
   s,                                                                 \
   plane != 0,                                                        \
   YNCR_DSB_DRIVER_NAME(k, s),                                        \
   YNCR_DSB_PASTE(YNCR_DSB_DRIVER_NAME(k, s), _select, , , , , , , ), \
   YNCR_DSB_PASTE(YNCR_DSB_DRIVER_NAME(k, s), _select_add, , , , , , , )},
    YNCR_DSB_DRIVERS(YNCR_DSB_ROW)
#undef YNCR_DSB_ROW
};
const int kDsBlk2x3DriverCount =
    static_cast<int>(sizeof(kDsBlk2x3Drivers) / sizeof(kDsBlk2x3Drivers[0]));

void conv_n16chw_general_ds_blk2x3_tile_sum(YNCR_DSB_TILE_SUM_ARGS) {
  tileSum<false>(dst, alpha, table, coefficients, count, rows, width, pitch);
}
void conv_n16chw_general_ds_blk2x3_tile_sum_relu(YNCR_DSB_TILE_SUM_ARGS) {
  tileSum<true>(dst, alpha, table, coefficients, count, rows, width, pitch);
}

void conv_n16chw_general_ds_blk2x3_execute(YNCR_DSB_EXECUTE_ARGS) {
  const int32_t flags = fusion ? static_cast<int32_t>(fusion->flags) : 0;
  const void *tail = fusion ? &fusion->count : nullptr;
  const int32_t sh = *stride_h, sw = *stride_w, kh = *kernel_h, kw = *kernel_w;
  int s;
  if (sh == 1 && sw == 1)
    s = 1;
  else if (sh == 2 && sw == 2)
    s = 2;
  else
    return;
  for (int k : {3, 1, 5, 7, 9, 11}) {
    if (kh != k || kw != k) continue;
    for (int i = 0; i < kDsBlk2x3DriverCount; ++i)
      if (kDsBlk2x3Drivers[i].k == k && kDsBlk2x3Drivers[i].s == s)
        kDsBlk2x3Drivers[i].driver(input, output, filter, bias, batch, channels, height, width,
                                   pad_h, pad_w, &flags, workspace, tail);
    return;
  }
}

bool conv_n16chw_general_ds_blk2x3_supported(const int32_t *dilation_h, const int32_t *dilation_w,
                                             const int32_t *kernel_h, const int32_t *kernel_w,
                                             const int32_t *stride_h, const int32_t *stride_w,
                                             const int32_t *pad_h, const int32_t *pad_w) {
  if (*dilation_h != 1 || *dilation_w != 1) return false;
  const int32_t kh = *kernel_h, kw = *kernel_w;
  const bool kernel = (kh == 1 && kw == 1 && *pad_h == 0 && *pad_w == 0) ||
                      (kh == kw && (kh == 3 || kh == 5 || kh == 7 || kh == 9 || kh == 11));
  return kernel && *stride_h == *stride_w && (*stride_h == 1 || *stride_h == 2);
}

#define YNCR_DSB_PACKER(name, suffix, B)                                                 \
  void name##_pack_filter##suffix(const float *src, const int32_t *C, const int32_t *kh, \
                                  const int32_t *kw, float *dst) {                       \
    packBlocks<B>(src, C, kh, kw, dst);                                                  \
  }                                                                                      \
  int64_t name##_packed_filter_bytes##suffix(const int32_t *C, const int32_t *kh,        \
                                             const int32_t *kw) {                        \
    return packedBlockBytes<B>(C, kh, kw);                                               \
  }
YNCR_DSB_PACKERS(YNCR_DSB_PACKER)
#undef YNCR_DSB_PACKER

int64_t conv_n16chw_general_ds_blk2x3_workspace_bytes(YNCR_DSB_WS_ARGS) {
  (void)N;
  const int32_t Hp = add32(*H, 2 * int64_t{*ph}), Wp = add32(*W, 2 * int64_t{*pw});
  const int32_t OH = add32(div32(add32(Hp, -int64_t{*kh}), *sh), 1);
  const int32_t OW = add32(div32(add32(Wp, -int64_t{*kw}), *sw), 1);
  const bool plane =
      *C > 64 && (OH < 30 || OW < 33) && (heightSide(*kh, *ph, *sh) || widthSide(*kw, *pw, *sw));
  const int64_t scratch =
      plane ? int64_t{Hp} * Wp * 64 : int64_t{add32(*kh, *sh)} * add32(*kw, 2 * int64_t{*sw}) * 64;
  return scratch + biasBytes(*C);
}

int64_t conv_n16chw_general_ds_blk2x3_workspace_bytes_isa4096(YNCR_DSB_WS_ARGS) {
  return blockWorkspace(N, C, H, W, ph, pw, add32(*kh, *sh), add32(*kw, 2 * int64_t{*sw}), 256,
                        heightSide(*kh, *ph, *sh), widthSide(*kw, *pw, *sw));
}

// The width side has no stride condition in the 1x7 and 2x7 types.
int64_t conv_n16chw_general_ds_blk1x7_workspace_bytes(YNCR_DSB_WS_ARGS) {
  return blockWorkspace(N, C, H, W, ph, pw, *kh, add32(*kw, 6 * int64_t{*sw}), 256,
                        heightSide(*kh, *ph, *sh), *kw > 1 && *pw > 0);
}

int64_t conv_n16chw_general_ds_blk2x7_workspace_bytes(YNCR_DSB_WS_ARGS) {
  return blockWorkspace(N, C, H, W, ph, pw, add32(*kh, *sh), add32(*kw, 6 * int64_t{*sw}), 128,
                        heightSide(*kh, *ph, *sh), *kw > 1 && *pw > 0);
}

int64_t conv_n16chw_general_ds_blk4x5_workspace_bytes(YNCR_DSB_WS_ARGS) {
  return blockWorkspace(N, C, H, W, ph, pw, add32(*kh, 3 * int64_t{*sh}),
                        add32(*kw, 4 * int64_t{*sw}), 64, heightSide(*kh, *ph, *sh),
                        widthSide(*kw, *pw, *sw));
}

int64_t conv_n16chw_general_ds_blk2x3_dilation_workspace_bytes(YNCR_DSB_DILATION_WS_ARGS) {
  const int32_t khd = add32(mul32(add32(*kh, -1), *dh), 1),
                kwd = add32(mul32(add32(*kw, -1), *dw), 1);
  return blockWorkspace(N, C, H, W, ph, pw, add32(khd, *sh), add32(kwd, 2 * int64_t{*sw}), 256,
                        heightSide(*kh, *ph, *sh), widthSide(*kw, *pw, *sw));
}

void conv_n16chw_general_direct_blk2x3_nchw_in_pack_filter(const float *src, const int32_t *OC,
                                                           const int32_t *IC, const int32_t *kh,
                                                           const int32_t *kw, float *dst) {
  n16chw_blocked::packLaneBlocks<64>(src, *OC, *IC, int64_t{*kh} * *kw, dst);
}

int64_t conv_n16chw_general_direct_blk2x3_nchw_in_packed_filter_bytes(const int32_t *OC,
                                                                      const int32_t *IC,
                                                                      const int32_t *kh,
                                                                      const int32_t *kw) {
  return int64_t{mul32(div32(add32(*OC, 63), 64), 64)} * *IC * *kh * *kw * 4;
}

int64_t conv_n16chw_general_direct_blk2x3_nchw_in_workspace_bytes(
    const int32_t *N, const int32_t *group, const int32_t *kh, const int32_t *kw, const int32_t *sh,
    const int32_t *sw, const int32_t *ph, const int32_t *pw, const int32_t *H, const int32_t *W,
    const int32_t *OC, const int32_t *IC) {
  (void)N, (void)group, (void)ph, (void)pw, (void)H, (void)W;
  const int64_t window = align64(int64_t{add32(*kh, *sh)} * add32(*kw, 2 * int64_t{*sw}) * *IC * 4);
  return window + biasBytes(*OC);
}

void conv_n16chw_general_ds_blk2x3_execute_isa4096(YNCR_DSB_EXECUTE_ARGS) {}
void conv_n16chw_general_ds_blk1x7_execute_isa4096(YNCR_DSB_EXECUTE_ARGS) {}
void conv_n16chw_general_ds_blk2x7_execute_isa4096(YNCR_DSB_EXECUTE_ARGS) {}
void conv_n16chw_general_ds_blk4x5_execute_isa4096(YNCR_DSB_EXECUTE_ARGS) {}
void conv_n16chw_general_ds_blk2x3_dilation_execute_isa4096(
    const float *, float *, const float *, const float *, const int32_t *, const int32_t *,
    const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *,
    const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, float *,
    const DepthwiseFusion *) {}
void conv_n16chw_general_direct_blk2x3_nchw_in_execute_isa4096(
    const float *, float *, const float *, const float *, const int32_t *, const int32_t *,
    const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *,
    const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, float *,
    const DepthwiseFusion *) {}
bool conv_n16chw_general_ds_blk2x3_supported_isa4096() { return false; }
bool conv_n16chw_general_ds_blk1x7_supported_isa4096() { return false; }
bool conv_n16chw_general_ds_blk2x3_dilation_supported_isa4096() { return false; }
bool conv_n16chw_general_ds_blk2x7_supported_isa4096() { return false; }
bool conv_n16chw_general_ds_blk4x5_supported_isa4096() { return false; }

bool conv_n16chw_general_direct_blk2x3_nchw_in_supported_isa4096(
    const int32_t *v, const int32_t *kh, const int32_t *kw, const int32_t *sh, const int32_t *sw,
    const int32_t *ph, const int32_t *pw) {
  const int32_t one = 1;
  return *v == 1 && conv_n16chw_general_ds_blk2x3_supported(&one, &one, kh, kw, sh, sw, ph, pw);
}

}  // namespace yew::generated
