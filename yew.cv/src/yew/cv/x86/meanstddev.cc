// The mean and standard deviation family, one body over element type and channel count.
#include "meanstddev.h"

#include <math.h>
#include <string.h>

#include <limits>

namespace yew::cv::x86 {
namespace {

// The results from per-channel sums over count pixels (combined: over cn x count values).
template <int CN>
void finish(const float *sum, const float *sq, int32_t count, bool perChannel, float *mean,
            float *stddev) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  if (perChannel || CN == 1) {
    const float r = count ? static_cast<float>(1.0 / count) : nan;
    for (int c = 0; c < CN; ++c) {
      const float m = r * sum[c];
      const float var = r * sq[c] - m * m;
      mean[c] = m;
      stddev[c] = sqrtf(var < 0.0f ? 0.0f : var);  // NaN passes through
    }
    return;
  }
  const float r = count ? static_cast<float>(1.0 / (double{CN} * count)) : nan;
  float s = sum[0], q = sq[0];
  for (int c = 1; c < CN; ++c) {
    s += sum[c];
    q += sq[c];
  }
  const float m = r * s;
  const float var = r * q - m * m;
  mean[0] = m;
  stddev[0] = sqrtf(var < 0.0f ? 0.0f : var);
}

template <typename T, int CN>
int meanStdDev(int32_t height, int32_t width, int32_t stride, const T *data, float *mean,
               float *stddev, int32_t maskStride, const uint8_t *mask, bool perChannel) {
  float sum[CN] = {}, sq[CN] = {};
  int32_t count = 0;
  for (int32_t r = 0; r < height; ++r) {
    const T *row = data + int64_t{r} * stride;
    const uint8_t *m = mask ? mask + int64_t{r} * maskStride : nullptr;
    for (int32_t x = 0; x < width; ++x) {
      if (m && !m[x]) continue;
      for (int c = 0; c < CN; ++c) {
        const float v = static_cast<float>(row[x * CN + c]);
        sum[c] += v;
        sq[c] += v * v;
      }
      ++count;
    }
  }
  finish<CN>(sum, sq, count, perChannel, mean, stddev);
  return 0;
}

}  // namespace

#define MEAN_STDDEV_FLAG_ARG_1 true
#define MEAN_STDDEV_FLAG_ARG_3 perChannel != 0
#define MEAN_STDDEV_FLAG_ARG_4 perChannel != 0
#define MEAN_STDDEV_DEFINE(name, T, CN)                                                        \
  int meanStdDev##name(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,  \
                       float *mean, float *stddev, int32_t maskStride, const uint8_t *mask     \
                           MEAN_STDDEV_FLAG_##CN) {                                            \
    return meanStdDev<T, CN>(height, width, inWidthStride, inData, mean, stddev, maskStride,   \
                             mask, MEAN_STDDEV_FLAG_ARG_##CN);                                 \
  }
MEAN_STDDEV_TYPES(MEAN_STDDEV_DEFINE)
#undef MEAN_STDDEV_DEFINE

void setValueU8C1(int32_t height, int32_t width, int32_t stride, uint8_t *data, int32_t value) {
  for (int32_t r = 0; r < height; ++r) {
    memset(data + int64_t{r} * stride, static_cast<uint8_t>(value), width > 0 ? width : 0);
  }
}

}  // namespace yew::cv::x86
