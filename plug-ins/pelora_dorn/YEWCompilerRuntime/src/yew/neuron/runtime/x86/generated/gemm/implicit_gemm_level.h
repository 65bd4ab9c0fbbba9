// The implicit-GEMM micro-kernels, their channel dispatchers, the pixel blocking and the bias
// fill, written once over the level header's 8-lane traits with fused multiply-add (the family
// has one set: avx_fma).
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <utility>

#include "yew/neuron/runtime/x86/generated/gemm/implicit_gemm.h"

namespace yew::generated {
namespace {

using L = yew::simd::level::Lanes<float>;
static_assert(L::W == 8, "the implicit-GEMM tiles are 8-lane vectors");

// R pixels by N channels: one accumulator per pixel and 8 channels; the sums of one channel are
// gathered into a run of R adjacent outputs, each added once after the whole chain.
template <int R, int N>
void tile(float *out, const float *in, const float *panels, int step, int depth, int ops,
          int ips) {
  if (depth == 0 || !out || !in || !panels) return;
  constexpr int V = N > 8 ? 2 : 1;
  typename L::V acc[R][V];
#pragma GCC unroll 6
  for (int p = 0; p < R; ++p)
#pragma GCC unroll 2
    for (int v = 0; v < V; ++v) acc[p][v] = L::zero();
  for (int k = 0; k < depth; ++k) {
    typename L::V w[V];
#pragma GCC unroll 2
    for (int v = 0; v < V; ++v) w[v] = L::load(panels + 8 * v);
    panels += 16;
    const float *x = in + static_cast<int64_t>(k) * ips;
#pragma GCC unroll 6
    for (int p = 0; p < R; ++p) {
      const typename L::V xv = L::set1(x[p * step]);
#pragma GCC unroll 2
      for (int v = 0; v < V; ++v) acc[p][v] = L::fmadd(w[v], xv, acc[p][v]);
    }
  }
  alignas(32) float sums[R][16];
#pragma GCC unroll 6
  for (int p = 0; p < R; ++p)
#pragma GCC unroll 2
    for (int v = 0; v < V; ++v) L::storeA(sums[p] + 8 * v, acc[p][v]);
#pragma GCC unroll 16
  for (int c = 0; c < N; ++c) {
    float *o = out + static_cast<int64_t>(c) * ops;
#pragma GCC unroll 6
    for (int p = 0; p < R; ++p) o[p] = o[p] + sums[p][c];
  }
}

}  // namespace

#define IMPLICIT_GEMM_KERNEL(set, r, n)                                                       \
  PELORA_AT_##set(void conv_implict_gemm_rows##r##_cols##n(                                   \
                      float *out, const float *in, const float *panels, int in_pixel_stride,  \
                      int depth, int out_plane_stride, int in_plane_stride) {                 \
    tile<r, n>(out, in, panels, in_pixel_stride, depth, out_plane_stride, in_plane_stride);  \
  })
#include "yew/neuron/runtime/x86/generated/gemm/implicit_gemm_kernels.inc"
#undef IMPLICIT_GEMM_KERNEL

const ImplicitGemmKernelRow kImplicitGemmKernelRows[] = {
#define IMPLICIT_GEMM_KERNEL(set, r, n) PELORA_AT_##set({r, n, &conv_implict_gemm_rows##r##_cols##n}, )
#include "yew/neuron/runtime/x86/generated/gemm/implicit_gemm_kernels.inc"
#undef IMPLICIT_GEMM_KERNEL
};
const int kImplicitGemmKernelRowCount =
    sizeof(kImplicitGemmKernelRows) / sizeof(kImplicitGemmKernelRows[0]);

namespace {

template <int R>
void rows(float *out, const float *in, const float *panels, int step, int channels, int depth,
          int ops, int ips) {
  for (int q = 0; q * 16 < channels; ++q) {
    const int n = channels - 16 * q < 16 ? channels - 16 * q : 16;
    kImplicitGemmKernelRows[(R - 1) * 16 + (n - 1)].fn(
        out + static_cast<int64_t>(16 * q) * ops, in, panels + static_cast<int64_t>(16 * q) * depth,
        step, depth, ops, ips);
  }
}

}  // namespace

#define YNCR_IMPLICIT_ROWS(r)                                                               \
  void conv_implict_gemm_rows##r(float *out, const float *in, const float *panels,          \
                                 int in_pixel_stride, int channels, int depth,              \
                                 int out_plane_stride, int in_plane_stride) {               \
    rows<r>(out, in, panels, in_pixel_stride, channels, depth, out_plane_stride,            \
            in_plane_stride);                                                               \
  }
YNCR_IMPLICIT_PIXEL_COUNTS(YNCR_IMPLICIT_ROWS)
#undef YNCR_IMPLICIT_ROWS

void conv_implict_gemm_row_blocks(float *out, const float *in, const float *panels,
                                  int in_pixel_stride, int channels, int pixels, int depth,
                                  int out_plane_stride, int in_plane_stride) {
  using RowsFn = void (*)(float *, const float *, const float *, int, int, int, int, int);
#define YNCR_ROWS_ENTRY(r) conv_implict_gemm_rows##r,
  static const RowsFn kRows[6] = {YNCR_IMPLICIT_PIXEL_COUNTS(YNCR_ROWS_ENTRY)};
#undef YNCR_ROWS_ENTRY
  for (int b = 0; b * 6 < pixels; ++b) {
    const int r = pixels - 6 * b < 6 ? pixels - 6 * b : 6;
    kRows[r - 1](out + 6 * b, in + static_cast<int64_t>(6 * b) * in_pixel_stride, panels,
                 in_pixel_stride, channels, depth, out_plane_stride, in_plane_stride);
  }
}

