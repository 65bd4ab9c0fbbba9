// The general direct convolution at one set (conv_general_direct_kernels.inc): one micro-kernel
// template over (K, S, lanes, ReLU) taking the pixels and channels it stores, one driver template
// over (K, S, ReLU), and the named members, selectors, row copies and row records as instances of
// them.
// 256-bit AVX with FMA only; sums only by _mm256_fmadd_ps.
#include <immintrin.h>
#include <string.h>

#include <algorithm>

#include "yew/common/aligned_memory.h"
#include "yew/neuron/runtime/x86/generated/conv_general_direct/conv_general_direct_table.h"

namespace yew::generated {
namespace {

// The 6 pixel accumulators of channels 0..7 (a) and, with TWO, 8..15 (b): bias first, then one
// fused multiply-add per tap, input channel outermost, kernel column innermost. The count is
// tested after a channel's taps, so a count below 1 still runs one channel.
template <int K, int S, bool TWO>
__attribute__((always_inline)) inline void accumulate(__m256 (&a)[6], __m256 (&b)[6],
                                                      const float *panel, const float *filter,
                                                      const float *bias, int32_t n) {
  constexpr int W = 5 * S + K;
  const __m256 b0 = _mm256_loadu_ps(bias);
  const __m256 b1 = TWO ? _mm256_loadu_ps(bias + 8) : _mm256_setzero_ps();
#pragma GCC unroll 6
  for (int p = 0; p < 6; ++p) a[p] = b0, b[p] = b1;
  const float *f = filter;
  do {
    for (int ky = 0; ky < K; ++ky) {
      const float *row = panel + ky * W;
      for (int kx = 0; kx < K; ++kx, f += 16) {
        const __m256 f0 = _mm256_loadu_ps(f);
        const __m256 f1 = TWO ? _mm256_loadu_ps(f + 8) : f0;
#pragma GCC unroll 6
        for (int p = 0; p < 6; ++p) {
          const __m256 x = _mm256_broadcast_ss(row + kx + p * S);
          a[p] = _mm256_fmadd_ps(x, f0, a[p]);
          if (TWO) b[p] = _mm256_fmadd_ps(x, f1, b[p]);
        }
      }
    }
    panel += K * W;
  } while (--n > 0);
}

// max(acc, +0) with the accumulator first: NaN and -0 give +0, +Inf stays.
__attribute__((always_inline)) inline void relu6(__m256 (&v)[6]) {
  const __m256 zero = _mm256_setzero_ps();
#pragma GCC unroll 6
  for (int p = 0; p < 6; ++p) v[p] = _mm256_max_ps(v[p], zero);
}

// Channel rows BASE.. of 6 floats from pixel-major accumulators, rows below `rows` only: 4x4
// transposes within the 128-bit halves for pixels 0..3, pixels 4 and 5 as pairs.
template <int BASE>
__attribute__((always_inline)) inline void storeRows(float *dst, int64_t plane,
                                                     const __m256 (&v)[6], int rows) {
  const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
  const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
  const __m256 q[4] = {_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)),
                       _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)),
                       _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)),
                       _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2))};
  const __m256 u[2] = {_mm256_unpacklo_ps(v[4], v[5]), _mm256_unpackhi_ps(v[4], v[5])};
#pragma GCC unroll 8
  for (int c = 0; c < 8; ++c) {
    if (BASE + c >= rows) break;
    float *row = dst + (BASE + c) * plane;
    const __m128 head = c < 4 ? _mm256_castps256_ps128(q[c & 3]) : _mm256_extractf128_ps(q[c & 3], 1);
    const __m128 pair = c < 4 ? _mm256_castps256_ps128(u[(c >> 1) & 1])
                              : _mm256_extractf128_ps(u[(c >> 1) & 1], 1);
    _mm_storeu_ps(row, head);
    if (c & 1)
      _mm_storeh_pi(reinterpret_cast<__m64 *>(row + 4), pair);
    else
      _mm_storel_pi(reinterpret_cast<__m64 *>(row + 4), pair);
  }
}

// A whole-width tile of `rows` channels, TWO when above 8. The full member inlines it at 16;
// the edge members share one instance per (K, S, TWO, ReLU) with their row count passed in, so
// an unoptimised build compiles the accumulation 72 times, not once per member (384).
template <int K, int S, bool TWO, bool RELU>
__attribute__((always_inline)) inline void wideRows(YNCR_GD_TILE_ARGS, int rows) {
  __m256 a[6], b[6];
  accumulate<K, S, TWO>(a, b, panel, filter_block, bias, *channels);
  if (RELU) {
    relu6(a);
    if (TWO) relu6(b);
  }
  const int64_t plane = rows > 1 ? int64_t{*plane_size} : 0;
  storeRows<0>(dst, plane, a, rows);
  if (TWO) storeRows<8>(dst, plane, b, rows);
}

