// The im2col body, written once over lane traits K (element width and register). Each kernel
// offset first finds the output rows and columns whose input lies inside the image, so the inner
// loops zero-fill and copy without a bounds test per element.
#ifndef PELORA_DORN_X86_OPERATORS_CONV_IM2COL_KERNELS_H
#define PELORA_DORN_X86_OPERATORS_CONV_IM2COL_KERNELS_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>

#include "simd/lanes_scalar.h"

namespace yew_x86::conv {

// ceil(a / b) for b > 0 and any sign of a.
inline int64_t ceilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// The outputs o in [first, end) of `out` for which o x stride - pad + offset lies in [0, in).
struct Span {
  int64_t first, end;
};
inline Span insideSpan(int64_t in, int64_t out, int64_t pad, int64_t offset, int64_t stride) {
  const int64_t first = std::min(out, std::max<int64_t>(0, ceilDiv(pad - offset, stride)));
  const int64_t end = std::max(first, std::min(out, ceilDiv(in + pad - offset, stride)));
  return {first, end};
}

inline bool im2colArgsUsable(const void *input, int C, int H, int W, int kh, int kw,
                             int stride_h, int stride_w, int dil_h, int dil_w, int Ho, int Wo,
                             const void *columns) {
  return input && columns && C > 0 && H > 0 && W > 0 && kh > 0 && kw > 0 && stride_h > 0 &&
         stride_w > 0 && dil_h > 0 && dil_w > 0 && Ho > 0 && Wo > 0;
}

template <class K>
void im2colBody(const typename K::T *input, int C, int H, int W, int kh, int kw, int pad_h,
                int pad_w, int stride_h, int stride_w, int dil_h, int dil_w, int Ho, int Wo,
                typename K::T *columns) {
  using T = typename K::T;
  if (!im2colArgsUsable(input, C, H, W, kh, kw, stride_h, stride_w, dil_h, dil_w, Ho, Wo,
                        columns))
    return;
  const int64_t plane = int64_t{H} * W, P = int64_t{Ho} * Wo;
  T *row = columns;
  for (int64_t c = 0; c < C; ++c) {
    const T *image = input + c * plane;
    for (int64_t ky = 0; ky < kh; ++ky) {
      const int64_t off_y = ky * dil_h;
      const Span ys = insideSpan(H, Ho, pad_h, off_y, stride_h);
      for (int64_t kx = 0; kx < kw; ++kx, row += P) {
        const int64_t off_x = kx * dil_w;
        const Span xs = insideSpan(W, Wo, pad_w, off_x, stride_w);
        zeroFill<K>(row, ys.first * Wo);
        for (int64_t oy = ys.first; oy < ys.end; ++oy) {
          T *dst = row + oy * Wo;
          const T *src = image + (oy * stride_h - pad_h + off_y) * W;
          const int64_t ix0 = xs.first * stride_w - pad_w + off_x;
          zeroFill<K>(dst, xs.first);
          if (stride_w == 1) {
            copyRun<K>(src + ix0, dst + xs.first, xs.end - xs.first);
          } else {
            for (int64_t ox = xs.first, ix = ix0; ox < xs.end; ++ox, ix += stride_w)
              dst[ox] = src[ix];
          }
          zeroFill<K>(dst + xs.end, Wo - xs.end);
        }
        zeroFill<K>(row + ys.end * Wo, (Ho - ys.end) * Wo);
      }
    }
  }
}

}  // namespace yew_x86::conv

#endif