namespace {

// Lanes lo <= l < hi set (0 <= lo <= hi <= 8).
__m256 laneRange(int64_t lo, int64_t hi) {
  const __m256 lane = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 from = _mm256_cmp_ps(lane, _mm256_set1_ps(static_cast<float>(lo)), _CMP_GE_OQ);
  const __m256 below = _mm256_cmp_ps(lane, _mm256_set1_ps(static_cast<float>(hi)), _CMP_LT_OQ);
  return _mm256_and_ps(from, below);
}

// a where the mask lanes are set, else b (bitwise: a blend's sign test turns into scalar code
// without AVX2).
__m256 select(__m256 mask, __m256 a, __m256 b) {
  return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}

int64_t clamp8(int64_t v) { return v < 0 ? 0 : v > 8 ? 8 : v; }

// M channels (c0 ... c0 + M - 1, inside one panel) by P vectors of 8 pixels from pixel p. Regs:
// the outputs stay in registers over all taps (few input channels: the per-tap add is a large
// share); otherwise each tap's sums are added to the stored outputs. Edge (P = 1): a vector
// with pixels past the row's end or taps whose input column leaves the row; those lanes are
// neither read nor changed. Padded (outputs added tap by tap): vectors that may hold such
// lanes, read whole from a copy whose columns outside the row are readable; a lane whose tap
// column leaves the row keeps its sum, and the lanes past the row's end are scratch.
template <int M, int P, bool Regs, bool Edge, bool Padded = false>
void rowTile(const ImplicitGemmRow &r, int64_t p, int c0) {
  static_assert(!Edge || P == 1, "edge tiles are one vector");
  static_assert(!Padded || (!Regs && !Edge), "padded tiles add to stored sums");
  const int depth = r.depth;
  // The stack block's base may lie before it (see run).
  float *out = reinterpret_cast<float *>(reinterpret_cast<uintptr_t>(r.out) +
                                         static_cast<uintptr_t>((c0 * r.out_plane + p) * 4));
  const float *panel = r.filter + static_cast<int64_t>(c0 / 16) * 16 * depth + c0 % 16;
  const int64_t count = Edge ? clamp8(r.out_w - p) : 8;
  const __m256 omaskf = laneRange(0, count);
  const __m256i omask = _mm256_castps_si256(omaskf);
  __m256 o[M][P];
  if (Regs) {
    // The bias is the stored value the first tap adds to; a broadcast copies its bits.
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m)
#pragma GCC unroll 3
      for (int q = 0; q < P; ++q) o[m][q] = _mm256_broadcast_ss(r.bias + c0 + m);
  }
  const int64_t ips = r.in_plane, ops = r.out_plane, tap = r.tap_floats;
  const int kw = r.kw;
  const int64_t first = p - r.pad_w;  // input column of lane 0 at kx = 0
  for (int ky = r.ky0; ky < r.ky1; ++ky) {
    const float *row = r.in + static_cast<int64_t>(ky - r.ky0) * r.in_w;
    const float *w = panel + static_cast<int64_t>(ky) * kw * tap;
    for (int kx = 0; kx < kw; ++kx, w += tap) {
      const int64_t col = first + kx;
      // The vector's address may lie before the row; masked lanes are never touched.
      const float *x = reinterpret_cast<const float *>(reinterpret_cast<uintptr_t>(row) +
                                                       static_cast<uintptr_t>(col * 4));
      const __m256 imaskf =
          Edge ? laneRange(clamp8(-col), clamp8(std::min<int64_t>(r.in_w - col, count))) : omaskf;
      const __m256i imask = _mm256_castps_si256(imaskf);
      __m256 inside[P];
      if (Padded) {
#pragma GCC unroll 3
        for (int q = 0; q < P; ++q)
          inside[q] = laneRange(clamp8(-(col + 8 * q)), clamp8(r.in_w - (col + 8 * q)));
      }
      __m256 s[M][P];
#pragma GCC unroll 8
      for (int m = 0; m < M; ++m)
#pragma GCC unroll 3
        for (int q = 0; q < P; ++q) s[m][q] = _mm256_setzero_ps();
      const float *xk = x, *wk = w;
#pragma GCC unroll 4
      for (int k = 0; k < depth; ++k, xk += ips, wk += 16) {
        __m256 xv[P];
#pragma GCC unroll 3
        for (int q = 0; q < P; ++q)
          xv[q] = Edge ? _mm256_maskload_ps(xk, imask) : _mm256_loadu_ps(xk + 8 * q);
#pragma GCC unroll 8
        for (int m = 0; m < M; ++m) {
          const __m256 wv = _mm256_broadcast_ss(wk + m);
#pragma GCC unroll 3
          for (int q = 0; q < P; ++q) s[m][q] = _mm256_fmadd_ps(wv, xv[q], s[m][q]);
        }
      }
#pragma GCC unroll 8
      for (int m = 0; m < M; ++m)
#pragma GCC unroll 3
        for (int q = 0; q < P; ++q) {
          if (Regs) {
            const __m256 sum = _mm256_add_ps(o[m][q], s[m][q]);
            o[m][q] = Edge ? select(imaskf, sum, o[m][q]) : sum;
          } else {
            float *op = out + m * ops + 8 * q;
            if (Padded) {
              const __m256 v = _mm256_loadu_ps(op);
              _mm256_storeu_ps(op, select(inside[q], _mm256_add_ps(v, s[m][q]), v));
            } else if (Edge) {
              const __m256 v = _mm256_maskload_ps(op, omask);
              const __m256 sum = _mm256_add_ps(v, s[m][q]);
              _mm256_maskstore_ps(op, omask, select(imaskf, sum, v));
            } else {
              _mm256_storeu_ps(op, _mm256_add_ps(_mm256_loadu_ps(op), s[m][q]));
            }
          }
        }
    }
  }
  if (Regs) {
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m)
#pragma GCC unroll 3
      for (int q = 0; q < P; ++q) {
        if (Edge)
          _mm256_maskstore_ps(out + m * r.out_plane, omask, o[m][0]);
        else
          _mm256_storeu_ps(out + m * r.out_plane + 8 * q, o[m][q]);
      }
  }
}

