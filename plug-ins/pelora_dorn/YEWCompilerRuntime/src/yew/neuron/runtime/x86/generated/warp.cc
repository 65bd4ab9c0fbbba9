// Flow warps and grid sampling. Weights and neighbour offsets are formed once per pixel and
// reused for every channel.
#include "yew/neuron/runtime/x86/generated/warp.h"

namespace yew::neuron::runtime::x86 {

namespace {

// The moved position's neighbour, truncated toward zero, with its fractions and the four
// weights (each one product of two factors).
struct Neighbours {
  int64_t x0, y0;
  // The first digit is the step in x, the second the step in y: w10 belongs to (x0 + 1, y0). Every
  // four-element array below keeps the order 00, 10, 01, 11.
  float w00, w10, w01, w11;
};

Neighbours neighboursOf(float xp, float yp) {
  Neighbours q;
  q.x0 = int64_t(xp);
  q.y0 = int64_t(yp);
  const float fx = xp - float(q.x0), fy = yp - float(q.y0);
  q.w00 = (1.0f - fx) * (1.0f - fy);
  q.w10 = (1.0f - fy) * fx;
  q.w01 = (1.0f - fx) * fy;
  q.w11 = fy * fx;
  return q;
}

// The whole point inside [0, w) x [0, h); false for NaN.
bool inside(float xp, float yp, int32_t w, int32_t h) {
  return xp >= 0.0f && yp >= 0.0f && xp < float(w) && yp < float(h);
}

// Whether a neighbour of the truncated point can be inside: truncation runs only then, so a
// far or NaN point is never converted.
bool near(float xp, float yp, int32_t w, int32_t h) {
  // The bound is -2 because -1.5 truncates to -1, whose right neighbour is column 0; from -2 down,
  // both columns are outside.
  return xp > -2.0f && yp > -2.0f && xp < float(w) && yp < float(h);
}

// Flat offsets of the four neighbours of a point inside the image, the right and lower ones
// clamped to the last column and row.
void clampedOffsets(const Neighbours &q, int64_t w, int64_t h, int64_t off[4]) {
  // A point in the last column may still have a fraction. With w = 4 and xp = 3.5, x0 and x1 are
  // both 3, so the two halves of the weight fall on the same pixel and no read passes the row's
  // end.
  const int64_t x1 = q.x0 + 1 < w - 1 ? q.x0 + 1 : w - 1;
  const int64_t y1 = q.y0 + 1 < h - 1 ? q.y0 + 1 : h - 1;
  off[0] = q.y0 * w + q.x0;
  off[1] = q.y0 * w + x1;
  off[2] = y1 * w + q.x0;
  off[3] = y1 * w + x1;
}

}  // namespace

// Flow holds two planes per image, x displacements then y, in pixels, and each output pixel
// fetches from its own position plus that displacement. The output must not overlap the image,
// since later pixels may read any position.
void backward_warp_fp32(int32_t w, int32_t h, int32_t c, int32_t n, float fill,
                        const float *image, const float *flow, float *output) {
  const int64_t plane = int64_t(h) * w;
  for (int64_t b = 0; b < n; ++b) {
    const float *fx = flow + b * 2 * plane, *fy = fx + plane;
    const float *img = image + b * c * plane;
    float *out = output + b * c * plane;
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        const int64_t at = y * w + x;
        const float xp = float(x) + fx[at], yp = float(y) + fy[at];
        if (!inside(xp, yp, w, h)) {
          for (int64_t ch = 0; ch < c; ++ch) out[ch * plane + at] = fill;
          continue;
        }
        const Neighbours q = neighboursOf(xp, yp);
        int64_t o[4];
        clampedOffsets(q, w, h, o);
        for (int64_t ch = 0; ch < c; ++ch) {
          const float *I = img + ch * plane;
          // The terms are added in a fixed order; another grouping could change the last bits.
          out[ch * plane + at] =
              ((q.w00 * I[o[0]] + q.w10 * I[o[1]]) + q.w01 * I[o[2]]) + q.w11 * I[o[3]];
        }
      }
  }
}

