// Adaptive threshold: the block mean written into the destination, then one table lookup per
// pixel on source - mean.
#include <math.h>
#include <string.h>

#include "filter.h"

namespace yew::cv::x86 {

bool adaptiveThreshold(int32_t h, int32_t w, int32_t ss, const uint8_t *src, int32_t ds,
                       uint8_t *dst, double max_value, int32_t method, int32_t type,
                       int32_t block, double delta, int32_t /*mode*/) {
  if (max_value < 0) {
    setZeroU8C1(h, w, ds, dst);
    return true;
  }
  const uint8_t level = max_value >= 255 ? 255 : static_cast<uint8_t>(max_value);
  // Both means use the replicate border, whatever the caller's border.
  bool smoothed = true;
  if (method == 0) {
    smoothed = boxFilterU8C1(h, w, ss, src, block, block, true, ds, dst, kBorderReplicate);
  } else if (method == 1) {
    smoothed = gaussianBlurU8C1(h, w, ss, src, block, 0.f, ds, dst, kBorderReplicate);
  }
  if (!smoothed) return false;
  // Index source - mean + 255 lies in 0..510; a type without a rule leaves the table zero.
  uint8_t table[768];
  memset(table, 0, sizeof table);
  if (type == 0) {
    const int32_t d = static_cast<int32_t>(ceil(delta));
    for (int32_t i = 0; i < 768; ++i) table[i] = i - 255 > -d ? level : 0;
  } else if (type == 1) {
    const int32_t d = static_cast<int32_t>(floor(delta));
    for (int32_t i = 0; i < 768; ++i) table[i] = i - 255 <= -d ? level : 0;
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src + int64_t{y} * ss;
    uint8_t *d = dst + int64_t{y} * ds;
    for (int32_t x = 0; x < w; ++x) d[x] = table[s[x] - d[x] + 255];
  }
  return true;
}

}  // namespace yew::cv::x86
