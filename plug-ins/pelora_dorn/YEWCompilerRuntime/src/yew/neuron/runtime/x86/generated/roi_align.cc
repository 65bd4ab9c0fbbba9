// ROI align with the exact bin maximum: over the whole cells inside each fractional bin, the
// values interpolated at its edges and the bilinear values at its corners. The edge and corner
// terms mix float products with double sums as the model's producer computes them.
#include <math.h>
#include <string.h>

#include <cfloat>

#include "yew/neuron/runtime/x86/generated/roi.h"

namespace yew::neuron::runtime::x86 {

namespace {

// Indices pass through float: a bound far outside the map saturates before the clamp.
int64_t indexOf(float v) {
  if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
  if (v >= 2147483648.0f) return INT32_MAX;
  return int64_t(v);
}

struct Plane {
  const float *p;
  int64_t H, W;
  int64_t clampRow(int64_t h) const { return h < 0 ? 0 : h > H - 1 ? H - 1 : h; }
  int64_t clampCol(int64_t w) const { return w < 0 ? 0 : w > W - 1 ? W - 1 : w; }
  float at(int64_t h, int64_t w) const { return p[clampRow(h) * W + clampCol(w)]; }
};

float bin(const Plane &P, float top, float bottom, float left, float right) {
  const float hsf = ceilf(top), hef = floorf(bottom), wsf = ceilf(left), wef = floorf(right);
  const int64_t hs = indexOf(hsf), he = indexOf(hef), ws = indexOf(wsf), we = indexOf(wef);
  // Reads clamp monotonically, so a range clamped to the map reads the same values in the same
  // order of first appearance: the maximum is unchanged, and a huge ROI costs no more than the map.
  const int64_t rlo = P.clampRow(hs), rhi = P.clampRow(he), clo = P.clampCol(ws), chi = P.clampCol(we);
  const bool rows = hs <= he, cols = ws <= we;
  float m = -FLT_MAX;
  auto take = [&m](float v) {
    if (v > m) m = v;
  };
  if (rows && cols)
    for (int64_t h = rlo; h <= rhi; ++h)
      for (int64_t w = clo; w <= chi; ++w) take(P.at(h, w));
  // Edges: the weight of the outer cell, 0 when the edge lies on the grid.
  const bool topEdge = hsf > top, bottomEdge = bottom > hef;
  const bool leftEdge = wsf > left, rightEdge = right > wef;
  const float ft = hsf - top, gb = float(double(hef) + 1.0 - double(bottom));
  const float fl = wsf - left, gr = float(double(wef) + 1.0 - double(right));
  auto lerp = [](float outer, float weight, float inner) {
    return float(double(outer * weight) + double(inner) * (1.0 - double(weight)));
  };
  if (topEdge && cols)
    for (int64_t w = clo; w <= chi; ++w) take(lerp(P.at(hs - 1, w), ft, P.at(hs, w)));
  if (bottomEdge && cols)
    for (int64_t w = clo; w <= chi; ++w) take(lerp(P.at(he, w), gb, P.at(he + 1, w)));
  if (leftEdge && rows)
    for (int64_t h = rlo; h <= rhi; ++h) take(lerp(P.at(h, ws - 1), fl, P.at(h, ws)));
  if (rightEdge && rows)
    for (int64_t h = rlo; h <= rhi; ++h) take(lerp(P.at(h, we), gr, P.at(h, we + 1)));
  struct Side {
    int64_t a, b;
    float q;
  };
  const Side rowsOf[2] = {topEdge ? Side{hs - 1, hs, ft} : Side{hs, hs, 0.0f},
                          bottomEdge ? Side{he, he + 1, gb} : Side{he, he, 0.0f}};
  const Side colsOf[2] = {leftEdge ? Side{ws - 1, ws, fl} : Side{ws, ws, 0.0f},
                          rightEdge ? Side{we, we + 1, gr} : Side{we, we, 0.0f}};
  // Top-left, bottom-left, top-right, bottom-right.
  for (int cs = 0; cs < 2; ++cs)
    for (int rs = 0; rs < 2; ++rs) {
      const Side &r = rowsOf[rs], &c = colsOf[cs];
      const double q = r.q, u = c.q;
      const double t1 = double((P.at(r.a, c.a) * r.q) * c.q);
      const double t2 = double(P.at(r.a, c.b) * r.q) * (1.0 - u);
      const double t3 = double(P.at(r.b, c.a)) * (1.0 - q) * u;
      const double t4 = double(P.at(r.b, c.b)) * (1.0 - q) * (1.0 - u);
      take(float(((t1 + t2) + t3) + t4));
    }
  return m <= -FLT_MAX ? 0.0f : m;
}

}  // namespace

void roialign_fp32_nchw(const float *input, const float *rois, int32_t R, int32_t N, int32_t C,
                        int32_t H, int32_t W, int32_t, float spatial_scale, int32_t pooled_h,
                        int32_t pooled_w, float *output, const void *, const void *, int32_t L) {
  const int64_t PH = pooled_h, PW = pooled_w, P = PH * PW;
  for (int64_t r = 0; r < R; ++r) {
    const float *v = rois + r * L;
    float *block = output + r * C * P;
    const int64_t b = roiImage(v[0], N);
    if (b < 0) {
      memset(block, 0, sizeof(float) * size_t(C * P));
      continue;
    }
    const float s = spatial_scale;
    const float x1 = s * v[1], y1 = s * v[2], x2 = s * v[3], y2 = s * v[4];
    const float dh = y2 - y1, dw = x2 - x1;
    const float roi_h = dh != dh ? dh : (dh > 0.0f ? dh : 0.0f);
    const float roi_w = dw != dw ? dw : (dw > 0.0f ? dw : 0.0f);
    const float bin_h = roi_h / float(PH), bin_w = roi_w / float(PW);
    for (int64_t c = 0; c < C; ++c) {
      const Plane plane{input + (b * C + c) * int64_t(H) * W, H, W};
      for (int64_t ph = 0; ph < PH; ++ph)
        for (int64_t pw = 0; pw < PW; ++pw)
          block[c * P + ph * PW + pw] =
              bin(plane, float(ph) * bin_h + y1, float(ph + 1) * bin_h + y1,
                  float(pw) * bin_w + x1, float(pw + 1) * bin_w + x1);
    }
  }
}

}  // namespace yew::neuron::runtime::x86
