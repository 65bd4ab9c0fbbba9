// The lane-range copy of n16chw data movement: where a channel range starts or ends inside a
// 16-channel block, each pixel moves only its run of lanes.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_LANE_COPY_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_LANE_COPY_H

#include <stdint.h>
#include <string.h>

namespace yew::neuron::runtime::x86 {

// dst[16p + dst_lane + l] = src[16p + src_lane + l] for p < pixels, l < lanes.
inline void copyLaneRange(const float *src, int32_t src_lane, float *dst, int32_t dst_lane,
                          int32_t lanes, int64_t pixels) {
  if (lanes <= 0) return;
  const size_t bytes = static_cast<size_t>(lanes) * sizeof(float);
  src += src_lane;
  dst += dst_lane;
  for (int64_t p = 0; p < pixels; ++p) memcpy(dst + 16 * p, src + 16 * p, bytes);
}

// Lanes from_lane..15 of every pixel set to 0.0.
inline void clearLanes(float *dst, int32_t from_lane, int64_t pixels) {
  for (int64_t p = 0; p < pixels; ++p)
    for (int32_t l = from_lane; l < 16; ++l) dst[16 * p + l] = 0.0f;
}

}  // namespace yew::neuron::runtime::x86

#endif
