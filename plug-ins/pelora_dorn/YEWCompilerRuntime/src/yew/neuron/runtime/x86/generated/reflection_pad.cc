// Reflection padding, the row mirror and the box-relative point transform.
#include <string.h>

#include "yew/neuron/runtime/x86/generated/movement.h"

namespace {

// Items of c values whose points (x, y) become relative to the item's box, scaled to the pooled
// size; the two forms differ only in the strides of items and boxes.
void transformPoints(const float *points, const float *boxes, int32_t n, int32_t c,
                     int32_t pooledH, int32_t pooledW, float *output, int64_t itemStride,
                     int64_t boxStride) {
  const float sx = static_cast<float>(pooledW), sy = static_cast<float>(pooledH);
  for (int64_t i = 0; i < n; ++i) {
    const float *p = points + i * itemStride, *box = boxes + i * boxStride;
    float *o = output + i * itemStride;
    // With an odd c the last value of each item is not written, nor are any padding lanes of the
    // blocked form.
    for (int32_t k = 0; k < c / 2; ++k) {
      // Nothing is clamped, so a point outside its box lands below 0 or beyond the pooled size.
      // With x = 15, a box from 10 to 30 and pooledW = 8, the result is 5 / 20 * 8 = 2.
      o[2 * k] = ((p[2 * k] - box[0]) / (box[2] - box[0])) * sx;
      o[2 * k + 1] = ((p[2 * k + 1] - box[1]) / (box[3] - box[1])) * sy;
    }
  }
}

}  // namespace

extern "C" {

// Expects out_h = h + 2 * pad_h and out_w = w + 2 * pad_w, with each pad smaller than its input
// extent; a larger pad would index outside the plane.
void reflection_pad_fp32_nchw(const float *input, float *output, const int32_t *n,
                              const int32_t *c, const int32_t *h, const int32_t *w,
                              const int32_t *out_h, const int32_t *out_w, const int32_t *pad_h,
                              const int32_t *pad_w) {
  const int64_t ih = *h, iw = *w, oh = *out_h, ow = *out_w, ph = *pad_h, pw = *pad_w;
  for (int64_t plane = 0; plane < static_cast<int64_t>(*n) * *c; ++plane) {
    const float *in = input + plane * ih * iw;
    float *out = output + plane * oh * ow;
    for (int64_t y = 0; y < oh; ++y) {
      // The edge row itself is not repeated: ih = 4 and ph = 2 give source rows 2, 1, 0, 1, 2, 3,
      // 2, 1.
      const int64_t r = y < ph ? ph - y : y < oh - ph ? y - ph : ph + 2 * ih - 2 - y;
      const float *src = in + r * iw;
      float *dst = out + y * ow;
      for (int64_t x = 0; x < pw; ++x) dst[x] = src[pw - x];
      // A negative width would turn into a huge size_t length.
      if (iw > 0) memcpy(dst + pw, src, static_cast<size_t>(iw) * sizeof(float));
      for (int64_t x = ow - pw; x < ow; ++x) dst[x] = src[pw + 2 * iw - 2 - x];
    }
  }
}

// The buffers must not overlap, since writing the start of a row in place would destroy values
// still to be read for its end.
void mirror_fp32_nchw(float *output, const float *input, const int32_t *rows,
                      const int32_t *cols) {
  const int64_t w = *cols;
  for (int64_t i = 0; i < *rows; ++i)
    for (int64_t j = 0; j < w; ++j) output[i * w + j] = input[i * w + w - 1 - j];
}

void maintransform_fp32_nchw(const float *points, const float *boxes, int32_t n, int32_t c,
                             int32_t roi_pooled_h, int32_t roi_pooled_w, float *output) {
  transformPoints(points, boxes, n, c, roi_pooled_h, roi_pooled_w, output, c, 4);
}

void maintransform_fp32_n16chw(const float *points, const float *boxes, int32_t n, int32_t c,
                               int32_t roi_pooled_h, int32_t roi_pooled_w, float *output) {
  // Items start on whole 16-channel blocks, so c = 10 steps by 16, and each box occupies the first
  // 4 lanes of its own block.
  transformPoints(points, boxes, n, c, roi_pooled_h, roi_pooled_w, output,
                  (static_cast<int64_t>(c) + 15) / 16 * 16, 16);
}

}  // extern "C"
