// Slicing and the centre crop: block copies of the longest runs the layouts allow, lane runs
// per pixel only for n16chw channel ranges that start or end inside a block.
#include <string.h>

#include "yew/generated/gemm.h"
#include "yew/neuron/runtime/x86/generated/lane_copy.h"
#include "yew/neuron/runtime/x86/generated/movement.h"

using yew::neuron::runtime::x86::copyLaneRange;

namespace {

// The block walk of both layouts: for every block of extent x inner floats, output i takes the
// run between points i - 1 and i.
void sliceBlocks(const float *input, float *const *outputs, int64_t total, int32_t extent,
                 int32_t inner, const int32_t *points, int32_t count) {
  const int32_t block = extent * inner;
  if (total <= 0 || block <= 0) return;
  for (int64_t s = 0; s < total; s += block) {
    const int64_t q = s / block;
    for (int32_t i = 0; i <= count; ++i) {
      const int32_t start = i == 0 ? 0 : points[i - 1];
      const int32_t end = i == count ? extent : points[i];
      const int64_t run = static_cast<int64_t>(end - start) * inner;
      if (run <= 0) continue;
      memcpy(outputs[i] + q * run, input + s + static_cast<int64_t>(start) * inner,
             static_cast<size_t>(run) * sizeof(float));
    }
  }
}

}  // namespace

extern "C" {

YNCR_SLICE_ENTRY(slice_fp32_nchw) {
  int32_t extent, inner;
  switch (*axis) {
    case 0: extent = *n, inner = *c * *h * *w; break;
    case 1: extent = *c, inner = *h * *w; break;
    case 2: extent = *h, inner = *w; break;
    case 3: extent = *w, inner = 1; break;
    default: return;
  }
  const int64_t total = static_cast<int64_t>(*n) * *c * *h * *w;
  sliceBlocks(input, outputs, total, extent, inner, slice_points, *count);
}

YNCR_SLICE_ENTRY(slice_fp32_nchw16) {
  const int32_t padded = (*c + 15) / 16 * 16, s = *h * *w, k = *count;
  bool aligned = true;
  for (int32_t i = 0; i < k; ++i) aligned = aligned && slice_points[i] % 16 == 0;
  if (*axis == 1 && !aligned) {
    const int64_t plane = 16 * static_cast<int64_t>(s);
    for (int64_t b = 0; b < *n; ++b) {
      const float *image = input + b * padded * s;
      for (int32_t i = 0; i <= k; ++i) {
        const int32_t m = i == 0 ? 0 : slice_points[i - 1];
        int32_t e = (i == k ? padded : slice_points[i]) - m;
        // The last output's padded blocks bound its share of the input's padding: past them
        // the walk would leave the output tensor.
        if (i == k && (*c - m + 15) / 16 * 16 < e) e = (*c - m + 15) / 16 * 16;
        const int64_t outPadded = (e + 15) / 16 * 16;
        for (int32_t q = 0; 16 * q < e; ++q) {
          const int32_t r = e - 16 * q < 16 ? e - 16 * q : 16, first = m + 16 * q;
          const int32_t ph = first % 16;
          const float *a = image + (first / 16) * plane;
          float *dst = outputs[i] + (b * outPadded + 16 * q) * s;
          if (ph == 0 && r >= 12) {
            memcpy(dst, a, static_cast<size_t>(plane) * sizeof(float));
          } else {
            // Lanes ph.. of block A, then the overflow from the start of block A + 1.
            const int32_t head = r < 16 - ph ? r : 16 - ph;
            copyLaneRange(a, ph, dst, 0, head, s);
            copyLaneRange(a + plane, 0, dst, head, r - head, s);
          }
        }
      }
    }
    return;
  }
  int32_t extent, inner;
  switch (*axis) {
    case 0: extent = *n, inner = padded * s; break;
    case 1: extent = padded, inner = s; break;
    case 2: extent = *h, inner = 16 * *w; break;
    case 3: extent = *w, inner = 16; break;
    default: return;
  }
  const int64_t total = static_cast<int64_t>(*n) * padded * s;
  sliceBlocks(input, outputs, total, extent, inner, slice_points, k);
}

void crop_center_fp32(const float *input, float *output, const int32_t *n, const int32_t *c,
                      const int32_t *h, const int32_t *w, const int32_t *crop_h,
                      const int32_t *crop_w, const int32_t *out_h, const int32_t *out_w,
                      const float *alpha, const float *beta) {
  auto offset = [](int32_t extent, int32_t window) {
    int32_t o = (extent - window) / 2;
    if (o < 0) o = 0;
    return o < extent - window ? o : extent - window;
  };
  const int64_t offY = offset(*h, *crop_h), offX = offset(*w, *crop_w);
  const int64_t row = *out_w;
  const bool copy = *alpha == 1.0f && *beta == 0.0f;
  const bool flag = false;
  for (int64_t plane = 0; plane < static_cast<int64_t>(*n) * *c; ++plane) {
    for (int64_t y = 0; y < *out_h; ++y) {
      const float *src = input + (plane * *h + y + offY) * *w + offX;
      float *dst = output + (plane * *out_h + y) * row;
      if (copy) {
        if (row > 0) memcpy(dst, src, static_cast<size_t>(row) * sizeof(float));
      } else {
        yew::generated::crop_center_scale_copy(src, dst, alpha, beta, &row, &flag);
      }
    }
  }
}

}  // extern "C"
