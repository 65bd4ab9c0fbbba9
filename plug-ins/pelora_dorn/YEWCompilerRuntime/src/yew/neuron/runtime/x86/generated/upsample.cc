// Nearest upsampling and the subpixel rearrangements: index maps, one output element at a time.
#include <string.h>

#include "yew/neuron/runtime/x86/generated/movement.h"

extern "C" {

// Each input pixel is scaled by alpha and added to an f x f block of output, on top of beta times
// what the block held. out_h and out_w only set the output's strides, so they must be at least h *
// f and w * f; elements past that area are left alone.
void nnupsample_fp32_nchw(float *output, const float *input, const int32_t *n, const int32_t *c,
                          const int32_t *h, const int32_t *w, const int32_t *out_h,
                          const int32_t *out_w, const int32_t *factor, const float *alpha,
                          const float *beta) {
  const int64_t planes = static_cast<int64_t>(*n) * *c, ih = *h, iw = *w, f = *factor;
  const int64_t oh = *out_h, ow = *out_w;
  // The copy spaces output planes by the input's size, which requires out_h and out_w to equal h
  // and w. It also keeps a -0, which the loop below would turn into +0 by adding it to +0.
  if (f == 1 && *alpha == 1.0f && *beta == 0.0f) {
    for (int64_t p = 0; p < planes; ++p)
      if (ih * iw > 0)
        memcpy(output + p * ih * iw, input + p * ih * iw,
               static_cast<size_t>(ih * iw) * sizeof(float));
    return;
  }
  const float a = *alpha, b = *beta;
  for (int64_t p = 0; p < planes; ++p) {
    const float *in = input + p * ih * iw;
    float *out = output + p * oh * ow;
    for (int64_t y = 0; y < ih; ++y)
      for (int64_t x = 0; x < iw; ++x) {
        const float v = in[y * iw + x] * a;
        for (int64_t m = 0; m < f; ++m)
          for (int64_t o = 0; o < f; ++o) {
            float &t = out[(y * f + m) * ow + x * f + o];
            // With beta 0 the old value stays out of the sum, so a NaN or unset output cannot
            // spread into the result.
            t = (b == 0.0f ? 0.0f : b * t) + v;
          }
      }
  }
}

// The sizes passed in are the output's; the input has c / (r * r) channels of h * r by w * r.
void subpixeldown_fp32_nchw(const int32_t *n, const int32_t *c, const int32_t *h,
                            const int32_t *w, const int32_t *r, const float *input,
                            float *output) {
  const int64_t rr = *r, oc = *c, oh = *h, ow = *w, ic = oc / (rr * rr);
  const int64_t ih = oh * rr, iw = ow * rr;
  if (ic == 0) return;
  float *out = output;
  for (int64_t b = 0; b < *n; ++b)
    for (int64_t j = 0; j < oc; ++j) {
      // The position inside the r x r cell varies slowest over output channels. With r = 2 and c =
      // 12, ic is 3 and channel 7 gives q = 2, so it takes row offset 1, column offset 0 of input
      // channel 1.
      const int64_t q = j / ic, dy = q / rr, dx = q % rr;
      const float *plane = input + (b * ic + j % ic) * ih * iw;
      for (int64_t k = 0; k < oh; ++k)
        for (int64_t l = 0; l < ow; ++l) *out++ = plane[(k * rr + dy) * iw + l * rr + dx];
    }
}

// Sizes are again the output's, and h and w must be multiples of r, or k / rr could reach ih. Here
// the r * r channels feeding one output channel are adjacent: with r = 2, output row 3, column 4
// of channel j reads input channel 4j + 2 at row 1, column 2.
void subpixelup_fp32_nchw(const int32_t *n, const int32_t *c, const int32_t *h,
                          const int32_t *w, const int32_t *r, const float *input,
                          float *output) {
  const int64_t rr = *r, oc = *c, oh = *h, ow = *w, ic = oc * rr * rr;
  const int64_t ih = oh / rr, iw = ow / rr;
  float *out = output;
  for (int64_t b = 0; b < *n; ++b)
    for (int64_t j = 0; j < oc; ++j)
      for (int64_t k = 0; k < oh; ++k)
        for (int64_t l = 0; l < ow; ++l)
          *out++ = input[((b * ic + j * rr * rr + (k % rr) * rr + l % rr) * ih + k / rr) * iw +
                         l / rr];
}

}  // extern "C"