// One pixel whose taps leave the row, for every channel: 16 channels a vector pair (the
// panel's lanes), the bias first and then every tap whose input column lies inside the row,
// so its lanes follow the same chains as the pixel-vector tiles.
void borderPixel(const ImplicitGemmRow &r, int64_t p) {
  const int64_t tap = r.tap_floats;
  for (int c0 = 0; c0 < r.channels; c0 += 16) {
    const int n = r.channels - c0 < 16 ? r.channels - c0 : 16;
    alignas(32) float lanes[16] = {};
    memcpy(lanes, r.bias + c0, sizeof(float) * n);
    __m256 o0 = _mm256_load_ps(lanes), o1 = _mm256_load_ps(lanes + 8);
    const float *panel = r.filter + static_cast<int64_t>(c0) * r.depth;
    for (int ky = r.ky0; ky < r.ky1; ++ky) {
      const float *row = r.in + static_cast<int64_t>(ky - r.ky0) * r.in_w;
      for (int kx = 0; kx < r.kw; ++kx) {
        const int64_t col = p - r.pad_w + kx;
        if (col < 0 || col >= r.in_w) continue;
        const float *w = panel + static_cast<int64_t>(ky * r.kw + kx) * tap;
        const float *x = row + col;
        __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
        for (int k = 0; k < r.depth; ++k, x += r.in_plane, w += 16) {
          const __m256 xv = _mm256_broadcast_ss(x);
          s0 = _mm256_fmadd_ps(_mm256_loadu_ps(w), xv, s0);
          s1 = _mm256_fmadd_ps(_mm256_loadu_ps(w + 8), xv, s1);
        }
        o0 = _mm256_add_ps(o0, s0);
        o1 = _mm256_add_ps(o1, s1);
      }
    }
    _mm256_store_ps(lanes, o0);
    _mm256_store_ps(lanes + 8, o1);
    for (int c = 0; c < n; ++c) r.out[(c0 + c) * r.out_plane + p] = lanes[c];
  }
}

using RowTileFn = void (*)(const ImplicitGemmRow &, int64_t, int);

// The tiles of one arrangement: interior and padded tiles by channels (1..M) and vectors
// (1..P), edge tiles by channels.
template <int M, int P, bool Regs>
struct RowTiles {
  template <int... I>
  static constexpr std::array<RowTileFn, M * P> inner(std::integer_sequence<int, I...>) {
    return {&rowTile<I / P + 1, I % P + 1, Regs, false>...};
  }
  // An edge vector is one chain per channel: twice the channels keep both FMA pipes busy.
  static constexpr int kEdgeM = 2 * M;
  static_assert(16 % kEdgeM == 0, "an edge tile's channels lie inside one panel");
  template <int... I>
  static constexpr std::array<RowTileFn, kEdgeM> edge(std::integer_sequence<int, I...>) {
    return {&rowTile<I + 1, 1, Regs, true>...};
  }
  template <int... I>
  static constexpr std::array<RowTileFn, M * P> padded(std::integer_sequence<int, I...>) {
    return {&rowTile<I / P + 1, I % P + 1, false, false, true>...};
  }
  static constexpr std::array<RowTileFn, M * P> kInner = inner(std::make_integer_sequence<int, M * P>());
  static constexpr std::array<RowTileFn, kEdgeM> kEdge =
      edge(std::make_integer_sequence<int, kEdgeM>());

