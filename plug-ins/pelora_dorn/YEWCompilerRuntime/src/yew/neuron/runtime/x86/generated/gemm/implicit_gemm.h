// The implicit-GEMM micro-kernels (AVX with FMA): every output element (pixel p, channel c) gets
// one fused chain over the input channels from +0, added once to the stored value:
//   out[c x out_plane_stride + p] += sum_k panels[(c / 16) x depth x 16 + k x 16 + c mod 16]
//                                          x in[p x in_pixel_stride + k x in_plane_stride].
// The products 6 x in_pixel_stride, 16 x depth and 16 x out_plane_stride must fit in int32.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_GEMM_IMPLICIT_GEMM_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_GEMM_IMPLICIT_GEMM_H

#include <stdint.h>

namespace yew::generated {

using ImplicitGemmTileFn = void (*)(float *out, const float *in, const float *panels,
                                    int in_pixel_stride, int depth, int out_plane_stride,
                                    int in_plane_stride);

#define IMPLICIT_GEMM_KERNEL(set, r, n)                                                       \
  void conv_implict_gemm_rows##r##_cols##n(float *out, const float *in, const float *panels,  \
                                           int in_pixel_stride, int depth,                    \
                                           int out_plane_stride, int in_plane_stride);
#include "yew/neuron/runtime/x86/generated/gemm/implicit_gemm_kernels.inc"
#undef IMPLICIT_GEMM_KERNEL

#define YNCR_IMPLICIT_ROWS(r)                                                                 \
  void conv_implict_gemm_rows##r(float *out, const float *in, const float *panels,            \
                                 int in_pixel_stride, int channels, int depth,                \
                                 int out_plane_stride, int in_plane_stride);
// The pixel counts of the channel dispatchers conv_implict_gemm_rows<R>.
#define YNCR_IMPLICIT_PIXEL_COUNTS(X) X(1) X(2) X(3) X(4) X(5) X(6)
YNCR_IMPLICIT_PIXEL_COUNTS(YNCR_IMPLICIT_ROWS)
#undef YNCR_IMPLICIT_ROWS

// Blocks of 6 pixels (the last 1 to 6), each through the dispatcher of its pixel count.
void conv_implict_gemm_row_blocks(float *out, const float *in, const float *panels,
                                  int in_pixel_stride, int channels, int pixels, int depth,
                                  int out_plane_stride, int in_plane_stride);

// One output row of a convolution whose horizontal stride is 1, for every output channel of a
// group: each pixel is set to its channel's bias, then gets the taps (ky, kx), ky0 <= ky < ky1, whose input column lies inside the
// input row, in row-major tap order, each tap one fused chain over the input channels from +0
// added once: the same sums, bit for bit, as the row micro-kernels called tap by tap. Vectors
// run along the pixels, so the planes of the output are written without a transpose.
struct ImplicitGemmRow {
  float *out;                   // output channel 0, this row, column 0
  const float *in;              // input channel 0, the input row of kernel row ky0, column 0
  const float *filter;          // the group's packed filter (tap 0)
  const float *bias;            // the group's bias, one per output channel
  int64_t tap_floats;           // from one tap's panels to the next
  int64_t out_plane, in_plane;  // between channel planes
  int channels, depth;          // output and input channels of the group
  int out_w, in_w;              // pixels of the output row; columns (the row step) of the input
  int pad_w, kw, ky0, ky1;
};
void conv_implict_gemm_stride1_row(const ImplicitGemmRow &row);

// count rows of length floats, row i a bit copy of values[i].
void conv_implict_gemm_broadcast_rows(float *dst, const float *values, int count, int length);

// The micro-kernels in table order, entry (r - 1) x 16 + (n - 1) for R = r, N = n.
struct ImplicitGemmKernelRow {
  int rows, cols;
  ImplicitGemmTileFn fn;
};
extern const ImplicitGemmKernelRow kImplicitGemmKernelRows[];
extern const int kImplicitGemmKernelRowCount;

}  // namespace yew::generated

#endif
