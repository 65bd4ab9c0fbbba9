// ROI max pooling (its bin loop is the operator library's, so both give the same bits) and
// position-sensitive ROI average pooling.
#include <math.h>
#include <string.h>

#include <cfloat>

#include "detect/roi_max_bins.h"
#include "yew/neuron/runtime/x86/generated/roi.h"

namespace yew::neuron::runtime::x86 {

// Pools every ROI into the workspace first and then blends that into output, so the old output
// values are still there for the beta term. Widths precede heights in the parameters, for the map
// and for the bins.
void roipooling_fp32_nchw(const int32_t *R, const int32_t *N, const int32_t *, const int32_t *L,
                          const int32_t *W, const int32_t *H, const int32_t *C,
                          const int32_t *pooled_w, const int32_t *pooled_h,
                          const float *spatial_scale, const float *alpha, const float *input,
                          const float *rois, const float *beta, float *output, float *workspace) {
  const int64_t PH = *pooled_h, PW = *pooled_w, P = PH * PW, planes = int64_t(*H) * *W;
  const int64_t total = int64_t(*R) * *C * P;
  // Every slot starts at the lowest finite float, the neutral start for a maximum.
  for (int64_t i = 0; i < total; ++i) workspace[i] = -FLT_MAX;
  for (int64_t r = 0; r < *R; ++r) {
    const float *v = rois + r * *L;
    const int64_t b = roiImage(v[0], *N);
    float *block = workspace + r * *C * P;
    // A ROI without an image pools to 0, but the blend below still adds beta times its old output.
    if (b < 0) {
      memset(block, 0, sizeof(float) * size_t(*C * P));
      continue;
    }
    // The corners follow the image index, hence v + 1.
    const yew_x86_detect::RoiGrid<float> grid = yew_x86_detect::roiGrid(v + 1, *spatial_scale, PW, PH);
    for (int64_t c = 0; c < *C; ++c)
      yew_x86_detect::roiMaxBins(input + (b * *C + c) * planes, int64_t(*H), int64_t(*W), grid, PH,
                                 PW, block + c * P, nullptr);
  }
  const float a = *alpha, bt = *beta;
  // With beta 0 the old output is not read, so it may be uninitialised; adding 0.0f turns a
  // negative zero into a positive one. A maximum of 3 with alpha 2, beta 0.5 and old value 4 gives
  // 8.
  for (int64_t i = 0; i < total; ++i)
    output[i] = bt != 0.0f ? workspace[i] * a + bt * output[i] : workspace[i] * a + 0.0f;
}

// Reports room for the input and the output in floats; the pooling above writes just the
// output-sized part.
int64_t roipooling_fp32_nchw_workspace_bytes(const int32_t *n, const int32_t *c,
                                             const int32_t *h, const int32_t *w,
                                             const int32_t *on, const int32_t *oc,
                                             const int32_t *oh, const int32_t *ow) {
  const int64_t in = int64_t(*n) * *c * *h * *w;
  // The output's product is the caller's 32-bit count.
  const int64_t out = int64_t(int32_t(uint32_t(*on) * uint32_t(*oc) * uint32_t(*oh) * uint32_t(*ow)));
  return 4 * (in + out);
}

// Each bin position averages its own input channel, so the input needs at least output_dim *
// bins_h * bins_w channels. The bin table in the workspace is rebuilt for each ROI and shared by
// all its output channels.
void psroipooling_fp32_nchw(const int32_t *N, const int32_t *C, const int32_t *H,
                            const int32_t *W, const float *input, float *output,
                            const float *rois, void *workspace, const int32_t *output_dim,
                            const int32_t *R, const int32_t *L, const int32_t *bins_h,
                            const int32_t *bins_w, const float *spatial_scale,
                            const float *roi_scale) {
  const int64_t PH = *bins_h, PW = *bins_w, D = *output_dim, plane = int64_t(*H) * *W;
  auto *table = static_cast<PsRoiBin *>(workspace);
  const float s = *roi_scale, t = *spatial_scale;
  for (int64_t r = 0; r < *R; ++r) {
    const float *v = rois + r * *L;
    float *block = output + r * D * PH * PW;
    const int64_t b = roiImage(v[0], *N);
    if (b < 0) {
      memset(block, 0, sizeof(float) * size_t(D * PH * PW));
      continue;
    }
    const float x1 = v[1], y1 = v[2], x2 = v[3], y2 = v[4];
    // Scales the box about its centre and rounds in image coordinates, before spatial_scale.
    // Corners 10 and 20 at roi_scale 1.5 have centre 15 and half width 7.5, giving roundf(7.5) = 8
    // and roundf(22.5) = 23.
    const float cx = (x2 + x1) * 0.5f, cy = (y2 + y1) * 0.5f;
    const float hw = (s * (x2 - x1)) * 0.5f, hh = (s * (y2 - y1)) * 0.5f;
    const float rx1 = roundf(cx - hw), ry1 = roundf(cy - hh);
    const float rx2 = roundf(hw + cx), ry2 = roundf(hh + cy);
    const float start_w = rx1 * t, start_h = ry1 * t;
    float roi_w = (rx2 + 1.0f) * t - start_w, roi_h = (ry2 + 1.0f) * t - start_h;
    if (!(roi_w > 0.1f)) roi_w = 0.1f;  // NaN too
    if (!(roi_h > 0.1f)) roi_h = 0.1f;
    const float bin_w = roi_w / float(PW), bin_h = roi_h / float(PH);
    // Bounds pass through float, saturating where a corner lies far outside the map.
    auto bound = [](float v, int32_t hi) -> int32_t {
      // NaN and negatives become 0, and large values stop at hi before the cast, which would be
      // undefined for them. Reaching hi is valid because the ends are exclusive.
      if (!(v > 0.0f)) return 0;
      return v >= float(hi) ? hi : int32_t(v);
    };
    for (int64_t ph = 0; ph < PH; ++ph)
      for (int64_t pw = 0; pw < PW; ++pw) {
        PsRoiBin &e = table[ph * PW + pw];
        // Starts round down and ends round up, so neighbours can share cells: bins 1.5 wide from 0
        // cover rows 0 to 1 and 1 to 2.
        e.hs = bound(floorf(float(ph) * bin_h + start_h), *H);
        e.he = bound(ceilf(float(ph + 1) * bin_h + start_h), *H);
        e.ws = bound(floorf(float(pw) * bin_w + start_w), *W);
        e.we = bound(ceilf(float(pw + 1) * bin_w + start_w), *W);
        // Clamping can collapse a bin that lies outside the map; the flag keeps its zero count
        // from being a divisor.
        e.empty = e.he > e.hs && e.we > e.ws ? 0 : 1;
        e.count = float((e.we - e.ws) * (e.he - e.hs));
      }
    for (int64_t d = 0; d < D; ++d)
      for (int64_t k = 0; k < PH * PW; ++k) {
        const PsRoiBin &e = table[k];
        float *o = block + d * PH * PW + k;
        if (e.empty) {
          *o = 0.0f;
          continue;
        }
        // Channels run by output channel, then by bin: with 7 x 7 bins, d = 1 and k = 3 read
        // channel 52.
        const float *p = input + (b * *C + d * PH * PW + k) * plane;
        float sum = 0.0f;
        for (int32_t y = e.hs; y < e.he; ++y)
          for (int32_t x = e.ws; x < e.we; ++x) sum += p[int64_t(y) * *W + x];
        *o = sum / e.count;
      }
  }
}

int64_t psroipooling_fp32_nchw_workspace_bytes(const int32_t *group_h, const int32_t *group_w) {
  // Allows 24 bytes for each PsRoiBin, so 7 x 7 bins take 1176; it has to grow with that struct.
  return int64_t(int32_t(uint32_t(*group_h) * uint32_t(*group_w) * 24u));
}

}  // namespace yew::neuron::runtime::x86