  // With the outputs in registers each output line is written once: channel groups outer, so
  // a channel's row is written front to back (the row's few input lines stay cached). With the
  // outputs added tap by tap, pixel vectors outer: the vectors' input stays in the first-level
  // cache while every channel reads it.
  static void run(const ImplicitGemmRow &r) {
    if constexpr (Regs) {
      // Vectors over the pixels whose taps all lie inside the row, the last one moved back to
      // end with them (its pixels are computed twice from the bias: the same values); the
      // pixels before and after one at a time.
      const int64_t a = std::min<int64_t>(r.pad_w, r.out_w);
      const int64_t b = std::max<int64_t>(
          a, std::min<int64_t>(r.out_w, static_cast<int64_t>(r.in_w) - r.kw + r.pad_w + 1));
      const int64_t full = b - a >= 8 ? (b - a) / 8 : 0;
      int64_t done_to = a;
      if (full > 0) {
        const bool moved = (b - a) % 8 != 0;
        for (int c0 = 0; c0 < r.channels; c0 += M) {
          const int m = r.channels - c0 < M ? r.channels - c0 : M;
          for (int64_t v = 0; v < full; v += P) {
            const int n = full - v < P ? static_cast<int>(full - v) : P;
            kInner[(m - 1) * P + (n - 1)](r, a + 8 * v, c0);
          }
          if (moved) kInner[(m - 1) * P](r, b - 8, c0);
        }
        done_to = b;
      }
      for (int64_t p = 0; p < r.out_w; ++p)
        if (p < a || p >= done_to) borderPixel(r, p);
    } else {
      const int64_t vectors = (static_cast<int64_t>(r.out_w) + 7) / 8;
      // Every lane an output pixel and every tap's input column inside the row.
      auto inside = [&](int64_t u) {
        return 8 * u >= r.pad_w && 8 * u + 8 <= r.out_w &&
               8 * u + 7 + (r.kw - 1) - r.pad_w <= static_cast<int64_t>(r.in_w) - 1;
      };
      // Pixel vectors outer, every kernel row of the row, one at a time: the input columns of
      // the vectors are copied, input channel by input channel, side by side, and the outputs
      // are summed in a stack block written to the planes once. Planes a multiple of 4 KiB apart
      // would all fall into the same few sets of the first-level cache, read and written tap by
      // tap.
      constexpr int64_t kSpan = 8 * P + 8;  // columns of one channel's copy (kw <= 9)
      constexpr int64_t kCopyFloats = 8192;
      constexpr int64_t kSumSpan = 8 * P;
      constexpr int kBlock = 4096 / kSumSpan / 16 * 16;  // channels of one stack block
      alignas(32) float copy[kCopyFloats];
      alignas(32) float sums[kBlock * kSumSpan];
      // The row's input rows in the ring (each copied in once, by the first output row that
      // needs it), else copied here group by group.
      ImplicitGemmRing *ring = r.ring;
      const float *held[kImplicitGemmRingSlots];
      if (ring && r.ky1 - r.ky0 <= ring->slots) {
        const int rows = r.ky1 - r.ky0;
        bool kept[kImplicitGemmRingSlots] = {};
        auto slot = [&](int t) {
          return ring->data + (t * static_cast<int64_t>(r.depth)) * ring->stride + ring->lead;
        };
        for (int i = 0; i < rows; ++i) {
          held[i] = nullptr;
          for (int t = 0; t < ring->slots; ++t)
            if (ring->tag[t] == r.in + static_cast<int64_t>(i) * r.in_w) {
              held[i] = slot(t);
              kept[t] = true;
            }
        }
        for (int i = 0; i < rows; ++i) {
          if (held[i]) continue;
          int t = -1;
          for (int u = 0; u < ring->slots; ++u)
            if (!kept[u] && (t < 0 || ring->filled[u] < ring->filled[t])) t = u;
          kept[t] = true;
          const float *src = r.in + static_cast<int64_t>(i) * r.in_w;
          ring->tag[t] = src;
          ring->filled[t] = ++ring->clock;
          float *dst = slot(t);
          for (int k = 0; k < r.depth; ++k)
            memcpy(dst + k * ring->stride, src + k * r.in_plane, sizeof(float) * r.in_w);
          held[i] = dst;
        }
      } else {
        ring = nullptr;
      }
      const bool packed = ring || (r.kw <= 9 && r.depth <= kCopyFloats / kSpan);
      // The input row after the last kernel row (the next output row's new one), a line or two
      // before each tile: the input planes are too many streams for the hardware to fetch
      // ahead, and the copy would wait on them.
      const float *coming = reinterpret_cast<const float *>(
          reinterpret_cast<uintptr_t>(r.in) +
          static_cast<uintptr_t>(static_cast<int64_t>(r.ky1 - r.ky0) * r.in_w * 4));
      const int64_t row_lines = (static_cast<int64_t>(r.in_w) + 15) / 16 + 1;
      const int64_t lines = row_lines * r.depth;
      const int64_t tiles = std::max<int64_t>(1, vectors / P) * (r.ky1 - r.ky0) *
                            ((std::min(r.channels, kBlock) + M - 1) / M);
      // And the next output row's lines, which the planes' writes would otherwise wait on.
      const int64_t plane_lines = (static_cast<int64_t>(r.out_w) + 15) / 16 + 1;
      const int64_t out_lines = plane_lines * r.channels;
      const int64_t per = (lines + tiles - 1) / tiles, out_per = (out_lines + tiles - 1) / tiles;
      int64_t next = 0, out_next = 0;
      // Where the next prefetches go: plane and line within its row.
      int64_t in_k = 0, in_line = 0, out_c = 0, out_line = 0;
      static constexpr auto kPadded = padded(std::make_integer_sequence<int, M * P>());
      for (int64_t v = 0; v < vectors;) {
        int n = 0;
        bool pad = false;  // the group holds lanes past the row's end or taps leaving it
        if (packed) {
          // Groups of P vectors, the row's ends among them (their lanes selected tap by tap),
          // and two of 2 where one vector alone would be left: a lone vector has too few
          // chains for the pipes.
          const int64_t left = vectors - v;
          n = static_cast<int>(std::min<int64_t>(P, left));
          if (left - n == 1 && n > 2) --n;
          for (int q = 0; q < n; ++q) pad = pad || !inside(v + q);
        } else {
          while (n < P && v + n < vectors && inside(v + n)) ++n;
        }
        const int64_t end = v + (n > 0 ? n : 1);
        const int64_t p0 = 8 * v, width = std::min<int64_t>(8 * end, r.out_w) - p0;
        const int64_t first = p0 - r.pad_w;  // input column of copy column 0
        for (int cb = 0; cb < r.channels; cb += kBlock) {
          const int nc = r.channels - cb < kBlock ? r.channels - cb : kBlock;
          for (int c = 0; c < nc; ++c)
            conv_implict_gemm_broadcast_rows(sums + c * kSumSpan, r.bias + cb + c, 1,
                                             static_cast<int>(width));
          for (int ky = r.ky0; ky < r.ky1; ++ky) {
            ImplicitGemmRow job = r;
            job.ky0 = ky;
            job.ky1 = ky + 1;
            job.in = r.in + static_cast<int64_t>(ky - r.ky0) * r.in_w;
            // Pixel p of channel c at sums[(c - cb) x kSumSpan + p - p0].
            job.out = reinterpret_cast<float *>(
                reinterpret_cast<uintptr_t>(sums) -
                static_cast<uintptr_t>((static_cast<int64_t>(cb) * kSumSpan + p0) * 4));
            job.out_plane = kSumSpan;
            if (ring) {
              job.in = held[ky - r.ky0];
              job.in_plane = ring->stride;
            } else if (packed) {
              const int64_t lo = std::max<int64_t>(first, 0);
              const int64_t hi = std::min<int64_t>(first + 8 * (end - v) + r.kw - 1, r.in_w);
              const int64_t len = hi - lo;
              // The padded tiles read the columns outside the row too (their lanes are not
              // used): zeros, so they stay plain numbers.
              const int64_t span = 8 * (end - v) + r.kw - 1;
              const int64_t in_lo = std::min(std::max<int64_t>(lo - first, 0), span);
              const int64_t in_hi = len > 0 ? hi - first : in_lo;
              for (int k = 0; k < r.depth; ++k) {
                float *d = copy + k * kSpan;
                if (pad) {
                  for (int64_t j = 0; j < in_lo; ++j) d[j] = 0.0f;
                  for (int64_t j = in_hi; j < span; ++j) d[j] = 0.0f;
                }
                if (len <= 0) continue;
                d += lo - first;
                const float *src = job.in + k * r.in_plane + lo;
                int64_t j = 0;
                for (; j + 8 <= len; j += 8) _mm256_storeu_ps(d + j, _mm256_loadu_ps(src + j));
                for (; j < len; ++j) d[j] = src[j];
              }
              // Columns outside the row are masked in the edge tiles and never read.
              job.in = reinterpret_cast<const float *>(reinterpret_cast<uintptr_t>(copy) -
                                                       static_cast<uintptr_t>(first * 4));
              job.in_plane = kSpan;
            }
            const int step = n > 0 ? M : kEdgeM;
            for (int c0 = cb; c0 < cb + nc; c0 += step) {
              const int m = cb + nc - c0 < step ? cb + nc - c0 : step;
              for (int64_t i = 0; i < per && next < lines; ++i, ++next) {
                const int64_t at = in_k * r.in_plane + in_line * 16;
                if (++in_line == row_lines) in_line = 0, ++in_k;
                // An address past the input is only a hint: it is never read.
                __builtin_prefetch(reinterpret_cast<const void *>(
                                       reinterpret_cast<uintptr_t>(coming) +
                                       static_cast<uintptr_t>(at * 4)),
                                   0, 3);
              }
              for (int64_t i = 0; i < out_per && out_next < out_lines; ++i, ++out_next) {
                const int64_t at = out_c * r.out_plane + r.out_w + out_line * 16;
                if (++out_line == plane_lines) out_line = 0, ++out_c;
                __builtin_prefetch(reinterpret_cast<const void *>(
                                       reinterpret_cast<uintptr_t>(r.out) +
                                       static_cast<uintptr_t>(at * 4)),
                                   1, 3);
              }
              if (n > 0)
                (pad ? kPadded : kInner)[(m - 1) * P + (n - 1)](job, p0, c0);
              else
                kEdge[m - 1](job, p0, c0);
            }
          }
          for (int c = 0; c < nc; ++c)
            memcpy(r.out + (cb + c) * r.out_plane + p0, sums + c * kSumSpan,
                   sizeof(float) * static_cast<size_t>(width));
        }
        v = end;
      }
    }
  }
};

