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

// A byte's value and square as floats (both exact), so the sums wait only on their additions.
struct ByteSquares {
  float value[256], square[256];
};
const ByteSquares &byteSquares() {
  static const ByteSquares t = [] {
    ByteSquares b{};
    for (int i = 0; i < 256; ++i) b.value[i] = static_cast<float>(i), b.square[i] = float(i * i);
    return b;
  }();
  return t;
}

inline float valueOf(uint8_t v, const ByteSquares &t) { return t.value[v]; }
inline float valueOf(float v, const ByteSquares &) { return v; }
inline float squareOf(uint8_t v, const ByteSquares &t) { return t.square[v]; }
inline float squareOf(float v, const ByteSquares &) { return v * v; }

// Per-channel sums held in named scalars, so they stay in registers and each waits only on
// its own additions.
struct Sums {
  float s0 = 0, s1 = 0, s2 = 0, s3 = 0, q0 = 0, q1 = 0, q2 = 0, q3 = 0;
};

template <typename T, int CN>
inline void addPixel(const T *p, Sums &a, const ByteSquares &t) {
  a.s0 += valueOf(p[0], t);
  a.q0 += squareOf(p[0], t);
  if constexpr (CN > 1) {
    a.s1 += valueOf(p[1], t);
    a.q1 += squareOf(p[1], t);
    a.s2 += valueOf(p[2], t);
    a.q2 += squareOf(p[2], t);
  }
  if constexpr (CN > 3) {
    a.s3 += valueOf(p[3], t);
    a.q3 += squareOf(p[3], t);
  }
}

template <typename T, int CN>
int meanStdDev(int32_t height, int32_t width, int32_t stride, const T *data, float *mean,
               float *stddev, int32_t maskStride, const uint8_t *mask, bool perChannel) {
  const ByteSquares &t = byteSquares();
  Sums a;
  int32_t count = 0;
  for (int32_t r = 0; r < height; ++r) {
    const T *row = data + int64_t{r} * stride;
    if (!mask) {
      for (int32_t x = 0; x < width; ++x) addPixel<T, CN>(row + x * CN, a, t);
      count += width > 0 ? width : 0;
      continue;
    }
    const uint8_t *m = mask + int64_t{r} * maskStride;
    for (int32_t x = 0; x < width; ++x) {
      if (!m[x]) continue;
      addPixel<T, CN>(row + x * CN, a, t);
      ++count;
    }
  }
  const float sum[4] = {a.s0, a.s1, a.s2, a.s3}, sq[4] = {a.q0, a.q1, a.q2, a.q3};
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
