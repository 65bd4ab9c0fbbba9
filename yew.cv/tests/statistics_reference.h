// The plain references of the statistics kernels, shared with the front end's tests.
#ifndef YEW_CV_TESTS_STATISTICS_REFERENCE_H
#define YEW_CV_TESTS_STATISTICS_REFERENCE_H

#include <math.h>

#include <algorithm>
#include <vector>

#include "intensity_test_support.h"

namespace pelora::testing {

// The equalisation as described: lowest present value to 0, then rounded half away from zero.
// ties[v] tells whether the product for v is exactly halfway (OpenCV rounds those to even).
inline std::vector<uint8_t> ref_equalize_table(const Image<uint8_t> &im, std::vector<bool> *ties) {
  int hist[256] = {};
  for (int r = 0; r < im.h; ++r) {
    for (int x = 0; x < im.w; ++x) ++hist[im.at(r, x)];
  }
  std::vector<uint8_t> table(256, 0);
  if (ties) ties->assign(256, false);
  int i = 0;
  while (hist[i] == 0) ++i;
  const int n = im.w * im.h;
  if (n == hist[i]) return table;
  const float scale = 255.0f / static_cast<float>(n - hist[i]);
  int s = 0;
  for (int j = i + 1; j < 256; ++j) {
    s += hist[j];
    const float t = static_cast<float>(s) * scale;
    table[j] = static_cast<uint8_t>(static_cast<int>(t < 0 ? t - 0.5f : t + 0.5f));
    if (ties) (*ties)[j] = t - floorf(t) == 0.5f;
  }
  return table;
}

// The plain reference: float sums in pixel order, the reciprocal from double.
template <typename T>
void ref_mean_stddev(const Image<T> &im, const Image<uint8_t> *mask, bool per_channel,
                     float *mean, float *stddev) {
  float sum[4] = {}, sq[4] = {};
  int count = 0;
  for (int r = 0; r < im.h; ++r) {
    for (int x = 0; x < im.w; ++x) {
      if (mask && mask->at(r, x) == 0) continue;
      for (int c = 0; c < im.cn; ++c) {
        const float v = static_cast<float>(im.at(r, x, c));
        sum[c] = sum[c] + v;
        sq[c] = sq[c] + v * v;
      }
      ++count;
    }
  }
  if (per_channel || im.cn == 1) {
    const float rc = static_cast<float>(1.0 / count);
    for (int c = 0; c < im.cn; ++c) {
      mean[c] = rc * sum[c];
      const float var = rc * sq[c] - mean[c] * mean[c];
      stddev[c] = sqrtf(std::max(var, 0.0f));
    }
    return;
  }
  const float rc = static_cast<float>(1.0 / (im.cn * count));
  float s = 0, q = 0;
  for (int c = 0; c < im.cn; ++c) s = s + sum[c], q = q + sq[c];
  mean[0] = rc * s;
  stddev[0] = sqrtf(std::max(rc * q - mean[0] * mean[0], 0.0f));
}

}  // namespace pelora::testing

#endif
