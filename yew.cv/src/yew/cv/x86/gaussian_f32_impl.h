// The float Gaussian engine, compiled once per instruction-set variant. Plain loops in a fixed
// order of operations per element: with contraction off every variant gives the same bits.
// Internal linkage keeps each variant's copy its own; no library template is instantiated here,
// since its shared copy could come from either variant.
#ifndef YEW_CV_X86_GAUSSIAN_F32_IMPL_H
#define YEW_CV_X86_GAUSSIAN_F32_IMPL_H

#include <stddef.h>
#include <string.h>

#include "filter.h"
#include "filter_scratch.h"

namespace yew::cv::x86 {
namespace {

// Maps a negative sigma to 0, and NaN too because NaN > 0 is false, so the kernel size and the
// taps are both computed from the same non-negative value.
inline float positive(float sigma) { return sigma > 0 ? sigma : 0.f; }

// Reflect-101 mirrors around the edge pixel without repeating it: with r = 2 a row a b c d becomes
// c b a b c d c b. The caller sizes ext for (h + 2r) * (w + 2r) * CN floats; a failed allocation
// is reported here as false.
template <int CN>
bool extendReflect101(int32_t h, int32_t w, int32_t ss, const float *src, int32_t r,
                      impl::Scratch<float> &ext) {
  const int32_t eh = h + 2 * r, ew = w + 2 * r;
  if (!ext) return false;
  return padKernelF32(CN, kBorderReflect101)(h, w, ss, src, eh, ew, ew * CN, ext.get(), 0);
}

// General path: row pass accumulated from 0 in ascending taps, column pass folded.
template <int CN>
bool gaussianGeneral(int32_t h, int32_t w, int32_t ss, const float *src, int32_t ksize,
                     float sigma, int32_t ds, float *dst) {
  const int32_t n = gaussianKernelSize(ksize, positive(sigma), 4);
  // Only an odd size has a centre tap. For others dst stays unwritten and the result is still
  // true; false reports a failed allocation or a failed border fill.
  if (n < 1 || n % 2 == 0) return true;
  impl::Scratch<float> c{size_t(n)};
  if (!c) return false;
  fillGaussianKernel(n, positive(sigma), c.get());
  const int32_t r = n / 2, eh = h + 2 * r, ew = w + 2 * r;
  const size_t erow = size_t(ew) * CN, row = size_t(w) * CN;
  impl::Scratch<float> ext(size_t(eh) * erow);
  impl::Scratch<float> rows(size_t(eh) * row);
  if (!rows || !extendReflect101<CN>(h, w, ss, src, r, ext)) return false;
  // All eh rows are filtered, border rows included, because the column pass reads r rows above and
  // below each output row.
  for (int32_t y = 0; y < eh; ++y) {
    const float *e = ext.get() + size_t(y) * erow;
    float *out = rows.get() + size_t(y) * row;
    for (size_t j = 0; j < row; ++j) out[j] = 0.f;
    for (int32_t k = 0; k < n; ++k) {
      const float ck = c[size_t(k)];
      // Tap k reads k pixels further into the extended row. Output pixel x therefore sums extended
      // pixels x to x + n - 1, whose middle, x + r, is source pixel x.
      const float *p = e + size_t(k) * CN;
      for (size_t j = 0; j < row; ++j) out[j] = out[j] + ck * p[j];
    }
  }
  for (int32_t y = 0; y < h; ++y) {
    const float *centre = rows.get() + size_t(y + r) * row;
    float *d = dst + int64_t{y} * ds;
    // The centre tap starts the sum and overwrites dst, so no clearing is needed. Rows at equal
    // distance are then added before one multiplication, which relies on the taps being symmetric.
    for (size_t j = 0; j < row; ++j) d[j] = centre[j] * c[size_t(r)];
    for (int32_t k = 1; k <= r; ++k) {
      const float ck = c[size_t(r + k)];
      const float *up = centre - size_t(k) * row, *down = centre + size_t(k) * row;
      for (size_t j = 0; j < row; ++j) d[j] = d[j] + (up[j] + down[j]) * ck;
    }
  }
  return true;
}

// Fused paths: horizontal values of the reflect-101 extended rows, then the vertical taps on
// them. R is 1 (3 taps) or 2 (5 taps).
template <int CN, int R>
bool gaussianFused(int32_t h, int32_t w, int32_t ss, const float *src, int32_t ksize,
                   float sigma, int32_t ds, float *dst) {
  const int32_t n = gaussianKernelSize(ksize, positive(sigma), 4);
  // The fused formulas read c[0] to c[R], so fewer than R + 1 taps would run past the buffer; dst
  // is then left unwritten.
  if (n < R + 1) return true;
  impl::Scratch<float> c{size_t(n)};
  if (!c) return false;
  fillGaussianKernel(n, positive(sigma), c.get());
  const int32_t eh = h + 2 * R, ew = w + 2 * R;
  const size_t erow = size_t(ew) * CN, row = size_t(w) * CN;
  impl::Scratch<float> ext(size_t(eh) * erow);
  impl::Scratch<float> hv(size_t(eh) * row);
  if (!hv || !extendReflect101<CN>(h, w, ss, src, R, ext)) return false;
  // Taps run from the outside in: k0 weighs the farthest neighbours, and the centre is k1 when R
  // is 1 and k2 when R is 2.
  const float k0 = c[0], k1 = c[1], k2 = R == 2 ? c[2] : 0.f;
  for (int32_t y = 0; y < eh; ++y) {
    // Skipping R border pixels puts p on source pixel 0. The index is signed because j - CN is
    // negative for the first pixel, where it reaches back into the border.
    const float *p = ext.get() + size_t(y) * erow + size_t(R) * CN;
    float *o = hv.get() + size_t(y) * row;
    const ptrdiff_t n_el = ptrdiff_t(row);
    if (R == 1) {
      for (ptrdiff_t j = 0; j < n_el; ++j) o[j] = (p[j - CN] + p[j + CN]) * k0 + p[j] * k1;
    } else {
      for (ptrdiff_t j = 0; j < n_el; ++j) {
        o[j] = (p[j - 2 * CN] + p[j + 2 * CN]) * k0 + (p[j - CN] + p[j + CN]) * k1 + p[j] * k2;
      }
    }
  }
  for (int32_t y = 0; y < h; ++y) {
    const float *m = hv.get() + size_t(y + R) * row;
    float *d = dst + int64_t{y} * ds;
    if (R == 1) {
      const float *u = m - row, *l = m + row;
      for (size_t j = 0; j < row; ++j) d[j] = (u[j] + l[j]) * k0 + m[j] * k1;
    } else {
      const float *u1 = m - row, *l1 = m + row, *u2 = m - 2 * row, *l2 = m + 2 * row;
      for (size_t j = 0; j < row; ++j) {
        // The inner pair is added first here, while the row pass starts with the outer pair. Float
        // addition is not associative, so changing either order can change the result bits.
        d[j] = (u1[j] + l1[j]) * k1 + (u2[j] + l2[j]) * k0 + m[j] * k2;
      }
    }
  }
  return true;
}

// Picks the path from the requested ksize, not from the computed kernel size; a ksize outside 2 to
// 5 takes the general path.
template <int CN>
bool gaussianF32(int32_t h, int32_t w, int32_t ss, const float *src, int32_t ksize, float sigma,
                 int32_t ds, float *dst) {
  if (ksize == 2 || ksize == 3) return gaussianFused<CN, 1>(h, w, ss, src, ksize, sigma, ds, dst);
  if (ksize == 4 || ksize == 5) return gaussianFused<CN, 2>(h, w, ss, src, ksize, sigma, ds, dst);
  return gaussianGeneral<CN>(h, w, ss, src, ksize, sigma, ds, dst);
}

// The kernel slots 0, 1 and 2 stand for 1, 3 and 4 channels, so a channel count cannot be used as
// an index by subtracting 1.
inline GaussianF32Variant makeGaussianF32Variant(VariantRow row) {
  return {row.name, row.flag, {gaussianF32<1>, gaussianF32<3>, gaussianF32<4>}};
}

}  // namespace
}  // namespace yew::cv::x86

#endif
