// Backward and forward warps along optical-flow fields, bilinear sampling on a normalised grid,
// and the bilateral-slice records and shapes. Flow and grid values come from the network: a
// position that is NaN, infinite or outside the frame contributes nothing.
#include <cmath>
#include <cstring>

#include "detect/detect_common.h"

namespace yew_x86_detect {
namespace {

// Tensors are planar: x varies fastest, then y, channel and item, so channel c of item n starts (n
// * C + c) * W * H floats into the data.
struct Frame {
  int64_t W, H, C, N;
};

// A negative extentProduct is turned away here, so the kernels can multiply W, H, C and N without
// testing again. On failure *f is left unset and must not be read.
bool frameOf(const yew_x86_tensor_desc *d, Frame *f) {
  if (!usable(d, 4) || extentProduct(d, 4) < 0)
    return false;
  *f = {d->dims[0], d->dims[1], d->dims[2], d->dims[3]};
  return true;
}

// Bilinear footprint of a displaced position, with the right and lower corners clamped to the
// frame; false when the position is not inside [0, W) x [0, H) (NaN included).
struct Footprint {
  // On the last column x1 equals x0, and on the last row y1 equals y0. dx and dy are the shares
  // that go to the x1 and y1 side.
  int64_t x0, y0, x1, y1;
  float dx, dy;
};

bool footprint(float xp, float yp, int64_t W, int64_t H, Footprint *f) {
  // The test is written as a negated conjunction because each comparison with NaN is false. It has
  // to come before the casts below, since converting NaN or an out-of-range float to int64_t is
  // undefined.
  if (!(xp >= 0.0f && yp >= 0.0f && xp < float(W) && yp < float(H))) return false;
  // float(W) may round up for very wide frames; the corners stay inside regardless.
  f->x0 = std::min<int64_t>(int64_t(xp), W - 1);
  f->y0 = std::min<int64_t>(int64_t(yp), H - 1);
  // With W = 4 and xp = 3.5, x0 and x1 are both 3 and dx is 0.5. The two half weights meet on
  // column 3, so the edge pixel is repeated rather than faded out.
  f->x1 = std::min<int64_t>(f->x0 + 1, W - 1);
  f->y1 = std::min<int64_t>(f->y0 + 1, H - 1);
  f->dx = xp - float(f->x0);
  f->dy = yp - float(f->y0);
  return true;
}

// Gathers: each output pixel reads the image at its own position plus the flow, which is measured
// in pixels. The output is written while later pixels still read the image, so the two buffers
// must not overlap.
void backwardWarp(const Frame &f, const float *image, const float *flow, float *out) {
  const int64_t plane = f.W * f.H;
  for (int64_t n = 0; n < f.N; ++n) {
    const float *img = image + n * f.C * plane;
    // Flow holds two planes per item, x before y, so its stride is 2 * plane whatever the channel
    // count is.
    const float *xflow = flow + n * 2 * plane, *yflow = xflow + plane;
    float *o = out + n * f.C * plane;
    for (int64_t y = 0; y < f.H; ++y)
      for (int64_t x = 0; x < f.W; ++x) {
        const int64_t at = y * f.W + x;
        Footprint p;
        if (!footprint(float(x) + xflow[at], float(y) + yflow[at], f.W, f.H, &p)) {
          // The output is not cleared beforehand, so a pixel without a valid source has to be
          // written as zero here.
          for (int64_t c = 0; c < f.C; ++c) o[c * plane + at] = 0.0f;
          continue;
        }
        // The four weights add up to 1. For dx = 0.25 and dy = 0.5 they are 0.375, 0.125, 0.375
        // and 0.125.
        const float w00 = (1 - p.dx) * (1 - p.dy), w01 = p.dx * (1 - p.dy);
        const float w10 = (1 - p.dx) * p.dy, w11 = p.dx * p.dy;
        // Offsets are relative to a plane, so one footprint serves all channels of the pixel.
        const int64_t a = p.y0 * f.W + p.x0, b = p.y0 * f.W + p.x1;
        const int64_t c0 = p.y1 * f.W + p.x0, d = p.y1 * f.W + p.x1;
        for (int64_t c = 0; c < f.C; ++c) {
          const float *I = img + c * plane;
          o[c * plane + at] = w00 * I[a] + w01 * I[b] + w10 * I[c0] + w11 * I[d];
        }
      }
  }
}

// Adds every source pixel's value and bilinear weights at its displaced position.
void splat(const Frame &f, const float *image, const float *flow, float *values, float *weights) {
  // Both destinations are only added to, so the caller must zero them first. The result is a
  // weighted sum that means nothing until it is divided by the weights, which forwardWarp does.
  const int64_t plane = f.W * f.H;
  for (int64_t n = 0; n < f.N; ++n) {
    const float *img = image + n * f.C * plane;
    const float *xflow = flow + n * 2 * plane, *yflow = xflow + plane;
    float *v = values + n * f.C * plane, *w = weights + n * f.C * plane;
    for (int64_t y = 0; y < f.H; ++y)
      for (int64_t x = 0; x < f.W; ++x) {
        const int64_t at = y * f.W + x;
        Footprint p;
        if (!footprint(float(x) + xflow[at], float(y) + yflow[at], f.W, f.H, &p)) continue;
        const float wt[4] = {(1 - p.dx) * (1 - p.dy), p.dx * (1 - p.dy), (1 - p.dx) * p.dy,
                             p.dx * p.dy};
        // At the right or lower edge some of these targets coincide. The additions below run one
        // after another, so a source at xp = 3.5 with W = 4 puts both halves on column 3 and loses
        // no weight.
        const int64_t to[4] = {p.y0 * f.W + p.x0, p.y0 * f.W + p.x1, p.y1 * f.W + p.x0,
                               p.y1 * f.W + p.x1};
        for (int64_t c = 0; c < f.C; ++c) {
          const float s = img[c * plane + at];
          for (int k = 0; k < 4; ++k) {
            v[c * plane + to[k]] += s * wt[k];
            // The weight is the same for each channel but is stored per channel, which lets
            // forwardWarp walk values and weights with a single index.
            w[c * plane + to[k]] += wt[k];
          }
        }
      }
  }
}

// Splats both images along their flows and blends them into out0, leaving the summed weights in
// out1. The outputs double as accumulators for image0 and are cleared before any input is read, so
// they must not overlap the images, the flows or the workspace.
void forwardWarp(const Frame &f, const float *image0, const float *flow0, const float *image1,
                 const float *flow1, float *out0, float *out1, float *workspace) {
  const int64_t count = f.W * f.H * f.C * f.N;
  // The workspace must hold 2 * count floats: the value sums of image1, then its weights.
  float *s1 = workspace, *w1 = workspace + count;
  for (int64_t i = 0; i < count; ++i) out0[i] = out1[i] = s1[i] = w1[i] = 0.0f;
  splat(f, image0, flow0, out0, out1);
  splat(f, image1, flow1, s1, w1);
  // A side is dropped only if its weight is above 1.8 while the other is below it. With w0 = 2.5
  // and wv = 1.0 the result is sv / 1.0; with 2.5 and 2.0 both sides stay and are averaged by
  // weight.
  const float pile = 1.8f;
  for (int64_t i = 0; i < count; ++i) {
    // All four sums are copied out first because out0[i] and out1[i] are overwritten with the
    // results below.
    float s0 = out0[i], w0 = out1[i], sv = s1[i], wv = w1[i];
    // Where several sources pile up on one side, that side gives way to the other.
    if (w0 > pile && wv < pile)
      s0 = w0 = 0.0f;
    else if (wv > pile && w0 < pile)
      sv = wv = 0.0f;
    const float total = w0 + wv;
    // The threshold keeps a zero or tiny weight out of the division. A pixel that nothing reached
    // has sums of zero and stays 0.
    out0[i] = total > 0.0001f ? (s0 + sv) / total : s0 + sv;
    out1[i] = total;
  }
}

// Row or column of the lower corner: trunc(u), one less below 0; INT64_MIN when no corner of
// this position can lie inside [0, extent - 1].
int64_t lowerCorner(float u, int64_t extent) {
  // NaN fails this test too, and the range limit makes the cast below well defined. Accepted
  // positions give -2 or more, so INT64_MIN cannot be mistaken for a real corner.
  if (!(u > -2.0f && u < float(extent) + 1.0f)) return INT64_MIN;
  // The cast truncates toward zero, so u = -0.5 gives 0 and needs the extra step down to -1. A
  // whole negative such as -1.0 gives -2, which leaves the lower corner a weight of 0.
  const int64_t t = int64_t(u);
  return u < 0.0f ? t - 1 : t;
}

void bilinearSample(const Frame &f, const float *grid, const float *image, float *out) {
  const int64_t plane = f.W * f.H;
  for (int64_t n = 0; n < f.N; ++n) {
    // The grid stores its y plane first and x second, the reverse of the flow fields used by the
    // warps.
    const float *gy = grid + n * 2 * plane, *gx = gy + plane;
    const float *img = image + n * f.C * plane;
    float *o = out + n * f.C * plane;
    for (int64_t y = 0; y < f.H; ++y)
      for (int64_t x = 0; x < f.W; ++x) {
        const int64_t at = y * f.W + x;
        // Maps -1..1 onto 0..W-1, so the ends fall on the centres of the outer pixels. With W = 5,
        // gx = -1 gives 0, gx = 0 gives 2 and gx = 1 gives 4.
        const float u = ((gx[at] + 1.0f) * float(f.W - 1)) * 0.5f;
        const float v = ((gy[at] + 1.0f) * float(f.H - 1)) * 0.5f;
        const int64_t x0 = lowerCorner(u, f.W), y0 = lowerCorner(v, f.H);
        if (x0 == INT64_MIN || y0 == INT64_MIN) {
          for (int64_t c = 0; c < f.C; ++c) o[c * plane + at] = 0.0f;
          continue;
        }
        // wx and wy belong to the lower corner: u = 2.25 gives x0 = 2 and wx = 0.75, leaving 0.25
        // for column 3.
        const float wx = 1.0f - (u - float(x0)), wy = 1.0f - (v - float(y0));
        const int64_t xs[2] = {x0, x0 + 1}, ys[2] = {y0, y0 + 1};
        const float wxs[2] = {wx, 1.0f - wx}, wys[2] = {wy, 1.0f - wy};
        int64_t offset[4];
        float weight[4];
        int corners = 0;
        // Corners outside the frame are left out and the remaining weights are not rescaled, so
        // samples fade to zero across the border. At u = -0.5 only column 0 counts, with weight
        // 0.5. The warps differ here, since footprint clamps to the edge pixel.
        for (int j = 0; j < 2; ++j)
          for (int i = 0; i < 2; ++i)
            if (xs[i] >= 0 && xs[i] <= f.W - 1 && ys[j] >= 0 && ys[j] <= f.H - 1) {
              offset[corners] = ys[j] * f.W + xs[i];
              weight[corners++] = wxs[i] * wys[j];
            }
        for (int64_t c = 0; c < f.C; ++c) {
          const float *I = img + c * plane;
          float sum = 0.0f;
          for (int k = 0; k < corners; ++k) sum += weight[k] * I[offset[k]];
          o[c * plane + at] = sum;
        }
      }
  }
}

// Looks at the first four extents only, so callers test the number of dimensions separately.
bool sameFrame(const yew_x86_tensor_desc *a, const yew_x86_tensor_desc *b) {
  for (int i = 0; i < 4; ++i)
    if (a->dims[i] != b->dims[i]) return false;
  return true;
}

bool sampledType(int t) { return t == kFloat16 || isReal(t); }

}  // namespace
}  // namespace yew_x86_detect

