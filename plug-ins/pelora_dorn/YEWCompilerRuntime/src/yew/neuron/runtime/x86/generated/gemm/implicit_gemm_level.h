// The implicit-GEMM micro-kernels, their channel dispatchers, the pixel blocking and the bias
// fill, written once over the level header's 8-lane traits with fused multiply-add (the family
// has one set: avx_fma).
#include <stdint.h>
#include <string.h>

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
