// The mean and standard deviation family, one body over element type and channel count.
#include "meanstddev.h"

#include <math.h>
#include <string.h>

#include <emmintrin.h>

#include <limits>
#include <type_traits>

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

// The four bytes from byte Off of v in the lanes of a float vector.
template <int Off>
inline __m128 lanesAt(__m128i v) {
  const __m128i z = _mm_setzero_si128();
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_srli_si128(v, Off), z), z));
}

// Three- and four-channel bytes: each lane of the two vector sums is one channel's running sum
// (of values, of squares), added in pixel order like the scalar sums, with one vector addition a
// pixel for each in place of one scalar addition a channel; the squares are exact in float. A
// three-byte pixel's fourth lane holds the next byte, summed into a lane nobody reads.
struct LaneSums {
  __m128 s = _mm_setzero_ps(), q = _mm_setzero_ps();
  void add(__m128 v) {
    s = _mm_add_ps(s, v);
    q = _mm_add_ps(q, _mm_mul_ps(v, v));
  }
};

template <int CN>
inline void addFour(const uint8_t *p, LaneSums &a) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  a.add(lanesAt<0>(v));
  a.add(lanesAt<CN>(v));
  a.add(lanesAt<2 * CN>(v));
  a.add(lanesAt<3 * CN>(v));
}

// One pixel, its bytes loaded one by one (no byte past the pixel is read).
template <int CN>
inline void addOne(const uint8_t *p, LaneSums &a) {
  uint32_t t = p[0] | p[1] << 8 | uint32_t{p[2]} << 16;
  if (CN == 4) t |= uint32_t{p[3]} << 24;
  a.add(lanesAt<0>(_mm_cvtsi32_si128(static_cast<int>(t))));
}

template <int CN>
int32_t byteSums(int32_t height, int32_t width, int32_t stride, const uint8_t *data,
                 int32_t maskStride, const uint8_t *mask, Sums &out) {
  // Four pixels a 16-byte load while it stays inside the row.
  const int32_t blocks = CN == 4 ? width / 4 * 4 : width > 2 ? (width - 2) / 4 * 4 : 0;
  LaneSums a;
  int32_t count = 0;
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t *row = data + int64_t{r} * stride;
    if (!mask) {
      int32_t x = 0;
      for (; x < blocks; x += 4) addFour<CN>(row + x * CN, a);
      for (; x < width; ++x) addOne<CN>(row + x * CN, a);
      count += width > 0 ? width : 0;
      continue;
    }
    const uint8_t *m = mask + int64_t{r} * maskStride;
    for (int32_t x = 0; x < width; ++x) {
      if (!m[x]) continue;
      addOne<CN>(row + x * CN, a);
      ++count;
    }
  }
  alignas(16) float sum[4], sq[4];
  _mm_store_ps(sum, a.s);
  _mm_store_ps(sq, a.q);
  out.s0 = sum[0], out.s1 = sum[1], out.s2 = sum[2], out.s3 = sum[3];
  out.q0 = sq[0], out.q1 = sq[1], out.q2 = sq[2], out.q3 = sq[3];
  return count;
}

template <typename T, int CN>
int meanStdDev(int32_t height, int32_t width, int32_t stride, const T *data, float *mean,
               float *stddev, int32_t maskStride, const uint8_t *mask, bool perChannel) {
  Sums a;
  int32_t count = 0;
  if constexpr (std::is_same_v<T, uint8_t> && CN > 1) {
    count = byteSums<CN>(height, width, stride, data, maskStride, mask, a);
  } else {
    const ByteSquares &t = byteSquares();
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
