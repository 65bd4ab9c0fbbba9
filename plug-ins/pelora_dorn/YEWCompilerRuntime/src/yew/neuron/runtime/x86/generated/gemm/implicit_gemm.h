// The implicit-GEMM micro-kernels (AVX with FMA): every output element (pixel p, channel c) gets
// one fused chain over the input channels from +0, added once to the stored value:
//   out[c x out_plane_stride + p] += sum_k panels[(c / 16) x depth x 16 + k x 16 + c mod 16]
//                                          x in[p x in_pixel_stride + k x in_plane_stride].
// The products 6 x in_pixel_stride, 16 x depth and 16 x out_plane_stride must fit in int32.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_GEMM_IMPLICIT_GEMM_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_GEMM_IMPLICIT_GEMM_H

#include <stdint.h>

#include <algorithm>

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

// The input rows of one image kept for the output rows that share them (more than 8 input
// channels): each input row is copied once from the planes into a slot, its channels' rows a
// stride apart that spreads them over the cache sets (planes a multiple of 4 KiB apart fall
// into the same few), with zeros around the copied columns.
constexpr int kImplicitGemmRingSlots = 16;
struct ImplicitGemmRing {
  float *data = nullptr;          // slots x depth rows of stride floats, zero where not copied
  int64_t stride = 0, lead = 0;   // from one channel's row to the next; columns before column 0
  int slots = 0;                  // kernel rows
  const float *tag[kImplicitGemmRingSlots] = {};  // the input row (channel 0) a slot holds
  int64_t filled[kImplicitGemmRingSlots] = {};    // when, to pick the oldest to refill
  int64_t clock = 0;
};

// The floats of a ring for these rows, with its stride and lead; 0 where it does not apply
// (few input channels, many kernel rows, a negative pad, or more than 4 MiB).
inline int64_t conv_implict_gemm_ring_floats(int depth, int in_w, int out_w, int pad_w, int kw,
                                             int kh, int64_t *stride, int64_t *lead) {
  constexpr int64_t kMaxFloats = int64_t{1} << 20;
  if (depth <= 8 || kh <= 0 || kh > kImplicitGemmRingSlots || pad_w < 0 || in_w <= 0 ||
      out_w <= 0 || kw <= 0)
    return 0;
  const int64_t lo = (int64_t{pad_w} + 7) / 8 * 8;
  // The tiles read whole vectors from column -pad_w to the last vector's end and kw - 1 past.
  const int64_t need = std::max<int64_t>(in_w, (int64_t{out_w} + 7) / 8 * 8 - pad_w + kw - 1);
  int64_t st = (lo + need + 15) / 16 * 16;
  if (st / 16 % 2 == 0) st += 16;  // an odd number of lines a channel: every set in turn
  if (st > kMaxFloats || depth > kMaxFloats / st || int64_t{depth} * st > kMaxFloats / kh) return 0;
  *stride = st;
  *lead = lo;
  return int64_t{kh} * depth * st;
}

// One output row (or out_rows on end) of a convolution whose horizontal stride is 1, for every
// output channel of a group: each pixel is set to its channel's bias, then gets the taps
// (ky, kx), ky0 <= ky < ky1, whose input column lies inside the input row, in row-major tap
// order, each tap one fused chain over the input channels from +0 added once: the same sums,
// bit for bit, as the row micro-kernels called tap by tap. Vectors run along the pixels, so the
// planes of the output are written without a transpose.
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
  ImplicitGemmRing *ring = nullptr;  // where the input rows are kept across rows, if any
  int out_rows = 1;  // consecutive output rows taking the same kernel rows (in_w apart above)
};
void conv_implict_gemm_stride1_row(const ImplicitGemmRow &row);

// Every output row of one image and group through conv_implict_gemm_stride1_row (filter: the
// group's packed filter, tap_floats apart; ring: nullptr, or kept for this call's rows).
void conv_implict_gemm_stride1_image(float *out, const float *in, const float *filter,
                                     const float *bias, int64_t tap_floats, int OCg, int ICg,
                                     int kh, int kw, int stride_h, int pad_h, int pad_w, int H,
                                     int W, int OH, int OW, ImplicitGemmRing *ring);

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