// One tap, or one kernel row of 3 taps, of a pixel tile over 3 input channels (PixelRow3
// below), written out: 2 output channels by P vectors of 8 adjacent pixels. Per input channel
// the P input vectors are loaded once and each channel's weight is broadcast once; each tap's
// chain starts with the product (see PixelRow3) and is added to the sums once. gcc's code of
// the same tile ran at half the speed. The memory operands tell the compiler what is read.
#define YNCR_PX_Q1(F, ...) F(__VA_ARGS__, 0)
#define YNCR_PX_Q2(F, ...) F(__VA_ARGS__, 0) F(__VA_ARGS__, 1)
#define YNCR_PX_Q3(F, ...) F(__VA_ARGS__, 0) F(__VA_ARGS__, 1) F(__VA_ARGS__, 2)
// The input vectors, the chains (channel, vector) and the broadcast weight in fixed registers.
#define YNCR_PX_A0 "%%ymm12"
#define YNCR_PX_A1 "%%ymm13"
#define YNCR_PX_A2 "%%ymm14"
#define YNCR_PX_S00 "%%ymm6"
#define YNCR_PX_S01 "%%ymm7"
#define YNCR_PX_S02 "%%ymm8"
#define YNCR_PX_S10 "%%ymm9"
#define YNCR_PX_S11 "%%ymm10"
#define YNCR_PX_S12 "%%ymm11"
#define YNCR_PX_LOAD(dx, at, q) "vmovups " #q "*32+" dx at ", " YNCR_PX_A##q "\n\t"
#define YNCR_PX_FMA(op, m, q) op " " YNCR_PX_A##q ", %%ymm15, " YNCR_PX_S##m##q "\n\t"
#define YNCR_PX_ADD(m, q) "vaddps " YNCR_PX_S##m##q ", %[o" #m #q "], %[o" #m #q "]\n\t"
// Input channel k (its row at x + k x ib bytes, dx bytes on for the tap's column): the loads,
// then each output channel's weight (the tap's panels at wt).
#define YNCR_PX_STEP(Q, dx, wt, at, k, op)                                                \
  Q(YNCR_PX_LOAD, dx, at) "vbroadcastss 64*" #k wt ", %%ymm15\n\t" Q(YNCR_PX_FMA, op, 0) \
      "vbroadcastss 64*" #k "+4" wt ", %%ymm15\n\t" Q(YNCR_PX_FMA, op, 1)