template <int K, int S, bool TWO, bool RELU>
void edgeTile(YNCR_GD_TILE_ARGS, int rows) {
  wideRows<K, S, TWO, RELU>(dst, panel, filter_block, bias, channels, plane_size, rows);
}

// The whole 6 x 8 or 6 x 16 tile as values, pixel by pixel: what every tail member stores
// from. One instance per (K, S, lanes, ReLU) serves all widths and channel counts.
template <int K, int S, bool TWO, bool RELU>
__attribute__((noinline)) void tileValues(float (&out)[6][16], const float *panel,
                                          const float *filter, const float *bias, int32_t n) {
  __m256 a[6], b[6];
  accumulate<K, S, TWO>(a, b, panel, filter, bias, n);
  if (RELU) {
    relu6(a);
    if (TWO) relu6(b);
  }
#pragma GCC unroll 6
  for (int p = 0; p < 6; ++p) {
    _mm256_storeu_ps(out[p], a[p]);
    if (TWO) _mm256_storeu_ps(out[p] + 8, b[p]);
  }
}

// A tail: the whole tile computed, then only its wpix x rows cells stored, channel rows
// ascending. One instance per (K, S, lanes, ReLU) serves every tail member of the pair.
template <int K, int S, bool TWO, bool RELU>
void tailTile(YNCR_GD_TILE_ARGS, int wpix, int rows) {
  alignas(32) float v[6][16];
  tileValues<K, S, TWO, RELU>(v, panel, filter_block, bias, *channels);
  const int64_t plane = rows > 1 ? int64_t{*plane_size} : 0;
  for (int j = 0; j < rows; ++j)
    for (int p = 0; p < wpix; ++p) dst[j * plane + p] = v[p][j];
}

// N floats in pieces of 8, then 4, then single floats.
template <int N>
inline void copyRow(float *dst, const float *src) {
  int i = 0;
  for (; i + 8 <= N; i += 8) _mm256_storeu_ps(dst + i, _mm256_loadu_ps(src + i));
  for (; i + 4 <= N; i += 4) _mm_storeu_ps(dst + i, _mm_loadu_ps(src + i));
  for (; i < N; ++i) dst[i] = src[i];
}

template <int K, int S, bool RELU>
struct Row;

}  // namespace

// The named members: thin calls of the tile templates with their pixel and channel counts.
#define YNCR_GD_DEFINE_EDGE(P, RELU, K, S, r)                                               \
  void YNCR_GD_EDGE_NAME(P, K, S, r)(YNCR_GD_TILE_ARGS) {                                   \
    edgeTile<K, S, (r > 8), RELU>(dst, panel, filter_block, bias, channels, plane_size, r); \
  }
#define YNCR_GD_DEFINE_TAIL(P, RELU, K, S, w_, r_)                                                \
  void YNCR_GD_TAIL_NAME(P, K, S, w_, r_)(YNCR_GD_TAIL_ARGS) {                                    \
    (void)w;                                                                                      \
    (void)r;                                                                                      \
    tailTile<K, S, (r_ > 8), RELU>(dst, panel, filter_block, bias, channels, plane_size, w_, r_); \
  }
#define YNCR_GENERAL_DIRECT(set, P, RELU, K, S, W, WIDEST)                                    \
  PELORA_AT_##set(                                                                            \
      void YNCR_GD_FULL_NAME(P, K, S)(YNCR_GD_TILE_ARGS) {                                    \
        wideRows<K, S, true, RELU>(dst, panel, filter_block, bias, channels, plane_size, 16); \
      } YNCR_GD_EDGES_##RELU(YNCR_GD_DEFINE_EDGE, P, RELU, K, S)                              \
      YNCR_GD_TAILS(YNCR_GD_DEFINE_TAIL, P, RELU, K, S, WIDEST)                               \
      YNCR_GD_IF_##RELU(void YNCR_GD_COPY_ROW_NAME(W)(float *dst, const float *src) {         \
        copyRow<W>(dst, src);                                                                 \
      }))
