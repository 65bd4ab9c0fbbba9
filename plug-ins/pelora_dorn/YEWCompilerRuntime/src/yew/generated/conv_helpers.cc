// col2im, the implicit-GEMM convolution body and the centre crop's scaled row copy: plain
// loops; the body's arithmetic is all in the row micro-kernels.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "yew/generated/gemm.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_implict_gemm.h"
#include "yew/neuron/runtime/x86/generated/gemm/implicit_gemm.h"

namespace yew::generated {

void col2im_fp32(const float *columns, const int *out_h, const int *out_w, const int *C,
                 const int *H, const int *W, const int *kh, const int *kw, const int *pad_h,
                 const int *pad_w, const int *stride_h, const int *stride_w, const int *dil_h,
                 const int *dil_w, const float *beta, float *image) {
  const int oh_n = *out_h, ow_n = *out_w, h = *H, w = *W;
  const int64_t plane = static_cast<int64_t>(h) * w, grid = static_cast<int64_t>(oh_n) * ow_n;
  const float b = *beta;
  for (int c = 0; c < *C; ++c) {
    float *img = image + c * plane;
    if (b == 0.0f) {
      if (plane > 0) memset(img, 0, sizeof(float) * plane);
    } else {
      for (int64_t i = 0; i < plane; ++i) img[i] = img[i] * b;
    }
    for (int ky = 0; ky < *kh; ++ky)
      for (int kx = 0; kx < *kw; ++kx) {
        const float *col = columns + ((static_cast<int64_t>(c) * *kh + ky) * *kw + kx) * grid;
        for (int oh = 0; oh < oh_n; ++oh) {
          const int64_t y = static_cast<int64_t>(oh) * *stride_h - *pad_h + ky * *dil_h;
          if (y < 0 || y >= h) continue;
          for (int ow = 0; ow < ow_n; ++ow) {
            const int64_t x = static_cast<int64_t>(ow) * *stride_w - *pad_w + kx * *dil_w;
            if (x < 0 || x >= w) continue;
            img[y * w + x] = img[y * w + x] + col[static_cast<int64_t>(oh) * ow_n + ow];
          }
        }
      }
  }
}

void conv_implict_gemm_stride1_image(float *out, const float *in, const float *filter,
                                     const float *bias, int64_t tap_floats, int OCg, int ICg,
                                     int kh, int kw, int stride_h, int pad_h, int pad_w, int H,
                                     int W, int OH, int OW, ImplicitGemmRing *ring) {
  // Output row by output row, the bias first: each pixel still takes its taps in row-major
  // order. With 3 input channels up to 8 rows that take every kernel row go at once: each
  // output channel's plane is then written 8 rows on end, which the stores keep up with better.
  constexpr int kGroup = 8;
  for (int oh = 0; oh < OH; ++oh) {
    const int64_t top = static_cast<int64_t>(oh) * stride_h - pad_h;  // input row of ky 0
    int64_t ky0 = std::max<int64_t>(0, -top), ky1 = std::min<int64_t>(kh, H - top);
    int n = 1;
    if (ICg == 3 && stride_h == 1 && ky0 == 0 && ky1 == kh && kh > 0)
      while (n < kGroup && oh + n < OH && top + n + kh <= H) ++n;
    if (ky0 >= ky1) ky0 = ky1 = 0;  // no kernel row reaches the image: the bias alone
    ImplicitGemmRow row;
    row.out = out + static_cast<int64_t>(oh) * OW;
    row.in = ky0 < ky1 ? in + (top + ky0) * W : in;
    row.filter = filter;
    row.bias = bias;
    row.tap_floats = tap_floats;
    row.out_plane = static_cast<int64_t>(OH) * OW;
    row.in_plane = static_cast<int64_t>(H) * W;
    row.channels = OCg;
    row.depth = ICg;
    row.out_w = OW;
    row.in_w = W;
    row.pad_w = pad_w;
    row.kw = kw;
    row.ky0 = static_cast<int>(ky0);
    row.ky1 = static_cast<int>(ky1);
    row.ring = ring;
    row.out_rows = n;
    conv_implict_gemm_stride1_row(row);
    oh += n - 1;
  }
}

void conv_implict_gemm_body(float *output, const float *input, const float *filter,
                            const float *bias, int OCg, int ICg, int kh, int kw, int stride_h,
                            int stride_w, int pad_h, int pad_w, int N, int G, int H, int W, int OH,
                            int OW) {
  if (G <= 0) return;
  const int32_t bytes = conv_implict_gemm_packed_filter_bytes(ICg, OCg, kh, kw, G);
  if (bytes < 0) return;  // a size the packer refuses: nothing to read
  const int64_t group_floats = static_cast<int64_t>(bytes) / G / 4;
  const int64_t tap_floats = group_floats / (static_cast<int64_t>(kh) * kw > 0 ? kh * kw : 1);
  const int64_t in_plane = static_cast<int64_t>(H) * W, out_plane = static_cast<int64_t>(OH) * OW;
  const bool by_rows = stride_w == 1 && pad_w >= 0 && (ICg <= 8 || OW >= 40);
  // The rows' input rows kept across output rows; without the memory each row copies its own.
  ImplicitGemmRing ring;
  const int64_t ring_floats =
      by_rows ? conv_implict_gemm_ring_floats(ICg, W, OW, pad_w, kw, kh, &ring.stride, &ring.lead)
              : 0;
  ring.data = ring_floats > 0 ? static_cast<float *>(calloc(static_cast<size_t>(ring_floats),
                                                            sizeof(float)))
                              : nullptr;
  ring.slots = kh;
  for (int g = 0; g < G; ++g)
    for (int n = 0; n < N; ++n) {
      const float *in = input + (static_cast<int64_t>(n) * G + g) * ICg * in_plane;
      float *out = output + (static_cast<int64_t>(n) * G + g) * OCg * out_plane;
      const float *group_bias = bias + static_cast<int64_t>(g) * OCg;
      // Rows of fewer than 5 vectors with many input channels are mostly edge vectors, which
      // the tap-by-tap tiles do faster (128 channels at 28 wide: 0.74x). The row kernels
      // place their vectors from pad_w on, so a negative pad stays tap by tap too.
      if (by_rows) {
        conv_implict_gemm_stride1_image(out, in, filter + g * group_floats, group_bias,
                                        tap_floats, OCg, ICg, kh, kw, stride_h, pad_h, pad_w,
                                        H, W, OH, OW, ring.data ? &ring : nullptr);
        continue;
      }
      conv_implict_gemm_broadcast_rows(out, group_bias, OCg, static_cast<int>(out_plane));
      for (int k = 0; k < H; ++k)
        for (int ky = 0; ky < kh; ++ky) {
          // In 64 bits, and the ceiling as (u - 1) / s + 1: pads and strides near INT32_MAX
          // would wrap.
          const int64_t v = int64_t{pad_h} + k - ky;
          if (v < 0 || v % stride_h != 0 || v / stride_h >= OH) continue;
          const int oh = static_cast<int>(v / stride_h);
          for (int kx = 0; kx < kw; ++kx) {
            const int64_t u = int64_t{pad_w} - kx;
            const int ow0 = u > 0 ? static_cast<int>((u - 1) / stride_w + 1) : 0;
            // A kernel column past the image's right edge reaches no pixel (truncating a
            // negative quotient would give pixel 0 and read one column past the row).
            if (W - 1 + u < 0) continue;
            const int ow1 = static_cast<int>(std::min<int64_t>(OW - 1, (W - 1 + u) / stride_w));
            const int pixels = ow1 - ow0 + 1;
            if (pixels <= 0) continue;
            conv_implict_gemm_row_blocks(
                out + static_cast<int64_t>(oh) * OW + ow0,
                in + static_cast<int64_t>(k) * W + (static_cast<int64_t>(ow0) * stride_w - u),
                filter + g * group_floats + (ky * kw + kx) * tap_floats, stride_w, OCg, pixels,
                ICg, static_cast<int>(out_plane), static_cast<int>(in_plane));
          }
        }
    }
  free(ring.data);
}

void crop_center_scale_copy(const float *source, float *destination, const float *alpha,
                            const float *beta, const int64_t *count, const bool *) {
  const float a = *alpha, b = *beta;
  const int64_t n = *count, vec = n / 4 * 4;
  int64_t i = 0;
  for (; i < vec; i += 4)
    for (int l = 0; l < 4; ++l) destination[i + l] = source[i + l] * a + destination[i + l] * b;
  for (; i < n; ++i) destination[i] = source[i] * a + destination[i] * b;
}

}  // namespace yew::generated
