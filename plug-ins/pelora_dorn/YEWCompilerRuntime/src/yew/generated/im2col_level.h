// The column matrix at one level (im2col_kernels.inc): the valid window of every row is found
// with single-precision quotients, copied, and the rest stored as zeros a vector at a time.
#include <string.h>

#include <algorithm>
#include <cmath>

#include "yew/generated/gemm.h"

namespace yew::generated {
namespace {

using L = yew::simd::level::Lanes<float>;

void zeros(float *p, int64_t n) {
  int64_t i = 0;
  const typename L::V z = L::zero();
  for (; i + static_cast<int64_t>(L::W) <= n; i += L::W) L::store(p + i, z);
  for (; i < n; ++i) p[i] = 0.0f;
}

// dst[j] = s[2 j] for j < n: vectors of W (then 4) outputs while their 2W (8) inputs stay
// among the `avail` floats left in the row, the rest one by one.
void evens(const float *s, int64_t avail, float *dst, int n) {
  int j = 0;
#if PELORA_AT_avx(1) + 0
  for (; j + 8 <= n && 2 * j + 16 <= avail; j += 8) {
    const __m256 a = _mm256_loadu_ps(s + 2 * j), b = _mm256_loadu_ps(s + 2 * j + 8);
    const __m256 lo = _mm256_permute2f128_ps(a, b, 0x20), hi = _mm256_permute2f128_ps(a, b, 0x31);
    _mm256_storeu_ps(dst + j, _mm256_shuffle_ps(lo, hi, 0x88));
  }
#endif
  for (; j + 4 <= n && 2 * j + 8 <= avail; j += 4) {
    const __m128 a = _mm_loadu_ps(s + 2 * j), b = _mm_loadu_ps(s + 2 * j + 4);
    _mm_storeu_ps(dst + j, _mm_shuffle_ps(a, b, 0x88));
  }
  for (; j < n; ++j) dst[j] = s[2 * j];
}

// ceil(num / stride), both converted to float, divided and rounded up, then truncated.
int ceilQuotient(int num, int stride) {
  return static_cast<int>(std::ceil(static_cast<float>(num) / static_cast<float>(stride)));
}

// The window starts are also held inside the grid, so sizes that do not fit each other (out_h
// or out_w larger than the image gives) cannot move a store past the row.
void one(const float *image, float *col, int C, int in_h, int in_w, int out_h, int out_w, int kh,
         int kw, int pad_h, int pad_w, int stride_h, int stride_w, int dil_h, int dil_w) {
  if (out_h <= 0 || out_w <= 0) return;
  const int64_t plane = static_cast<int64_t>(in_h) * in_w, grid = static_cast<int64_t>(out_h) * out_w;
  for (int c = 0; c < C; ++c) {
    const float *src = image + c * plane;
    for (int ky = 0; ky < kh; ++ky) {
      const int oh0 = std::min(out_h, std::max(0, ceilQuotient(pad_h - ky * dil_h, stride_h)));
      const int oh1 =
          std::max(oh0, std::min(out_h, ceilQuotient(in_h + pad_h - ky * dil_h, stride_h)));
      for (int kx = 0; kx < kw; ++kx) {
        const int ow0 = std::min(out_w, std::max(0, ceilQuotient(pad_w - kx * dil_w, stride_w)));
        const int ow1 =
            std::max(ow0, std::min(out_w, ceilQuotient(in_w + pad_w - kx * dil_w, stride_w)));
        zeros(col, static_cast<int64_t>(oh0) * out_w);
        for (int oh = oh0; oh < oh1; ++oh) {
          float *dst = col + static_cast<int64_t>(oh) * out_w;
          const float *s = src + (static_cast<int64_t>(oh) * stride_h + ky * dil_h - pad_h) * in_w;
          const int64_t x0 = static_cast<int64_t>(ow0) * stride_w + kx * dil_w - pad_w;
          zeros(dst, ow0);
          if (stride_w == 1) {
            memcpy(dst + ow0, s + x0, sizeof(float) * (ow1 - ow0));
          } else if (stride_w == 2) {
            evens(s + x0, in_w - x0, dst + ow0, ow1 - ow0);
          } else {
            for (int ow = ow0; ow < ow1; ++ow)
              dst[ow] = s[x0 + static_cast<int64_t>(ow - ow0) * stride_w];
          }
          zeros(dst + ow1, out_w - ow1);
        }
        zeros(col + static_cast<int64_t>(oh1) * out_w, static_cast<int64_t>(out_h - oh1) * out_w);
        col += grid;
      }
    }
  }
}

}  // namespace

#define YNCR_IM2COL(set, width)                                                                 \
  PELORA_AT_##set(                                                                             \
      static_assert(L::W == width, "zero-store width of " #set);                              \
      void YNCR_PASTE3(im2col_single_fp32_, set, )(                                            \
          const float *image, float *columns, const int *C, const int *in_h, const int *in_w, \
          const int *out_h, const int *out_w, const int *kh, const int *kw, const int *pad_h, \
          const int *pad_w, const int *stride_h, const int *stride_w, const int *dil_h,       \
          const int *dil_w) {                                                                  \
        one(image, columns, *C, *in_h, *in_w, *out_h, *out_w, *kh, *kw, *pad_h, *pad_w,        \
            *stride_h, *stride_w, *dil_h, *dil_w);                                             \
      } void YNCR_PASTE3(im2col_fp32_, set, )(                                                 \
          const float *const *images, float *const *columns, const int *count, const int *C,  \
          const int *in_h, const int *in_w, const int *out_h, const int *out_w, const int *kh,\
          const int *kw, const int *pad_h, const int *pad_w, const int *stride_h,             \
          const int *stride_w, const int *dil_h, const int *dil_w) {                           \
        for (int i = 0; i < *count; ++i)                                                       \
          one(images[i], columns[i], *C, *in_h, *in_w, *out_h, *out_w, *kh, *kw, *pad_h,       \
              *pad_w, *stride_h, *stride_w, *dil_h, *dil_w);                                   \
      })
#include "yew/generated/im2col_kernels.inc"
#undef YNCR_IM2COL

}  // namespace yew::generated
