// What the region-of-interest pooling operators share: the checks of their shapes and batch
// indices, the conversion of rounded coordinates and the two pooling loops that several of them
// run. Bins are clamped into the feature map before a value is read, so ROI coordinates of any
// size (or NaN) read nothing outside it.
#include <algorithm>
#include <cmath>

#include "numeric.h"
#include "roi_pooling.h"

// The range test comes before the cast because converting an out-of-range float to int32_t is
// undefined. The upper bound is strict since 2^31 itself does not fit, and NaN fails both
// comparisons, so it takes the INT32_MIN branch.
int32_t roi_int(float v) {
  return v >= -2147483648.0f && v < 2147483648.0f ? int32_t(v) : INT32_MIN;
}

int32_t roi_int(double v) {
  return v >= -2147483648.0 && v < 2147483648.0 ? int32_t(v) : INT32_MIN;
}

bool roi_rows_complete(const op_t *op) {
  if (op->input_size != 2 || !op->input_tensors[1]) return false;
  const shape_t &rois = op->input_tensors[1]->shape;
  return rois.dim_size == 2 && rois.dim[1] >= 5;
}

namespace {

// A position-sensitive grid reads one input plane per output channel and bin: out_c 21 with 7 x 7
// bins needs 21 * 7 * 7 = 1029 channels.
uint64_t channels_read(const roi_grid &g, uint64_t C) {
  return g.position_sensitive ? g.out_c * g.h * g.w : C;
}

}  // namespace

bool roi_channels_inside(const op_t *op, const roi_grid &g) {
  if (op->input_size < 1 || !op->input_tensors[0]) return false;
  const shape_t &x = op->input_tensors[0]->shape;
  // The settings are 32-bit, so the product of three of them cannot wrap 64 bits.
  return x.dim_size == 4 && channels_read(g, x.dim[1]) <= x.dim[1];
}

bool roi_shapes(const op_t *op, const roi_grid &g, roi_view *v) {
  // The rank checks run first, so that the dim reads below only touch axes that exist.
  if (op->output_size != 1 || !roi_rows_complete(op) || !roi_channels_inside(op, g)) return false;
  const shape_t &x = op->input_tensors[0]->shape, &rois = op->input_tensors[1]->shape;
  v->N = x.dim[0], v->C = x.dim[1], v->H = x.dim[2], v->W = x.dim[3];
  v->R = rois.dim[0], v->K = rois.dim[1];
  v->out_c = g.position_sensitive ? g.out_c : v->C;
  v->h = g.h, v->w = g.w;
  uint64_t in, n, out;
  // The first product matters only for its success; n is then overwritten by the output size,
  // which must equal the output tensor's own count.
  return default_count(&x, &in) && default_product(&n, {v->R, v->K}) &&
         default_product(&n, {v->R, v->out_c, v->h, v->w}) &&
         default_count(&op->output_tensors[0].shape, &out) && out == n;
}

// Expects a v that roi_shapes has accepted, since the products here are formed unchecked. A null
// pointer is tolerated only where the matching count is zero.
bool roi_data(op_t *op, roi_view *v) {
  const uint64_t in = v->N * v->C * v->H * v->W, out = v->R * v->out_c * v->h * v->w;
  v->x = default_floats(op->input_tensors[0], in);
  v->rois = default_floats(op->input_tensors[1], v->R * v->K);
  v->y = default_floats(&op->output_tensors[0], out);
  return (in == 0 || v->x) && (v->R == 0 || v->rois) && (out == 0 || v->y);
}

bool roi_batches_in_range(const roi_view &v) {
  for (uint64_t r = 0; r < v.R; ++r) {
    // Truncation toward zero, as the conversion to an unsigned index does: (-1, N) passes.
    const float b = v.rois[r * v.K];
    // Written as a negated test so that NaN is rejected too. This must pass before roi_image is
    // called, which turns the index into a pointer offset without a check; -0.5 passes and becomes
    // image 0.
    if (!(b > -1.0f && double(b) < double(v.N))) return false;
  }
  return true;
}

namespace {

// Clamped into [0, hi]; NaN stays NaN, so that no sample of its bin counts.
float clamp_to(float v, float hi) { return std::min(std::max(v, 0.0f), hi); }

}  // namespace

