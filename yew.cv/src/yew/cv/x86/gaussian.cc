// Gaussian coefficients, the 8-bit engine (integer row pass, folded float column pass) and the
// entries of the float engine, which pick its variant per call.
#include <emmintrin.h>
#include <math.h>

#include <algorithm>

#include "filter.h"
#include "filter_scratch.h"
#include "yew_common/cpu_info.h"

namespace yew::cv::x86 {
namespace {

const float kSmallKernels[4][7] = {
    {1.f},
    {0.25f, 0.5f, 0.25f},
    {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
    {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}};

inline int32_t roundEven(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }

}  // namespace

void fillGaussianKernel(int32_t n, double sigma, float *c) {
  if (n <= 0) return;
  if (n % 2 == 1 && n <= 7 && sigma <= 0) {
    std::copy(kSmallKernels[n / 2], kSmallKernels[n / 2] + n, c);
  } else {
    if (sigma <= 0) sigma = ((n - 1) * 0.5 - 1) * 0.3 + 0.8;
    const double scale = -0.5 / (sigma * sigma), centre = (n - 1) * 0.5;
    for (int32_t i = 0; i < n; ++i) {
      const double x = i - centre;
      c[i] = static_cast<float>(exp(scale * x * x));
    }
  }
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += c[i];
  sum = 1. / sum;
  for (int32_t i = 0; i < n; ++i) c[i] = static_cast<float>(c[i] * sum);
}

std::vector<float> getGaussianKernel(int32_t n, double sigma) {
  std::vector<float> c(size_t(std::max(n, 0)));
  fillGaussianKernel(n, sigma, c.data());
  return c;
}

int32_t gaussianKernelSize(int32_t ksize, float sigma, int32_t factor) {
  if (ksize > 0) return ksize;
  if (sigma <= 0) return 0;
  return roundEven(double(sigma) * factor * 2 + 1) | 1;
}

std::vector<float> createGaussianKernel(int32_t ksize, double sigma, int32_t depth) {
  const int32_t factor = depth == 1 ? 3 : 4;
  const int32_t n = gaussianKernelSize(ksize, static_cast<float>(sigma), factor);
  return getGaussianKernel(n, std::max(sigma, 0.0));
}

namespace {

// Taps with 8 fractional bits per direction; the column weights carry both directions' scale.
template <int CN>
bool gaussianU8(int32_t h, int32_t w, int32_t ss, const uint8_t *src, int32_t ksize, float sigma,
                int32_t ds, uint8_t *dst, int32_t mode) {
  const int32_t n = gaussianKernelSize(ksize, std::max(sigma, 0.f), 3);
  // No kernel, or an even one whose fold has no centre: nothing is written.
  if (n < 1 || n % 2 == 0) return true;
  const PadKernel<uint8_t> pad = padKernelU8(CN, mode);
  if (!pad) return true;
  const int32_t r = n / 2;
  impl::Scratch<float> coef{size_t(n)}, weight{size_t(n)};
  impl::Scratch<int32_t> tap{size_t(n)};
  if (!coef || !weight || !tap) return false;
  fillGaussianKernel(n, std::max(sigma, 0.f), coef.get());
  for (int32_t i = 0; i < n; ++i) {
    tap[size_t(i)] = static_cast<int32_t>(coef[size_t(i)] * 256.f);
    weight[size_t(i)] = static_cast<float>(tap[size_t(i)] / 65536.0);
  }
  const int32_t eh = h + 2 * r, ew = w + 2 * r;
  const size_t erow = size_t(ew) * CN, row = size_t(w) * CN;
  const size_t rstride = size_t((w + 3) / 4) * 4 * CN;
  impl::Scratch<uint8_t> ext(size_t(eh) * erow);
  impl::Scratch<int32_t> rows(size_t(eh) * rstride);
  if (!ext || !rows) return false;
  if (!pad(h, w, ss, src, eh, ew, int32_t(erow), ext.get(), 0)) return false;
  for (int32_t y = 0; y < eh; ++y) {
    const uint8_t *e = ext.get() + size_t(y) * erow;
    int32_t *out = rows.get() + size_t(y) * rstride;
    for (size_t j = 0; j < row; ++j) out[j] = 0;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t t = tap[size_t(k)];
      const uint8_t *p = e + size_t(k) * CN;
      for (size_t j = 0; j < row; ++j) out[j] += t * p[j];
    }
  }
  for (int32_t y = 0; y < h; ++y) {
    const int32_t *centre = rows.get() + size_t(y + r) * rstride;
    uint8_t *d = dst + int64_t{y} * ds;
    for (size_t j = 0; j < row; ++j) {
      float acc = float(centre[j]) * weight[size_t(r)];
      for (int32_t k = 1; k <= r; ++k) {
        const int32_t pair = centre[j - size_t(k) * rstride] + centre[j + size_t(k) * rstride];
        acc = acc + float(pair) * weight[size_t(r + k)];
      }
      d[j] = impl::roundSaturateU8(acc);
    }
  }
  return true;
}

const GaussianF32Variant &gaussianF32Variant() {
  return (yew::common::getCpuInfo()->flags & kGaussianF32_avx.flag) ? kGaussianF32_avx
                                                                    : kGaussianF32_portable;
}

}  // namespace

#define GAUSSIAN_ENTRY(CN, index)                                                              \
  bool gaussianBlurU8C##CN(int32_t h, int32_t w, int32_t ss, const uint8_t *src, int32_t ksize, \
                           float sigma, int32_t ds, uint8_t *dst, int32_t mode) {              \
    return gaussianU8<CN>(h, w, ss, src, ksize, sigma, ds, dst, mode);                         \
  }                                                                                            \
  bool gaussianBlurF32C##CN(int32_t h, int32_t w, int32_t ss, const float *src, int32_t ksize,  \
                            float sigma, int32_t ds, float *dst) {                             \
    return gaussianF32Variant().blur[index](h, w, ss, src, ksize, sigma, ds, dst);             \
  }
GAUSSIAN_ENTRY(1, 0)
GAUSSIAN_ENTRY(3, 1)
GAUSSIAN_ENTRY(4, 2)
#undef GAUSSIAN_ENTRY

}  // namespace yew::cv::x86