#include "yew/neuron/runtime/x86/generated/conv_general_direct/conv_general_direct_kernels.inc"
#undef YNCR_GENERAL_DIRECT
#undef YNCR_GD_DEFINE_TAIL
#undef YNCR_GD_DEFINE_EDGE

// Each pair's members by value: edges[r - 1], tails[(w - 1) * 16 + r - 1].
namespace {
#define YNCR_GD_EDGE_PTR(P, RELU, K, S, r) &YNCR_GD_EDGE_NAME(P, K, S, r),
#define YNCR_GD_TAIL_PTR(P, RELU, K, S, w, r) &YNCR_GD_TAIL_NAME(P, K, S, w, r),
#define YNCR_GENERAL_DIRECT(set, P, RELU, K, S, W, WIDEST)                             \
  PELORA_AT_##set(template <> struct Row<K, S, RELU> {                                 \
    static constexpr int widest = WIDEST;                                              \
    static constexpr ConvGeneralDirectTileFn full = &YNCR_GD_FULL_NAME(P, K, S);       \
    static constexpr ConvGeneralDirectTileFn edges[] = {                               \
        YNCR_GD_EDGES_##RELU(YNCR_GD_EDGE_PTR, P, RELU, K, S)};                        \
    static constexpr ConvGeneralDirectTailFn tails[] = {                               \
        YNCR_GD_TAILS(YNCR_GD_TAIL_PTR, P, RELU, K, S, WIDEST)};                       \
    static constexpr ConvGeneralDirectTailFn tail_select = &YNCR_GD_TAIL_SELECT_NAME(P, K, S); \
  };)
#include "yew/neuron/runtime/x86/generated/conv_general_direct/conv_general_direct_kernels.inc"
#undef YNCR_GENERAL_DIRECT
#undef YNCR_GD_TAIL_PTR
#undef YNCR_GD_EDGE_PTR

// Input value (iy, ix) of one plane, 0 outside; window rows of W floats from column x0.
template <int W>
inline void fillRow(float *dst, const float *plane, int64_t iy, int64_t x0, int32_t H,
                    int32_t IW) {
  if (iy < 0 || iy >= H) {
    memset(dst, 0, W * sizeof(float));
    return;
  }
  const float *row = plane + iy * IW;
  for (int x = 0; x < W; ++x) {
    const int64_t ix = x0 + x;
    dst[x] = ix >= 0 && ix < IW ? row[ix] : 0.0f;
  }
}