void roi_align_run(const roi_view &v, float s, uint32_t sample_num, bool plus_one) {
  float *y = v.y;
  const uint64_t plane = v.H * v.W;
  // Widened before the addition, so that the largest sample_num does not wrap to 0 and become a
  // zero divisor.
  const float n1 = float(uint64_t(sample_num) + 1);
  for (uint64_t r = 0; r < v.R; ++r) {
    const float *roi = v.rois + r * v.K, *image = roi_image(v, r);
    const float start_w = s * roi[1], start_h = s * roi[2];
    const float end_w = plus_one ? float((double(roi[3]) + 1.0) * double(s)) : s * roi[3];
    const float end_h = plus_one ? float((double(roi[4]) + 1.0) * double(s)) : s * roi[4];
    // An inverted or very small ROI is treated as one feature-map unit wide or high, which keeps
    // the bin size positive.
    const float roi_w = std::max(end_w - start_w, 1.0f), roi_h = std::max(end_h - start_h, 1.0f);
    const float bin_w = roi_w / float(v.w), bin_h = roi_h / float(v.h);
    for (uint64_t c = 0; c < v.out_c; ++c) {
      const float *src = image + c * plane;
      for (uint64_t ph = 0; ph < v.h; ++ph) {
        // An empty plane has no sample that can count; H - 1 would be -1 there.
        const float top = float(v.H ? v.H - 1 : 0), right = float(v.W ? v.W - 1 : 0);
        const float hs = clamp_to(float(ph) * bin_h + start_h, top);
        const float he = clamp_to(float(ph + 1) * bin_h + start_h, top);
        for (uint64_t pw = 0; pw < v.w; ++pw) {
          const float ws = clamp_to(float(pw) * bin_w + start_w, right);
          const float we = clamp_to(float(pw + 1) * bin_w + start_w, right);
          float sum = 0.0f;
          uint64_t count = 0;
          for (uint32_t m = 1; plane && m <= sample_num; ++m) {
            // Samples divide the unclamped bin size but start at the clamped edge, so some can
            // land past the bin's end and are dropped. With start_h -2, bin_h 4 and three samples,
            // hs is 0 and he is 2; sy takes 1, 2 and 3, and only 1 counts.
            const float sy = hs + float(m) * bin_h / n1;
            if (!(sy < he)) continue;
            for (uint32_t t = 1; t <= sample_num; ++t) {
              const float sx = ws + float(t) * bin_w / n1;
              if (!(sx < we)) continue;
              sum = sum + roi_bilinear_sample(src, int32_t(v.H), int32_t(v.W), sy, sx);
              ++count;
            }
          }
          *y++ = count ? sum / float(count) : 0.0f;
        }
      }
    }
  }
}

namespace {

struct plain_settings {
  float s;
  uint32_t group_size;
};

psroi_geometry plain_geometry(const float *roi, const void *settings) {
  const float s = static_cast<const plain_settings *>(settings)->s;
  const uint32_t group_size = static_cast<const plain_settings *>(settings)->group_size;
  psroi_geometry g;
  g.start_w = float(roi_int(std::round(roi[1]))) * s;
  g.start_h = float(roi_int(std::round(roi[2]))) * s;
  float roi_w = float(int64_t(roi_int(std::round(roi[3]))) + 1) * s - g.start_w;
  float roi_h = float(int64_t(roi_int(std::round(roi[4]))) + 1) * s - g.start_h;
  // When x2 rounds below x1 the width is zero or negative; this floor keeps the bins positive.
  roi_w = std::max(roi_w, 0.1f);
  roi_h = std::max(roi_h, 0.1f);
  g.bin_w = roi_w / float(group_size);
  g.bin_h = roi_h / float(group_size);
  g.dw = g.dh = 0.0f;
  return g;
}

// floor or ceil of a bin edge, as an integer clamped into [0, hi].
int64_t edge(float v, bool up, int64_t hi) {
  // A value roi_int cannot represent, even a huge positive one, becomes INT32_MIN and clamps to 0
  // rather than hi, so a bin whose end edge overflows is empty.
  const int64_t e = roi_int(up ? std::ceil(v) : std::floor(v));
  return std::min(std::max<int64_t>(e, 0), hi);
}

}  // namespace

void psroi_average_run(const roi_view &v,
                       psroi_geometry (*geometry)(const float *roi, const void *settings),
                       const void *settings) {
  float *y = v.y;
  // The row count also serves as the column count, so v must describe a square grid for the writes
  // to match the output size.
  const uint64_t G = v.h, plane = v.H * v.W;
  const int64_t H = int64_t(v.H), W = int64_t(v.W);
  for (uint64_t r = 0; r < v.R; ++r) {
    const float *roi = v.rois + r * v.K, *image = roi_image(v, r);
    const psroi_geometry g = geometry(roi, settings);
    for (uint64_t o = 0; o < v.out_c; ++o)
      for (uint64_t ph = 0; ph < G; ++ph) {
        // Flooring the start and raising the end lets neighbouring bins share rows: with bin_h
        // 1.5, start_h 0.25 and dh 0, bin 0 covers rows 0 to 1 and bin 1 rows 1 to 3.
        const int64_t hs = edge(float(ph) * g.bin_h + g.start_h - g.dh, false, H);
        const int64_t he = edge(float(ph + 1) * g.bin_h + g.start_h + g.dh, true, H);
        for (uint64_t pw = 0; pw < G; ++pw) {
          const int64_t ws = edge(float(pw) * g.bin_w + g.start_w - g.dw, false, W);
          const int64_t we = edge(float(pw + 1) * g.bin_w + g.start_w + g.dw, true, W);
          // An empty window still writes its zero, which keeps y in step with the grid and avoids
          // dividing by zero.
          if (he <= hs || we <= ws) {
            *y++ = 0.0f;
            continue;
          }
          // Each bin has its own plane: with G = 7, o = 2, ph = 1 and pw = 3, it is channel (2 * 7
          // + 1) * 7 + 3 = 108.
          const float *src = image + ((o * G + ph) * G + pw) * plane;
          float sum = 0.0f;
          for (int64_t h = hs; h < he; ++h)
            for (int64_t w = ws; w < we; ++w) sum = sum + src[h * W + w];
          *y++ = sum / float((we - ws) * (he - hs));
        }
      }
  }
}

// group_size must equal v.h, because the bin size is divided by the one and the loops count to the
// other.
void psroi_plain_run(const roi_view &v, float spatial_scale, uint32_t group_size) {
  const plain_settings settings = {spatial_scale, group_size};
  psroi_average_run(v, plain_geometry, &settings);
}