#define YNCR_PX_TAP(Q, dx, wt)                                                \
  YNCR_PX_STEP(Q, dx, wt, "(%[x])", 0, "vmulps")                              \
  YNCR_PX_STEP(Q, dx, wt, "(%[x],%[ib])", 1, "vfmadd231ps")                   \
  YNCR_PX_STEP(Q, dx, wt, "(%[x],%[ib],2)", 2, "vfmadd231ps") Q(YNCR_PX_ADD, 0) \
  Q(YNCR_PX_ADD, 1)
// Taps kx = 0, 1, 2: the next column, the next tap's panels (tb bytes on).
#define YNCR_PX_ROW(Q)                                             \
  YNCR_PX_TAP(Q, "0", "(%[w])") YNCR_PX_TAP(Q, "4", "(%[w],%[tb])") \
      YNCR_PX_TAP(Q, "8", "(%[w],%[tb],2)")
#define YNCR_PX_O1 [o00] "+x"(o[0][0]), [o10] "+x"(o[1][0])
#define YNCR_PX_O2 YNCR_PX_O1, [o01] "+x"(o[0][1]), [o11] "+x"(o[1][1])
#define YNCR_PX_O3 YNCR_PX_O2, [o02] "+x"(o[0][2]), [o12] "+x"(o[1][2])
#define YNCR_PX_INS                                                                    \
  [w] "r"(w), [x] "r"(x), [ib] "r"(ib), "m"(*reinterpret_cast<const float(*)[34]>(w)), \
      "m"(*reinterpret_cast<const float(*)[kPixelCopyFloats]>(copy))
#define YNCR_PX_ROW_INS                                                        \
  YNCR_PX_INS, [tb] "r"(tap * 4), "m"(*reinterpret_cast<const float(*)[34]>(w + tap)), \
      "m"(*reinterpret_cast<const float(*)[34]>(w + 2 * tap))
#define YNCR_PX_CLOBBERS                                                                     \
  "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"

constexpr int64_t kPixelCopyFloats = 8192;  // the rows' copy (PixelRow3)

// w: the tap's weights of the two channels (lanes of one panel), x: input channel 0 of the
// tile's first vector in the copy, its channels ib bytes apart.
template <int P>
inline void pixelTap(const float *w, const float *x, int64_t ib, const float *copy,
                     __m256 (&o)[2][P]) {
  if constexpr (P == 3)
    asm(YNCR_PX_TAP(YNCR_PX_Q3, "0", "(%[w])") : YNCR_PX_O3 : YNCR_PX_INS : YNCR_PX_CLOBBERS);
  else if constexpr (P == 2)
    asm(YNCR_PX_TAP(YNCR_PX_Q2, "0", "(%[w])") : YNCR_PX_O2 : YNCR_PX_INS : YNCR_PX_CLOBBERS);
  else
    asm(YNCR_PX_TAP(YNCR_PX_Q1, "0", "(%[w])") : YNCR_PX_O1 : YNCR_PX_INS : YNCR_PX_CLOBBERS);
}