// Unlike backward_warp_fp32, neighbours outside the image count as zero instead of being clamped,
// and the remaining weights are not rescaled. With W = 4, xp = 3.5 and yp = 0 the result is half
// of pixel 3, so values fade at the border.
void backward_warpmig_fp32(const float *image, const float *flow, const int32_t *n,
                           const int32_t *c, const int32_t *h, const int32_t *w, float *output) {
  const int32_t W = *w, H = *h, C = *c;
  const int64_t plane = int64_t(H) * W;
  for (int64_t b = 0; b < *n; ++b) {
    const float *fx = flow + b * 2 * plane, *fy = fx + plane;
    const float *img = image + b * C * plane;
    float *out = output + b * C * plane;
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x) {
        const int64_t at = y * W + x;
        const float xp = float(x) + fx[at], yp = float(y) + fy[at];
        if (!near(xp, yp, W, H)) {
          for (int64_t ch = 0; ch < C; ++ch) out[ch * plane + at] = 0.0f;
          continue;
        }
        const Neighbours q = neighboursOf(xp, yp);
        const int64_t xs[4] = {q.x0, q.x0 + 1, q.x0, q.x0 + 1};
        const int64_t ys[4] = {q.y0, q.y0, q.y0 + 1, q.y0 + 1};
        const float ws[4] = {q.w00, q.w10, q.w01, q.w11};
        int64_t off[4];
        bool in[4];
        for (int k = 0; k < 4; ++k) {
          in[k] = xs[k] >= 0 && xs[k] < W && ys[k] >= 0 && ys[k] < H;
          // Offset 0 is only a placeholder: the sum below skips every neighbour whose in flag is
          // false.
          off[k] = in[k] ? ys[k] * W + xs[k] : 0;
        }
        for (int64_t ch = 0; ch < C; ++ch) {
          const float *I = img + ch * plane;
          float sum = 0.0f;
          for (int k = 0; k < 4; ++k)
            if (in[k]) sum += ws[k] * I[off[k]];
          out[ch * plane + at] = sum;
        }
      }
  }
}

// The grid holds absolute positions, the y plane before the x plane, with -1 to 1 spanning the
// first to the last pixel centre. With w = 5, a grid x of 0.5 gives (1.5 * 4) * 0.5 = 3.
void bilinear_sample_fp32(const float *image, const float *grid, int32_t n, int32_t c, int32_t h,
                          int32_t w, float *output) {
  const int64_t plane = int64_t(h) * w;
  for (int64_t b = 0; b < n; ++b) {
    const float *gyp = grid + b * 2 * plane, *gxp = gyp + plane;
    const float *img = image + b * c * plane;
    float *out = output + b * c * plane;
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        const int64_t at = y * w + x;
        const float gx = ((1.0f + gxp[at]) * float(w - 1)) * 0.5f;
        const float gy = ((gyp[at] + 1.0f) * float(h - 1)) * 0.5f;
        // Truncation, one lower below zero; a point no neighbour of which can be inside (NaN
        // too) reads zeros.
        const bool reach = gx > -1.0f && gy > -1.0f && gx < float(w) && gy < float(h);
        // Starting at -2 keeps both x0 and x0 + 1 outside, so all four taps read zero; -1 would
        // let column 0 and row 0 in.
        int64_t x0 = -2, y0 = -2;
        float tx = 0.0f, ty = 0.0f;
        if (reach) {
          // This is the floor for the range let through: -0.25 truncates to 0 and drops to -1.
          // Exactly -1 never arrives here, so no whole negative number is lowered by mistake.
          x0 = int64_t(gx) - (gx < 0.0f ? 1 : 0);
          y0 = int64_t(gy) - (gy < 0.0f ? 1 : 0);
          // tx and ty are the weights of the left column and upper row, not the fractions: gx =
          // 2.25 gives tx = 0.75 and sx = 0.25.
          tx = 1.0f - (gx - float(x0));
          ty = 1.0f - (gy - float(y0));
        }
        const float sx = 1.0f - tx, sy = 1.0f - ty;
        const bool c0 = x0 >= 0 && x0 < w, c1 = x0 + 1 >= 0 && x0 + 1 < w;
        const bool r0 = y0 >= 0 && y0 < h, r1 = y0 + 1 >= 0 && y0 + 1 < h;
        for (int64_t ch = 0; ch < c; ++ch) {
          const float *I = img + ch * plane;
          const float p00 = c0 && r0 ? I[y0 * w + x0] : 0.0f;
          const float p10 = c1 && r0 ? I[y0 * w + x0 + 1] : 0.0f;
          const float p01 = c0 && r1 ? I[(y0 + 1) * w + x0] : 0.0f;
          const float p11 = c1 && r1 ? I[(y0 + 1) * w + x0 + 1] : 0.0f;
          out[ch * plane + at] =
              (((sx * p10) * ty + (p00 * tx) * ty) + (p01 * tx) * sy) + (sx * p11) * sy;
        }
      }
  }
}