// The driver: tiles of 6 pixels of one output row by blocks of 16 channels, panels of up to 4
// consecutive tiles (across rows, groups and images) built once for every block of their group.
template <int K, int S, bool RELU>
void drive(YNCR_GD_DRIVER_ARGS) {
  using R = Row<K, S, RELU>;
  constexpr int W = 5 * S + K;
  const int32_t N = *batch, C = *channels, G = *group, H = *src_h, IW = *src_w;
  const int32_t M = *num_output, ph = *pad_h, pw = *pad_w;
  const int64_t dst_w64 = (int64_t{IW} + 2 * int64_t{pw} - K) / S + 1;
  const int64_t dst_h64 = (int64_t{H} + 2 * int64_t{ph} - K) / S + 1;
  const int32_t dst_w = static_cast<int32_t>(dst_w64), dst_h = static_cast<int32_t>(dst_h64);
  const int64_t T = dst_w > 0 && dst_h > 0 ? int64_t{dst_h} * ((dst_w + 5) / 6) : 0;
  const int32_t plane = static_cast<int32_t>(dst_h64 * dst_w64);
  const int64_t P = int64_t{C} * K * W;
  const int64_t B = (int64_t{M} + 15) / 16;
  const int rem = M > 0 ? M % 16 : 0;
  const int64_t taps = int64_t{C} * K * K;

  // The partial blocks' bias, lanes past the group's channels zero. Without memory, one
  // 16-float block on the stack serves the tile groups in turn (the same values).
  const uint64_t bias_bytes = G > 0 ? uint64_t(G) * 64 : 0;
  float *padded = static_cast<float *>(yew::common::alignedAlloc(bias_bytes, 64));
  if (padded) {
    memset(padded, 0, bias_bytes);
    for (int64_t g = 0; g < G; ++g)
      for (int j = 0; j < rem; ++j) padded[g * 16 + j] = bias[g * M + (M - rem) + j];
  }
  alignas(64) float local[16];
  int64_t local_group = -1;
  auto partialBias = [&](int64_t g) -> const float * {
    if (padded) return padded + g * 16;
    if (local_group != g) {
      memset(local, 0, sizeof(local));
      for (int j = 0; j < rem; ++j) local[j] = bias[g * M + (M - rem) + j];
      local_group = g;
    }
    return local;
  };

  int32_t *tiles = reinterpret_cast<int32_t *>(workspace);
  int64_t count = 0;
  for (int32_t y = 0; y < dst_h && T > 0; ++y)
    for (int32_t x = 0; x < dst_w; x += 6, ++count) {
      tiles[2 * count] = y;
      tiles[2 * count + 1] = x;
    }
  float *slots = reinterpret_cast<float *>(reinterpret_cast<char *>(workspace) + 8 * T);
  const int64_t in_plane = int64_t{H} * IW, in_group = int64_t{C} * in_plane;
  const int64_t total = int64_t{N > 0 ? N : 0} * (G > 0 ? G : 0) * T;
  struct Tile {
    int64_t n, g;
    int32_t y0, x0;
  };
  for (int64_t h0 = 0; h0 < total; h0 += 4) {
    const int in_chunk = static_cast<int>(std::min<int64_t>(4, total - h0));
    Tile t[4];
    for (int q = 0; q < in_chunk; ++q) {
      const int64_t h = h0 + q, idx = h % T;
      t[q] = {h / T / G, (h / T) % G, tiles[2 * idx], tiles[2 * idx + 1]};
      float *panel = slots + q * P;
      const float *src_group = src + (t[q].n * G + t[q].g) * in_group;
      const int64_t top = int64_t{t[q].y0} * S - ph, left = int64_t{t[q].x0} * S - pw;
      const bool inside = top >= 0 && top + K <= H && left >= 0 && left + W <= IW;
      for (int32_t c = 0; c < C; ++c) {
        const float *in = src_group + c * in_plane;
        for (int ky = 0; ky < K; ++ky, panel += W) {
          if (inside)
            copyRow<W>(panel, in + (top + ky) * IW + left);
          else
            fillRow<W>(panel, in, top + ky, left, H, IW);
        }
      }
    }
    for (int32_t oc0 = 0; oc0 < M; oc0 += 16) {
      const int32_t r = std::min<int32_t>(M - oc0, 16);
      for (int q = 0; q < in_chunk; ++q) {
        const int32_t w = std::min<int32_t>(dst_w - t[q].x0, 6);
        float *out = dst + ((t[q].n * G + t[q].g) * M + oc0) * int64_t{plane} +
                     int64_t{t[q].y0} * dst_w + t[q].x0;
        const float *panel = slots + q * P;
        const float *fb = packed_filter + (t[q].g * 16 * B + oc0) * taps;
        const float *bb = r == 16 ? bias + t[q].g * M + oc0 : partialBias(t[q].g);
        if (w == 6 && r == 16)
          R::full(out, panel, fb, bb, channels, &plane);
        else if (w == 6)
          R::edges[r - 1](out, panel, fb, bb, channels, &plane);
        else
          R::tail_select(out, panel, fb, bb, channels, &plane, &w, &r);
      }
    }
  }
  yew::common::alignedFree(padded);
}

template <int K, int S, bool RELU>
void tailSelect(YNCR_GD_TAIL_ARGS) {
  using R = Row<K, S, RELU>;
  const int32_t pixels = *w;
  if (pixels < 1 || pixels > R::widest) return;
  const int32_t lanes = *r;
  if (lanes < 1 || lanes > 16) return;
  R::tails[(pixels - 1) * 16 + lanes - 1](dst, panel, filter_block, bias, channels, plane_size,
                                           w, r);
}

}  // namespace

#define YNCR_GENERAL_DIRECT(set, P, RELU, K, S, W, WIDEST)                                  \
  PELORA_AT_##set(                                                                          \
      void YNCR_GD_DRIVER_NAME(P, K, S)(YNCR_GD_DRIVER_ARGS) {                              \
        drive<K, S, RELU>(src, batch, channels, group, src_h, src_w, num_output, pad_h,     \
                          pad_w, packed_filter, bias, workspace, dst);                      \
      } void YNCR_GD_TAIL_SELECT_NAME(P, K, S)(YNCR_GD_TAIL_ARGS) {                         \
        tailSelect<K, S, RELU>(dst, panel, filter_block, bias, channels, plane_size, w, r); \
      } YNCR_GD_IF_##RELU(void YNCR_GD_EDGE_SELECT_NAME(P, K, S)(YNCR_GD_EDGE_SELECT_ARGS) { \
        const int32_t lanes = *r;                                                           \
        if (lanes < 1 || lanes > 16) return;                                                \
        Row<K, S, RELU>::edges[lanes - 1](dst, panel, filter_block, bias, channels,         \
                                          plane_size);                                      \
      }))