// A kernel row of 3 taps, tap floats apart.
template <int P>
inline void pixelRow3(const float *w, const float *x, int64_t ib, int64_t tap,
                      const float *copy, __m256 (&o)[2][P]) {
  if constexpr (P == 3)
    asm(YNCR_PX_ROW(YNCR_PX_Q3) : YNCR_PX_O3 : YNCR_PX_ROW_INS : YNCR_PX_CLOBBERS);
  else if constexpr (P == 2)
    asm(YNCR_PX_ROW(YNCR_PX_Q2) : YNCR_PX_O2 : YNCR_PX_ROW_INS : YNCR_PX_CLOBBERS);
  else
    asm(YNCR_PX_ROW(YNCR_PX_Q1) : YNCR_PX_O1 : YNCR_PX_ROW_INS : YNCR_PX_CLOBBERS);
}
#undef YNCR_PX_Q1
#undef YNCR_PX_Q2
#undef YNCR_PX_Q3
#undef YNCR_PX_LOAD
#undef YNCR_PX_FMA
#undef YNCR_PX_ADD
#undef YNCR_PX_STEP
#undef YNCR_PX_TAP
#undef YNCR_PX_ROW
#undef YNCR_PX_ROW_INS
#undef YNCR_PX_A0
#undef YNCR_PX_A1
#undef YNCR_PX_A2
#undef YNCR_PX_S00
#undef YNCR_PX_S01
#undef YNCR_PX_S02
#undef YNCR_PX_S10
#undef YNCR_PX_S11
#undef YNCR_PX_S12
#undef YNCR_PX_O1
#undef YNCR_PX_O2
#undef YNCR_PX_O3
#undef YNCR_PX_INS
#undef YNCR_PX_CLOBBERS

// 3 input channels, pixels in lanes: each pair of output channels walks the rows in tiles of
// up to 3 vectors whose sums stay in registers from the bias over every tap, and stores them
// straight into the two planes, which are so written front to back, row after row. The input
// rows are copied with zeros around them, so that every vector reads whole vectors at every
// tap.
//
// The zeros stand for the taps outside the row, which take no part in the sums; that gives
// the same bits. With finite weights such a tap's chain over zeros is +0 or -0, and adding
// either leaves a sum that is not -0 as it is. No sum is -0: each tap's chain starts with its
// first product instead of an FMA onto +0 (the two differ only where the chain ends in -0, the
// +0 chain giving +0), so the sum starts as bias + 0 (a -0 bias becomes +0, as it would on the
// first tap, which every pixel takes), and a sum that is not -0 never becomes -0 by adding.
// Rows where a weight is not finite, a pixel takes no tap column or the copy is too small run
// as RowTiles, which skip the outside taps lane by lane.
struct PixelRow3 {
  static constexpr int D = 3;
  struct Job {
    const ImplicitGemmRow *r;
    const float *buf;            // the copy
    const float *copy, *filter;  // column 0 of the first copied row; tap ky0's panels
    int64_t row_floats, ib;      // copied rows apart; channels apart, in bytes
  };

  // Channels c0 and c0 + 1 (only c0 where two is one past the last), P vectors from pixel p of
  // output row y; of the last vector the first n pixels are stored.
  template <int P>
  static void tile(const Job &j, int64_t y, int64_t p, int c0, int64_t n) {
    const ImplicitGemmRow &r = *j.r;
    const bool two = c0 + 1 < r.channels;
    __m256 o[2][P];
#pragma GCC unroll 2
    for (int m = 0; m < 2; ++m) {
      const __m256 b =
          _mm256_add_ps(_mm256_broadcast_ss(r.bias + (two ? c0 + m : c0)), _mm256_setzero_ps());
#pragma GCC unroll 3
      for (int q = 0; q < P; ++q) o[m][q] = b;
    }
    // The lane after a last odd channel is a zero weight of its panel: computed, not stored.
    const float *w = j.filter + static_cast<int64_t>(c0 / 16) * 16 * D + c0 % 16;
    const float *x = j.copy + y * j.row_floats + p - r.pad_w;
    const int64_t tap = r.tap_floats;
    for (int ky = r.ky0; ky < r.ky1; ++ky, x += j.row_floats) {
      if (r.kw == 3) {
        pixelRow3<P>(w, x, j.ib, tap, j.buf, o);
        w += 3 * tap;
        continue;
      }
      for (int kx = 0; kx < r.kw; ++kx, w += tap) pixelTap<P>(w, x + kx, j.ib, j.buf, o);
    }
    // Constant indices only: o stays in registers.
#pragma GCC unroll 2
    for (int m = 0; m < 2; ++m) {
      if (m == 1 && !two) break;
      float *out = r.out + static_cast<int64_t>(c0 + m) * r.out_plane + y * r.out_w + p;
#pragma GCC unroll 3
      for (int q = 0; q < P; ++q) {
        if (q == P - 1 && n < 8)
          _mm256_maskstore_ps(out + 8 * q, _mm256_castps_si256(laneRange(0, n)), o[m][q]);
        else
          _mm256_storeu_ps(out + 8 * q, o[m][q]);
      }
    }
  }

  // Floats of one copied row (lead columns before column 0), 0 where the row does not fit
  // the copy.
  static int64_t copyRow(const ImplicitGemmRow &r, int64_t lead) {
    const int64_t last = r.out_w >= 8 ? r.out_w - 8 : 0;
    const int64_t reach = last + 8 - r.pad_w + r.kw - 1;  // columns read, past column 0
    const int64_t row = (lead + std::max<int64_t>(r.in_w, reach) + 7) / 8 * 8;
    return row * D * (r.ky1 - r.ky0 + r.out_rows - 1) <= kPixelCopyFloats ? row : 0;
  }