using namespace yew_x86_detect;

extern "C" {

// Flow and output come without descriptors: flow must hold 2 * W * H * N floats, and out as many
// floats as the image.
int yew_x86_backward_warp_forward(const void *, const yew_x86_tensor_desc *image,
                                  const void *image_data, const void *flow, void *out) {
  if (!image || !image_data || !flow || !out) return kBadArg;
  if (image->data_type != kFloat32) return kUnsupportedType;
  Frame f;
  if (!frameOf(image, &f)) return kBadArg;
  backwardWarp(f, static_cast<const float *>(image_data), static_cast<const float *>(flow),
               static_cast<float *>(out));
  return kOk;
}

// One descriptor stands for both images, so they must share its shape. Each flow holds 2 * W * H *
// N floats, each output W * H * C * N, and the workspace twice that.
int yew_x86_forward_warp_forward(const void *, const yew_x86_tensor_desc *image,
                                 const void *image0, const void *flow0, const void *image1,
                                 const void *flow1, void *out0, void *out1, void *workspace) {
  if (!image || !image0 || !flow0 || !image1 || !flow1 || !out0 || !out1 || !workspace)
    return kBadArg;
  if (image->data_type != kFloat32) return kUnsupportedType;
  Frame f;
  if (!frameOf(image, &f)) return kBadArg;
  forwardWarp(f, static_cast<const float *>(image0), static_cast<const float *>(flow0),
              static_cast<const float *>(image1), static_cast<const float *>(flow1),
              static_cast<float *>(out0), static_cast<float *>(out1),
              static_cast<float *>(workspace));
  return kOk;
}

// The output takes the image's shape. Either result pointer may be null to skip it, and at most
// six extents are written.
int yew_x86_bilinear_sample_output_shape(const yew_x86_tensor_desc *grid,
                                         const yew_x86_tensor_desc *image, int64_t *out_ndims,
                                         int64_t *out_dims) {
  if (!grid || !image) return kBadArg;
  if (out_ndims) *out_ndims = image->ndims;
  if (out_dims)
    for (int64_t i = 0; i < image->ndims && i < 6; ++i) out_dims[i] = image->dims[i];
  return kOk;
}

int yew_x86_bilinear_sample_check(const yew_x86_tensor_desc *grid,
                                  const yew_x86_tensor_desc *image,
                                  const yew_x86_tensor_desc *output) {
  if (!grid || !image || !output) return kBadArg;
  const int t = image->data_type;
  if (!sampledType(t) || grid->data_type != t || output->data_type != t) return kBadArg;
  if (image->ndims != 4 || output->ndims != 4 || !sameFrame(image, output)) return kBadArg;
  // The grid must match the image in width and height because it supplies one position per output
  // pixel.
  if (image->dims[0] != grid->dims[0] || image->dims[1] != grid->dims[1]) return kBadArg;
  return kOk;
}

int yew_x86_bilinear_sample_check_args(const void *ctx, const yew_x86_tensor_desc *grid,
                                       const yew_x86_tensor_desc *image,
                                       const yew_x86_tensor_desc *output) {
  return ctx && grid && image && output ? kOk : kBadArg;
}

int yew_x86_bilinear_sample_forward(const void *, const yew_x86_tensor_desc *grid,
                                    const void *grid_data, const yew_x86_tensor_desc *image,
                                    const void *image_data, const yew_x86_tensor_desc *output,
                                    void *out_data) {
  if (!grid || !grid_data || !image || !image_data || !output || !out_data) return kBadArg;
  // The check function also accepts kFloat16, so tensors that pass it can still end here with
  // kNotApplicable.
  if (image->data_type != kFloat32) return kNotApplicable;
  Frame f;
  if (!frameOf(image, &f) || !usable(grid, 4) || !usable(output, 4)) return kBadArg;
  // The grid is read as two planes per image item and the output written in the image's shape.
  if (grid->data_type != kFloat32 || output->data_type != kFloat32 || grid->dims[0] != f.W ||
      grid->dims[1] != f.H || grid->dims[2] != 2 || grid->dims[3] != f.N ||
      !sameFrame(image, output))
    return kBadArg;
  bilinearSample(f, static_cast<const float *>(grid_data), static_cast<const float *>(image_data),
                 static_cast<float *>(out_data));
  return kOk;
}

/* BilateralSliceApply */

int yew_x86_bilateral_slice_apply_param_create(yew_x86_bilateral_slice_apply_param **out) {
  // The record's fields are touched only after kOk; any other status is handed back unchanged.
  const int status = createRecord(out);
  if (status == kOk) {
    (*out)->coefficient_count = 1;
    (*out)->reserved_i = -1;
    (*out)->reserved_f0 = (*out)->reserved_f1 = -1.0f;
  }
  return status;
}

// Null is reported as kBadArg here, whereas the absa destroy function accepts it.
int yew_x86_bilateral_slice_apply_param_destroy(yew_x86_bilateral_slice_apply_param *p) {
  if (!p) return kBadArg;
  free(p);
  return kOk;
}

int yew_x86_bilateral_slice_apply_param_set(yew_x86_bilateral_slice_apply_param *p,
                                            const yew_x86_tensor_desc *input,
                                            uint64_t coefficient_len, bool has_offset) {
  if (!p || !input) return kBadArg;
  // coefficient_len includes the offset terms, one per input channel, and they are taken off when
  // unused. For 3 channels a length of 12 stays 12 with offsets and becomes 9 without. The
  // subtraction is unsigned, so the length must be at least the channel count.
  p->coefficient_count = has_offset ? coefficient_len : coefficient_len - uint64_t(input->dims[2]);
  p->has_offset = has_offset ? 1 : 0;
  return kOk;
}

// has_offset is not among the arguments and keeps its earlier value, which the check function uses
// to work out the expected coefficient count.
int yew_x86_bilateral_slice_apply_param_set_all(yew_x86_bilateral_slice_apply_param *p,
                                                uint64_t coefficient_count, int32_t reserved_i,
                                                float reserved_f0, float reserved_f1,
                                                uint64_t reserved_u0, uint64_t reserved_u1,
                                                uint64_t reserved_u2) {
  if (!p) return kBadArg;
  p->coefficient_count = coefficient_count;
  p->reserved_i = reserved_i;
  p->reserved_f0 = reserved_f0;
  p->reserved_f1 = reserved_f1;
  p->reserved_u0 = reserved_u0;
  p->reserved_u1 = reserved_u1;
  p->reserved_u2 = reserved_u2;
  return kOk;
}

int yew_x86_bilateral_slice_apply_output_shape(const yew_x86_bilateral_slice_apply_param *p,
                                               const yew_x86_tensor_desc *guide,
                                               const yew_x86_tensor_desc *input,
                                               int64_t *out_ndims, int64_t *out_dims) {
  if (!p || !guide || !input) return kBadArg;
  if (out_ndims) *out_ndims = guide->ndims;
  if (out_dims) {
    // Width, height and item count follow the guide, while the channel count follows the input.
    // out_dims needs room for four entries.
    const int64_t dims[4] = {guide->dims[0], guide->dims[1], input->dims[2], guide->dims[3]};
    memcpy(out_dims, dims, sizeof(dims));
  }
  return kOk;
}

int yew_x86_bilateral_slice_apply_check(const yew_x86_bilateral_slice_apply_param *p,
                                        const yew_x86_tensor_desc *guide,
                                        const yew_x86_tensor_desc *grid,
                                        const yew_x86_tensor_desc *input,
                                        const yew_x86_tensor_desc *output) {
  if (!p || !guide || !grid || !input || !output) return kBadArg;
  const int t = output->data_type;
  if (!sampledType(t) || guide->data_type != t || grid->data_type != t || input->data_type != t)
    return kBadArg;
  if (guide->dims[0] != output->dims[0] || guide->dims[1] != output->dims[1] ||
      input->dims[0] != output->dims[0] || input->dims[1] != output->dims[1] ||
      output->dims[2] != input->dims[2] || output->dims[3] != guide->dims[3])
    return kBadArg;
  if (guide->ndims != 4 || grid->ndims != 4 || input->ndims != 4 || output->ndims != 4)
    return kBadArg;
  const uint64_t k = p->coefficient_count, C = uint64_t(input->dims[2]);
  // Zero is ruled out before it can act as the divisor. The grid's channels must split into whole
  // groups of k, so 96 channels with k = 12 make 8 groups.
  if (k == 0 || uint64_t(grid->dims[2]) % k != 0) return kBadArg;
  // Each output channel takes C coefficients, plus one more with an offset: for C = 3 that is 12
  // with offsets and 9 without.
  if (k != (p->has_offset == 1 ? C * (C + 1) : C * C)) return kBadArg;
  return kOk;
}

int yew_x86_bilateral_slice_apply_coeff_output_shape(const yew_x86_bilateral_slice_apply_param *p,
                                                     const yew_x86_tensor_desc *input,
                                                     int64_t *out_ndims, int64_t *out_dims) {
  if (!p || !input) return kBadArg;
  if (out_ndims) *out_ndims = input->ndims;
  if (out_dims) {
    // Yields the coefficients themselves, so the channel extent is coefficient_count and the
    // input's own channel count plays no part.
    const int64_t dims[4] = {input->dims[0], input->dims[1], int64_t(p->coefficient_count),
                             input->dims[3]};
    memcpy(out_dims, dims, sizeof(dims));
  }
  return kOk;
}

int yew_x86_bilateral_slice_apply_coeff_check(const yew_x86_bilateral_slice_apply_param *p,
                                              const yew_x86_tensor_desc *input,
                                              const yew_x86_tensor_desc *grid,
                                              const yew_x86_tensor_desc *output) {
  if (!p || !input || !grid || !output) return kBadArg;
  const int t = grid->data_type;
  if (!sampledType(t) || input->data_type != t || output->data_type != t) return kBadArg;
  if (output->dims[0] != input->dims[0] || output->dims[1] != input->dims[1] ||
      output->dims[3] != input->dims[3] || uint64_t(output->dims[2]) != p->coefficient_count)
    return kBadArg;
  if (input->ndims != 4 || grid->ndims != 4 || output->ndims != 4) return kBadArg;
  // As in the apply check, the zero test must come first to protect the remainder. The count is
  // not compared with the input's channels here.
  if (p->coefficient_count == 0 || uint64_t(grid->dims[2]) % p->coefficient_count != 0)
    return kBadArg;
  return kOk;
}

/* AdaptiveBilateralSliceApply */

int yew_x86_absa_param_create(yew_x86_absa_param **out) { return createRecord(out); }

int yew_x86_absa_param_destroy(yew_x86_absa_param *p) {
  // free does nothing on null, so destroying a null record succeeds.
  free(p);
  return kOk;
}

int yew_x86_absa_param_set(yew_x86_absa_param *p, int32_t depth_d) {
  if (!p) return kBadArg;
  p->depth_d = depth_d;
  return kOk;
}

int yew_x86_absa_param_get(const yew_x86_absa_param *p, int32_t *depth_d) {
  if (!p || !depth_d) return kBadArg;
  *depth_d = p->depth_d;
  return kOk;
}

// Assigns the whole record at once; dst must already exist, as nothing is allocated here.
int yew_x86_absa_param_copy(const yew_x86_absa_param *src, yew_x86_absa_param *dst) {
  if (!src || !dst) return kBadArg;
  *dst = *src;
  return kOk;
}

int yew_x86_absa_output_shape(const yew_x86_tensor_desc *bottom0,
                              const yew_x86_tensor_desc *bottom4, int64_t *out_ndims,
                              int64_t *out_dims) {
  // Both result pointers are required here, unlike in the other shape functions. bottom0 only has
  // to be non-null, as the shape comes from bottom4 alone.
  if (!bottom0 || !bottom4 || !out_ndims || !out_dims) return kBadArg;
  *out_ndims = 4;
  memcpy(out_dims, bottom4->dims, 4 * sizeof(int64_t));
  return kOk;
}

int yew_x86_absa_check(const yew_x86_tensor_desc *bottom0, const yew_x86_tensor_desc *bottom4,
                       const yew_x86_tensor_desc *output) {
  if (!bottom0 || !bottom4 || !output) return kBadArg;
  // The count of dimensions is tested first because sameFrame reads four extents without looking
  // at it.
  if (bottom4->ndims != 4 || output->ndims != 4 || !sameFrame(bottom4, output)) return kBadArg;
  if (bottom4->data_type != kFloat32 && bottom4->data_type != kFloat16) return kBadArg;
  return kOk;
}

}  // extern "C"