#include "yew/neuron/runtime/x86/generated/conv_general_direct/conv_general_direct_kernels.inc"
#undef YNCR_GENERAL_DIRECT

// The row records.
#define YNCR_GD_EDGE_MEMBER(P, RELU, K, S, r) \
  {RELU, K, S, 6, r, kGdEdge, &YNCR_GD_EDGE_NAME(P, K, S, r), nullptr, YNCR_GD_STR(YNCR_GD_EDGE_NAME(P, K, S, r))},
#define YNCR_GD_TAIL_MEMBER(P, RELU, K, S, w, r)                             \
  {RELU, K, S, w, r, kGdTail, nullptr, &YNCR_GD_TAIL_NAME(P, K, S, w, r), \
   YNCR_GD_STR(YNCR_GD_TAIL_NAME(P, K, S, w, r))},
#define YNCR_GENERAL_DIRECT(set, P, RELU, K, S, W, WIDEST)                                  \
  PELORA_AT_##set({RELU, K, S, 6, 16, kGdFull, &YNCR_GD_FULL_NAME(P, K, S), nullptr,        \
                   YNCR_GD_STR(YNCR_GD_FULL_NAME(P, K, S))},                                \
                  YNCR_GD_EDGES_##RELU(YNCR_GD_EDGE_MEMBER, P, RELU, K, S)                  \
                  YNCR_GD_TAILS(YNCR_GD_TAIL_MEMBER, P, RELU, K, S, WIDEST))
const ConvGeneralDirectMember kConvGeneralDirectMembers[] = {
#include "yew/neuron/runtime/x86/generated/conv_general_direct/conv_general_direct_kernels.inc"
};
#undef YNCR_GENERAL_DIRECT
#undef YNCR_GD_TAIL_MEMBER
#undef YNCR_GD_EDGE_MEMBER
const int kConvGeneralDirectMemberCount =
    static_cast<int>(sizeof(kConvGeneralDirectMembers) / sizeof(kConvGeneralDirectMembers[0]));

#define YNCR_GENERAL_DIRECT(set, P, RELU, K, S, W, WIDEST)                             \
  PELORA_AT_##set({RELU, K, S, W, WIDEST, &YNCR_GD_DRIVER_NAME(P, K, S),               \
                   &YNCR_GD_TAIL_SELECT_NAME(P, K, S),                                 \
                   YNCR_GD_PICK_##RELU(nullptr, &YNCR_GD_EDGE_SELECT_NAME(P, K, S)),    \
                   YNCR_GD_STR(YNCR_GD_DRIVER_NAME(P, K, S)),                          \
                   YNCR_GD_STR(YNCR_GD_TAIL_SELECT_NAME(P, K, S)),                     \
                   YNCR_GD_PICK_##RELU(nullptr, YNCR_GD_STR(YNCR_GD_EDGE_SELECT_NAME(P, K, S)))},)
const ConvGeneralDirectDriverRow kConvGeneralDirectDrivers[] = {
#include "yew/neuron/runtime/x86/generated/conv_general_direct/conv_general_direct_kernels.inc"
};
#undef YNCR_GENERAL_DIRECT
const int kConvGeneralDirectDriverCount =
    static_cast<int>(sizeof(kConvGeneralDirectDrivers) / sizeof(kConvGeneralDirectDrivers[0]));

#define YNCR_GENERAL_DIRECT(set, P, RELU, K, S, W, WIDEST) \
  PELORA_AT_##set(YNCR_GD_IF_##RELU({W, &YNCR_GD_COPY_ROW_NAME(W), YNCR_GD_STR(YNCR_GD_COPY_ROW_NAME(W))},))
const ConvGeneralDirectCopyRow kConvGeneralDirectCopyRows[] = {
#include "yew/neuron/runtime/x86/generated/conv_general_direct/conv_general_direct_kernels.inc"
};
#undef YNCR_GENERAL_DIRECT
const int kConvGeneralDirectCopyRowCount =
    static_cast<int>(sizeof(kConvGeneralDirectCopyRows) / sizeof(kConvGeneralDirectCopyRows[0]));

}  // namespace yew::generated