  static bool finiteTaps(const ImplicitGemmRow &r) {
    const float *w = r.filter + static_cast<int64_t>(r.ky0) * r.kw * r.tap_floats;
    const int64_t count = static_cast<int64_t>(r.ky1 - r.ky0) * r.kw * r.tap_floats;
    __m256 ok = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
      const __m256 v = _mm256_loadu_ps(w + i);
      ok = _mm256_and_ps(ok, _mm256_cmp_ps(_mm256_sub_ps(v, v), _mm256_setzero_ps(), _CMP_EQ_OQ));
    }
    bool finite = _mm256_movemask_ps(ok) == 0xff;
    for (; i < count; ++i) finite = finite && w[i] - w[i] == 0.0f;
    return finite;
  }

  static int64_t lead(const ImplicitGemmRow &r) {
    return (static_cast<int64_t>(r.pad_w) + 7) / 8 * 8;
  }

  // Every pixel takes a tap column, the rows fit the copy and the weights are finite.
  static bool fits(const ImplicitGemmRow &r) {
    return r.depth == D && r.pad_w >= 0 && r.pad_w < r.kw &&
           static_cast<int64_t>(r.out_w) - 1 - r.pad_w < r.in_w && copyRow(r, lead(r)) > 0 &&
           finiteTaps(r);
  }

  static void run(const ImplicitGemmRow &r) {
    const int64_t lead = PixelRow3::lead(r), row = copyRow(r, lead);
    alignas(32) float copy[kPixelCopyFloats];
    for (int i = 0; i < (r.ky1 - r.ky0 + r.out_rows - 1) * D; ++i) {
      float *d = copy + i * row;
      memset(d, 0, sizeof(float) * lead);
      memcpy(d + lead, r.in + static_cast<int64_t>(i / D) * r.in_w + (i % D) * r.in_plane,
             sizeof(float) * r.in_w);
      memset(d + lead + r.in_w, 0, sizeof(float) * (row - lead - r.in_w));
    }
    const Job j{&r, copy, copy + lead,
                r.filter + static_cast<int64_t>(r.ky0) * r.kw * r.tap_floats, row * D, row * 4};
    // Whole vectors in groups of 3, two of 2 where one would be left alone (a lone vector has
    // too few chains for the pipes); a row that does not end on a vector ends with one moved
    // back to end with it (its pixels computed twice from the bias: the same values).
    const int64_t full = r.out_w / 8, last = r.out_w >= 8 ? r.out_w - 8 : 0;
    const int64_t threes = full % 3 == 1 && full >= 4 ? (full - 4) / 3 : full / 3;
    for (int c0 = 0; c0 < r.channels; c0 += 2)
      for (int64_t y = 0; y < r.out_rows; ++y) {
        int64_t v = 0;
        for (; v < 3 * threes; v += 3) tile<3>(j, y, 8 * v, c0, 8);
        for (; v + 2 <= full; v += 2) tile<2>(j, y, 8 * v, c0, 8);
        if (v < full) tile<1>(j, y, 8 * v, c0, 8);
        if (r.out_w % 8 != 0) tile<1>(j, y, last, c0, std::min<int64_t>(r.out_w, 8));
      }
  }
};

// Every channel's pixels of the row set to its bias (a bit copy).
void fillRowWithBias(const ImplicitGemmRow &r) {
  for (int c = 0; c < r.channels; ++c)
    conv_implict_gemm_broadcast_rows(r.out + c * r.out_plane, r.bias + c, 1, r.out_w);
}

}  // namespace

// 3 input channels: 2 channels by 24 pixels in registers over every tap, stored straight into
// the planes (PixelRow3, where its rows apply). A few: outputs in registers over every tap
// (2 channels by 24 pixels, the outside taps skipped lane by lane). More:
// each tap's sums added to outputs kept in a stack block (4 channels by 24 pixels), one kernel
// row's input copied at a time.
void conv_implict_gemm_stride1_row(const ImplicitGemmRow &row) {
  if (row.channels <= 0 || row.out_w <= 0) return;
  if (row.depth <= 0 || row.kw <= 0 || row.ky0 >= row.ky1) return fillRowWithBias(row);
  if (PixelRow3::fits(row)) return PixelRow3::run(row);
  if (row.out_rows > 1) {
    // Halves, down to single rows for the paths that take one.
    ImplicitGemmRow half = row;
    half.out_rows = row.out_rows / 2;
    conv_implict_gemm_stride1_row(half);
    half.out += static_cast<int64_t>(half.out_rows) * row.out_w;
    half.in += static_cast<int64_t>(half.out_rows) * row.in_w;
    half.out_rows = row.out_rows - half.out_rows;
    return conv_implict_gemm_stride1_row(half);
  }
  if (row.depth <= 8) return RowTiles<2, 3, true>::run(row);
  RowTiles<4, 3, false>::run(row);
}

// A bit copy: broadcast loads and stores move the pattern untouched (-0.0 and NaN payloads).
void conv_implict_gemm_broadcast_rows(float *dst, const float *values, int count, int length) {
  if (count <= 0 || length <= 0) return;
  for (int i = 0; i < count; ++i) {
    float *row = dst + static_cast<int64_t>(i) * length;
    const __m256 v8 = _mm256_broadcast_ss(values + i);
    const __m128 v4 = _mm_broadcast_ss(values + i);
    int j = 0;
    for (; j + 8 <= length; j += 8) _mm256_storeu_ps(row + j, v8);
    for (; j + 4 <= length; j += 4) _mm_storeu_ps(row + j, v4);
    for (; j < length; ++j) memcpy(row + j, values + i, sizeof(float));
  }
}

}  // namespace yew::generated