// Two images are splatted along their own flows into separate sums, then merged and divided by the
// collected weight. The workspace must hold 2 * n * c * h * w floats, values first, then weights;
// out_weights has the full shape of out_values, one weight per channel element.
void forward_warp_fp32(int32_t w, int32_t h, int32_t c, int32_t n, float fill,
                       const float *image_a, const float *flow_a, const float *image_b,
                       const float *flow_b, float *out_values, float *out_weights,
                       float *workspace) {
  const int64_t plane = int64_t(h) * w, total = int64_t(n) * c * plane;
  float *ws_values = workspace, *ws_weights = workspace + total;
  // A fill of -0 compares equal to 0 and so becomes +0.
  const float start = fill == 0.0f ? 0.0f : fill;
  for (int64_t e = 0; e < total; ++e)
    out_values[e] = out_weights[e] = ws_values[e] = ws_weights[e] = start;
  auto splat = [&](const float *image, const float *flow, float *values, float *weights) {
    for (int64_t b = 0; b < n; ++b) {
      const float *fx = flow + b * 2 * plane, *fy = fx + plane;
      for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
          const int64_t at = y * w + x;
          const float xp = float(x) + fx[at], yp = float(y) + fy[at];
          if (!inside(xp, yp, w, h)) continue;
          const Neighbours q = neighboursOf(xp, yp);
          int64_t off[4];
          clampedOffsets(q, w, h, off);
          const float wt[4] = {q.w00, q.w10, q.w01, q.w11};
          for (int64_t ch = 0; ch < c; ++ch) {
            const int64_t base = (b * c + ch) * plane;
            const float v = image[base + at];
            // Contributions accumulate, since several sources may land on one target. At the right
            // or lower edge clamped offsets coincide and the same element takes both shares, so
            // the pixel's whole weight is still deposited.
            for (int k = 0; k < 4; ++k) values[base + off[k]] += v * wt[k];
            for (int k = 0; k < 4; ++k) weights[base + off[k]] += wt[k];
          }
        }
    }
  };
  splat(image_a, flow_a, out_values, out_weights);
  // The second image needs its own buffers because the merge below compares the two weights
  // element by element.
  splat(image_b, flow_b, ws_values, ws_weights);
  const float heavy = 1.8f;
  for (int64_t e = 0; e < total; ++e) {
    const float wa = out_weights[e], wb = ws_weights[e];
    // Where just one image piled up more than the limit and the other stayed under it, the heavy
    // one is dropped: wa = 2.5 and wb = 0.9 leave only the second image. If both are above, both
    // stay.
    if (wa > heavy && wb < heavy) {
      out_values[e] = out_weights[e] = 0.0f;
    } else if (wb > heavy && wa < heavy) {
      ws_values[e] = ws_weights[e] = 0.0f;
    }
    out_values[e] = ws_values[e] + out_values[e];
    out_weights[e] = out_weights[e] + ws_weights[e];
    // Widening to double compares with 0.0001 itself rather than its float rounding. At or below
    // it the value stays an undivided sum, which avoids dividing by zero.
    if (double(out_weights[e]) > 0.0001) out_values[e] = out_values[e] / out_weights[e];
  }
}

// One image is splatted without a workspace. Neighbours outside are dropped rather than clamped,
// so a source near the border deposits only part of its weight; the final division makes up for
// that.
void forward_warpmig_fp32(const float *image, const float *flow, const int32_t *n,
                          const int32_t *c, const int32_t *h, const int32_t *w, float *out_values,
                          float *out_weights) {
  const int32_t W = *w, H = *h, C = *c;
  const int64_t plane = int64_t(H) * W, total = int64_t(*n) * C * plane;
  for (int64_t e = 0; e < total; ++e) out_values[e] = out_weights[e] = 0.0f;
  for (int64_t b = 0; b < *n; ++b) {
    const float *fx = flow + b * 2 * plane, *fy = fx + plane;
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x) {
        const int64_t at = y * W + x;
        const float xp = float(x) + fx[at], yp = float(y) + fy[at];
        if (!near(xp, yp, W, H)) continue;
        const Neighbours q = neighboursOf(xp, yp);
        const int64_t xs[4] = {q.x0, q.x0 + 1, q.x0, q.x0 + 1};
        const int64_t ys[4] = {q.y0, q.y0, q.y0 + 1, q.y0 + 1};
        const float wt[4] = {q.w00, q.w10, q.w01, q.w11};
        for (int k = 0; k < 4; ++k) {
          if (!(xs[k] >= 0 && xs[k] < W && ys[k] >= 0 && ys[k] < H)) continue;
          const int64_t off = ys[k] * W + xs[k];
          for (int64_t ch = 0; ch < C; ++ch) {
            const int64_t base = (b * C + ch) * plane;
            out_values[base + off] += image[base + at] * wt[k];
            // The weight does not depend on the channel, but it is stored for each one so that the
            // division can run element by element.
            out_weights[base + off] += wt[k];
          }
        }
      }
  }
  // Elements that nothing reached keep value 0 and weight 0; the test spares them a 0 / 0.
  for (int64_t e = 0; e < total; ++e)
    if (out_weights[e] > 0.0f) out_values[e] = out_values[e] / out_weights[e];
}

}  // namespace yew::neuron::runtime::x86
