// ROI align pooling on sample grids, the maximum and the averaging pod form, each one template
// over the layout: nchw is the template with one lane per channel, n16chw with sixteen lanes
// per channel block (padding lanes computed from the input's padding lanes). Only the maximum's
// bilinear association differs between the two.
#include <math.h>
#include <string.h>

#include <cfloat>

#include "yew/neuron/runtime/x86/generated/roi.h"

namespace yew::neuron::runtime::x86 {

namespace {

// Addresses both memory layouts with one formula. With Lanes = 1 a group is one channel; with
// Lanes = 16 it is a block of sixteen interleaved channels, so C = 20 gives two groups and group 1
// of image 1 starts (1 * 2 + 1) * H * W * 16 floats into the input.
template <int Lanes>
struct Layout {
  int64_t groups, H, W;
  // Channel group g of image b, pixel (y, x), lane 0.
  const float *pixel(const float *in, int64_t b, int64_t g, int64_t y, int64_t x) const {
    return in + (((b * groups + g) * H + y) * W + x) * Lanes;
  }
  // A blocked ROI record is padded to whole blocks of sixteen floats, so L = 5 is stepped over as
  // 16 while its fields stay at the front.
  static int64_t recordStride(int64_t L) { return Lanes == 1 ? L : (L + 15) / 16 * 16; }
};

// Raised to 0 (NaN too), then lowered to hi.
float clampBound(float v, float hi) {
  // The comparison is false for NaN, which is what sends NaN to 0; the upper bound then needs no
  // NaN case.
  const float low = v > 0.0f ? v : 0.0f;
  return low < hi ? low : hi;
}

// The counted samples of every bin along one side (position k * step + start for k = 1..n,
// before the bin's end), truncated and with their fractions: formed once per ROI for every
// channel and bin. Held on the stack, so only for tables of up to kMaxTaps samples.
struct Taps {
  // build() refuses any table with bins * n above kMaxTaps, so count cannot run past at and frac;
  // first has one extra entry to close the last bin.
  static constexpr int64_t kMaxTaps = 1024, kMaxBins = 256;
  int64_t at[kMaxTaps];
  float frac[kMaxTaps];
  int32_t first[kMaxBins + 1];
  // Bin p owns samples first[p] up to, but not including, first[p + 1], and a bin with no counted
  // sample has equal entries. On false nothing has been written, and the caller must compute
  // positions itself.
  bool build(int64_t bins, int32_t n, float step, const float *pairs) {
    if (bins > kMaxBins || bins * n > kMaxTaps) return false;
    int32_t count = 0;
    for (int64_t p = 0; p < bins; ++p) {
      first[p] = count;
      const float start = pairs[2 * p], end = pairs[2 * p + 1];
      for (int32_t k = 1; k <= n; ++k) {
        // Sample numbers start at 1 and step is the bin over n + 1, so samples stay off both ends:
        // a bin from 0 to 4 with n = 3 has step 1 and samples 1, 2 and 3.
        const float v = float(k) * step + start;
        // Besides ending the bin, this protects the neighbour reads: end is at most the last row
        // or column, so a sample below it truncates to an index whose successor is still in the
        // map.
        if (!(v < end)) continue;
        at[count] = int64_t(v);
        frac[count] = v - float(at[count]);
        ++count;
      }
    }
    first[bins] = count;
    return true;
  }
};

// For each ROI, forms the clamped bin bounds in table, then the sample positions, and only then
// walks channels and bins, since neither depends on the channel. The table is overwritten by the
// next ROI.
template <int Lanes>
void alignPoolingMax(const float *input, int64_t N, int64_t C, int64_t H, int64_t W,
                     const float *rois, int64_t R, int64_t L, int32_t n, int64_t PH, int64_t PW,
                     float s, float *table, float *output) {
  const Layout<Lanes> lay{Lanes == 1 ? C : (C + 15) / 16, H, W};
  const int64_t block = lay.groups * PH * PW * Lanes;
  // Without samples each bin is 0; returning here also keeps steps from becoming zero at n = -1.
  if (n <= 0) {
    memset(output, 0, sizeof(float) * size_t(R * block));
    return;
  }
  // Widened before adding, so the largest 32-bit count does not overflow.
  const float steps = float(int64_t(n) + 1);
  // The workspace holds PH start and end pairs for the rows, followed by PW pairs for the columns.
  float *rowPairs = table, *colPairs = table + 2 * PH;
  Taps rows, cols;
  for (int64_t r = 0; r < R; ++r) {
    const float *v = rois + r * Layout<Lanes>::recordStride(L);
    float *out = output + r * block;
    const int64_t b = roiImage(v[0], N);
    if (b < 0) {
      memset(out, 0, sizeof(float) * size_t(block));
      continue;
    }
    const float x1 = s * v[1], y1 = s * v[2];
    // The far corner is inclusive, hence the + 1 before scaling: corners 0 and 15 at scale 0.5
    // give an extent of 8, not 7.5.
    const float roi_w = (v[3] + 1.0f) * s - x1, roi_h = (v[4] + 1.0f) * s - y1;
    // Extents below 1, negative ones and NaN all become 1, so bins and steps stay positive.
    const float bin_w = (roi_w > 1.0f ? roi_w : 1.0f) / float(PW);
    const float bin_h = (roi_h > 1.0f ? roi_h : 1.0f) / float(PH);
    const float step_w = bin_w / steps, step_h = bin_h / steps;
    for (int64_t ph = 0; ph < PH; ++ph) {
      // Only the bounds are clamped; step_h still comes from the full bin. A bin cut by the border
      // therefore keeps its spacing and loses samples instead of squeezing them together.
      rowPairs[2 * ph] = clampBound(float(ph) * bin_h + y1, float(H - 1));
      rowPairs[2 * ph + 1] = clampBound(float(ph + 1) * bin_h + y1, float(H - 1));
    }
    for (int64_t pw = 0; pw < PW; ++pw) {
      colPairs[2 * pw] = clampBound(float(pw) * bin_w + x1, float(W - 1));
      colPairs[2 * pw + 1] = clampBound(float(pw + 1) * bin_w + x1, float(W - 1));
    }
    // The tables are used only if both sides fit; otherwise both axes take the direct loops below.
    const bool tabled = rows.build(PH, n, step_h, rowPairs) && cols.build(PW, n, step_w, colPairs);
    for (int64_t g = 0; g < lay.groups; ++g)
      for (int64_t ph = 0; ph < PH; ++ph)
        for (int64_t pw = 0; pw < PW; ++pw) {
          const float hs = rowPairs[2 * ph], he = rowPairs[2 * ph + 1];
          const float ws = colPairs[2 * pw], we = colPairs[2 * pw + 1];
          float m[Lanes];
          const float start = hs >= he || ws >= we ? 0.0f : -FLT_MAX;
          for (int l = 0; l < Lanes; ++l) m[l] = start;
          // A bin with positive extent can still hold no sample, as when clamping leaves less than
          // one step; any then makes the result 0 rather than -FLT_MAX.
          bool any = false;
          const float *plane = lay.pixel(input, b, g, 0, 0);
          auto sample = [&](int64_t y0, float fy, int64_t x0, float fx) {
            any = true;
            const float *p00 = plane + (y0 * W + x0) * Lanes, *p01 = p00 + Lanes;
            const float *p10 = p00 + W * Lanes, *p11 = p10 + Lanes;
            for (int l = 0; l < Lanes; ++l) {
              float v;
              // The two forms are equal in exact arithmetic but round differently in float, so
              // merging them would change output bits for one layout.
              if (Lanes == 1) {
                v = ((((1.0f - fy) * p00[l]) * (1.0f - fx) + ((1.0f - fy) * p01[l]) * fx) +
                     (fy * p10[l]) * (1.0f - fx)) +
                    (fy * p11[l]) * fx;
              } else {
                const float w00 = (1.0f - fx) * (1.0f - fy), w01 = (1.0f - fy) * fx;
                const float w10 = (1.0f - fx) * fy, w11 = fx * fy;
                v = ((w00 * p00[l] + w01 * p01[l]) + w10 * p10[l]) + w11 * p11[l];
              }
              // Written as a negated test so that a NaN sample replaces the maximum, and any later
              // sample replaces a NaN. A NaN thus survives only when it is the bin's last sample.
              if (!(m[l] > v)) m[l] = v;
            }
          };
          if (tabled) {
            for (int32_t i = rows.first[ph]; i < rows.first[ph + 1]; ++i)
              for (int32_t j = cols.first[pw]; j < cols.first[pw + 1]; ++j)
                sample(rows.at[i], rows.frac[i], cols.at[j], cols.frac[j]);
          } else {
            // Must visit the same positions, in the same order and with the same float
            // expressions, as Taps::build, or results would depend on the table size.
            for (int32_t i = 1; i <= n; ++i) {
              const float y = float(i) * step_h + hs;
              if (!(y < he)) continue;
              for (int32_t j = 1; j <= n; ++j) {
                const float x = float(j) * step_w + ws;
                if (!(x < we)) continue;
                sample(int64_t(y), y - float(int64_t(y)), int64_t(x), x - float(int64_t(x)));
              }
            }
          }
          float *o = out + ((g * PH + ph) * PW + pw) * Lanes;
          for (int l = 0; l < Lanes; ++l) o[l] = any ? m[l] : 0.0f;
        }
  }
}

// Samples per bin side: the given count, or the bin's extent rounded up (in double), held to
// the map's extent along that side. A ROI inside the map has bins no longer than the map, whose
// rounded extent the cap leaves as it is; a larger one, which only its tensor's values make,
// would otherwise cost samples without end.
int64_t gridOf(int32_t n, float extent, int64_t pixels) {
  // With no given count, an extent of 3.2 takes 4 samples, or fewer if the map side is shorter.
  if (n > 0) return n;
  const double c = ceil(double(extent));
  return c >= 1.0 ? (c < double(pixels) ? int64_t(c) : pixels) : 0;
}

// Averages bilinear samples taken at the centres of a gh x gw grid in each bin. Unlike the
// maximum, it leaves the bins unclamped and tests each sample against the map.
template <int Lanes>
void alignPoolingPod(const float *input, int64_t N, int64_t C, int64_t H, int64_t W,
                     const float *rois, int64_t R, int64_t L, int32_t n, int64_t PH, int64_t PW,
                     float s, float *output) {
  const Layout<Lanes> lay{Lanes == 1 ? C : (C + 15) / 16, H, W};
  const int64_t block = lay.groups * PH * PW * Lanes;
  for (int64_t r = 0; r < R; ++r) {
    const float *v = rois + r * Layout<Lanes>::recordStride(L);
    float *out = output + r * block;
    // Records of four floats carry no image index: ROI r belongs to image r, and ROIs past the
    // last image are zeroed.
    const int64_t b = L == 4 ? (r < N ? r : -1) : roiImage(v[0], N);
    if (b < 0) {
      memset(out, 0, sizeof(float) * size_t(block));
      continue;
    }
    const float *corner = L == 4 ? v : v + 1;
    const float x1s = s * corner[0], y1s = s * corner[1], x2s = s * corner[2], y2s = s * corner[3];
    const float dw = x2s - x1s, dh = y2s - y1s;
    const float roi_w = dw > 1.0f ? dw : 1.0f, roi_h = dh > 1.0f ? dh : 1.0f;
    const float bin_w = roi_w / float(PW), bin_h = roi_h / float(PH);
    const int64_t gh = gridOf(n, bin_h, H), gw = gridOf(n, bin_w, W);
    // The divisor counts the whole grid, dropped samples included: if one row of a 2 x 2 grid lies
    // outside, the two remaining samples are still multiplied by 0.25.
    const float inv = 1.0f / float(gh * gw);
    const float step_h = bin_h / float(gh), step_w = bin_w / float(gw);
    for (int64_t g = 0; g < lay.groups; ++g)
      for (int64_t ph = 0; ph < PH; ++ph)
        for (int64_t pw = 0; pw < PW; ++pw) {
          const float ybase = float(ph) * bin_h + y1s, xbase = float(pw) * bin_w + x1s;
          float sum[Lanes] = {};
          for (int64_t iy = 0; iy < gh; ++iy) {
            float y = (float(iy) + 0.5f) * step_h + ybase;
            // A NaN coordinate is dropped as one outside the map.
            if (!(y >= -1.0f && y <= float(H))) continue;
            // Samples up to one pixel before the map read row 0 at full weight.
            y = y > 0.0f ? y : 0.0f;
            int64_t yl = int64_t(y), yh;
            // On or past the last row both neighbours become that row and the fraction 0, so row H
            // is never read: with H = 8, y = 7.6 reads row 7 alone.
            if (yl >= H - 1) {
              yl = yh = H - 1;
              y = float(H - 1);
            } else {
              yh = yl + 1;
            }
            for (int64_t ix = 0; ix < gw; ++ix) {
              float x = (float(ix) + 0.5f) * step_w + xbase;
              if (!(x >= -1.0f && x <= float(W))) continue;
              x = x > 0.0f ? x : 0.0f;
              int64_t xl = int64_t(x), xh;
              if (xl >= W - 1) {
                xl = xh = W - 1;
                x = float(W - 1);
              } else {
                xh = xl + 1;
              }
              const float ly = y - float(yl), lx = x - float(xl);
              const float hy = 1.0f - ly, hx = 1.0f - lx;
              const float *pll = lay.pixel(input, b, g, yl, xl), *plh = lay.pixel(input, b, g, yl, xh);
              const float *phl = lay.pixel(input, b, g, yh, xl), *phh = lay.pixel(input, b, g, yh, xh);
              // The running sum enters after the first product, not after the four are added; this
              // order of additions fixes the rounding.
              for (int l = 0; l < Lanes; ++l)
                sum[l] = ((((hx * hy) * pll[l] + sum[l]) + (hy * lx) * plh[l]) +
                          (hx * ly) * phl[l]) +
                         (lx * ly) * phh[l];
            }
          }
          float *o = out + ((g * PH + ph) * PW + pw) * Lanes;
          for (int l = 0; l < Lanes; ++l) o[l] = sum[l] * inv;
        }
  }
}

// Two floats per bin on each side, rounded up to 64 bytes: 7 x 7 bins need 14 * 8 = 112, hence
// 128.
int64_t tableBytes(const int32_t *pooled_h, const int32_t *pooled_w) {
  return ((int64_t(*pooled_h) + *pooled_w) * 8 + 63) / 64 * 64;
}

}  // namespace

// Follows the templates' parameter order up to the scale, leaving each entry to append its
// workspace and output.
#define YEW_ROIALIGNPOOLING_VALUES \
  input, *N, *C, *H, *W, rois, *R, *L, *sample_num, *pooled_h, *pooled_w, *spatial_scale

// The workspace must hold the byte count reported by the matching function below.
void roialignpooling_fp32_nchw(YEW_ROIALIGNPOOLING_ARGS, float *workspace, float *output) {
  alignPoolingMax<1>(YEW_ROIALIGNPOOLING_VALUES, workspace, output);
}
void roialignpooling_fp32_n16chw(YEW_ROIALIGNPOOLING_ARGS, float *workspace, float *output) {
  alignPoolingMax<16>(YEW_ROIALIGNPOOLING_VALUES, workspace, output);
}
// The averaging form computes its bounds on the fly and takes no workspace.
void roialignpoolingpod_fp32_nchw(YEW_ROIALIGNPOOLING_ARGS, float *output) {
  alignPoolingPod<1>(YEW_ROIALIGNPOOLING_VALUES, output);
}
void roialignpoolingpod_fp32_n16chw(YEW_ROIALIGNPOOLING_ARGS, float *output) {
  alignPoolingPod<16>(YEW_ROIALIGNPOOLING_VALUES, output);
}

int64_t roialignpooling_fp32_nchw_workspace_bytes(const int32_t *pooled_h,
                                                  const int32_t *pooled_w) {
  return tableBytes(pooled_h, pooled_w);
}
int64_t roialignpooling_fp32_n16chw_workspace_bytes(const int32_t *pooled_h,
                                                    const int32_t *pooled_w) {
  return tableBytes(pooled_h, pooled_w);
}

}  // namespace yew::neuron::runtime::x86
