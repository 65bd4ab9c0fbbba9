// Resampling operators: corner-aligned bilinear interpolation, nearest-neighbour upsampling,
// sub-pixel rearrangement and the reflection-pad shapes.
#include <string.h>

#include <initializer_list>

#include "op_common.h"
#include "yew_x86_pool.h"

using namespace yew_x86::ops;

// These sizes are fixed at build time: a field change that alters the size of one of the three
// records stops the compile. Only the total is tested, so swapping two fields of equal size would
// still pass.
static_assert(sizeof(yew_x86_interp_param) == 56, "interpolation record");
static_assert(sizeof(yew_x86_subpixel_param) == 16, "sub-pixel record");
static_assert(sizeof(yew_x86_reflection_pad_param) == 8, "reflection-pad record");

namespace {

bool oneOf(int t, std::initializer_list<int> types) {
  for (int u : types)
    if (t == u) return true;
  return false;
}

// Dims 0 and 1 are the width and height of one plane, and dims 2 and 3 only count planes. The
// resampling loops therefore treat a tensor as this many independent W * H images laid end to end.
uint64_t planesOf(const yew_x86_pool_desc *d) { return dim(d, 2) * dim(d, 3); }

// Output extent of one axis by the record's type; 0 for an unknown type.
uint64_t interpExtent(const yew_x86_interp_param *p, uint64_t n, uint64_t requested) {
  // Zoom puts zoom - 1 new points into each gap between neighbours, so n = 5 with zoom 2 gives 5 +
  // 4 * 1 = 9. Shrink keeps one point in every shrink steps starting at index 0, so n = 5 with
  // shrink 2 gives 4 / 2 + 1 = 3. The arithmetic is unsigned and divides by shrink, so callers
  // must first rule out n = 0 and shrink = 0.
  switch (p->type) {
    case YEW_X86_INTERP_SIZE: return requested;
    case YEW_X86_INTERP_ZOOM: return n + (n - 1) * (p->zoom - 1);
    case YEW_X86_INTERP_SHRINK: return (n - 1) / p->shrink + 1;
  }
  return 0;
}

// Source position of output index j: x0, its right neighbour and the weight of the right one.
struct Tap {
  int32_t x0, x1;
  float weight;
};

// Splits the source coordinate into a whole index and a fraction. With n = 3 and 5 outputs the
// ratio is 0.5: j = 3 lands at 1.5, giving x0 = 1, x1 = 2 and weight 0.5, while j = 4 lands at
// 2.0, giving x0 = x1 = 2 and weight 0.
Tap tapOf(uint64_t j, float ratio, uint64_t n) {
  const float s = float(j) * ratio;
  int64_t x0 = int64_t(s);
  // Float rounding of j * ratio can overshoot the last sample on large extents. After this clamp
  // x1 equals x0, so whatever the weight is, both taps read the same in-range pixel.
  if (x0 > int64_t(n) - 1) x0 = int64_t(n) - 1;
  const int64_t x1 = x0 < int64_t(n) - 1 ? x0 + 1 : int64_t(n) - 1;
  return {int32_t(x0), int32_t(x1), s - float(x0)};
}

// Dividing by out - 1 instead of out maps the first output to the first input and the last output
// to the last input. A single output would divide by zero, so it gets ratio 0 and samples index 0.
float ratioOf(uint64_t n, uint64_t out) { return out < 2 ? 0.0f : float(n - 1) / float(out - 1); }

// Resamples one source row horizontally using the tables built by interpPlaneF32. The blocks of
// four and the tail loop evaluate the same formula, so a change to one must be made in the other.
void interpRow(const float *src, uint64_t w_out, const float *wx, const int32_t *x0,
               const int32_t *x1, float *dst) {
  uint64_t j = 0;
  for (; j + 4 <= w_out; j += 4)
    for (uint64_t k = j; k < j + 4; ++k) dst[k] = src[x0[k]] + (src[x1[k]] - src[x0[k]]) * wx[k];
  for (; j < w_out; ++j) dst[j] = src[x0[j]] + (src[x1[j]] - src[x0[j]]) * wx[j];
}

// Works in two passes: each needed source row is first stretched to w_out values, then two
// stretched rows are blended for each output row. Stretched rows are kept between output rows, so
// a source row is not resampled again while it stays in use.
void interpPlaneF32(const float *in, uint64_t W, uint64_t H, float *out, uint64_t w_out,
                    uint64_t h_out, float *ws) {
  // The workspace is cut into five arrays of w_out four-byte entries: weights, upper row, lower
  // row, left indices and right indices. That makes the 20 * w_out bytes which the size query
  // reports and the forward call demands.
  float *wx = ws, *upper = ws + w_out, *lower = ws + 2 * w_out;
  int32_t *x0 = reinterpret_cast<int32_t *>(ws + 3 * w_out);
  int32_t *x1 = reinterpret_cast<int32_t *>(ws + 4 * w_out);
  const float rw = ratioOf(W, w_out), rh = ratioOf(H, h_out);
  for (uint64_t j = 0; j < w_out; ++j) {
    const Tap t = tapOf(j, rw, W);
    x0[j] = t.x0;
    x1[j] = t.x1;
    wx[j] = t.weight;
  }
  // Must be neither 0 nor -1. The first output row has source row 0, and with -2 it matches
  // neither prev nor prev + 1, so both buffers are filled before use. Starting at -1 would take
  // the swap branch and blend an unfilled upper row.
  int64_t prev = -2;
  for (uint64_t i = 0; i < h_out; ++i) {
    const Tap t = tapOf(i, rh, H);
    // The last source row has no row below it, so it is paired with itself and the read stays
    // inside the plane.
    const int64_t y1 = t.x0 < int64_t(H) - 1 ? t.x0 + 1 : t.x0;
    // Moving down by one source row means the old lower row is the new upper one, so the pointers
    // are swapped and one row is computed. With H = 3 and h_out = 5 the source rows run 0, 0, 1,
    // 1, 2: repeated rows compute nothing and each step computes one.
    if (t.x0 == prev + 1) {
      float *tmp = upper;
      upper = lower;
      lower = tmp;
      interpRow(in + uint64_t(y1) * W, w_out, wx, x0, x1, lower);
    } else if (t.x0 != prev) {
      // Reached on the first output row and when downscaling skips source rows; neither buffer
      // holds a usable row then, so both are rebuilt.
      interpRow(in + uint64_t(t.x0) * W, w_out, wx, x0, x1, upper);
      interpRow(in + uint64_t(y1) * W, w_out, wx, x0, x1, lower);
    }
    prev = t.x0;
    float *row = out + i * w_out;
    for (uint64_t j = 0; j < w_out; ++j) row[j] = upper[j] + (lower[j] - upper[j]) * t.weight;
  }
}

// Needs no workspace because both taps are worked out as the loops go, the horizontal one again
// for each pixel. Positions and weights are still single precision through tapOf; only the
// blending is done in double.
void interpPlaneF64(const double *in, uint64_t W, uint64_t H, double *out, uint64_t w_out,
                    uint64_t h_out) {
  const float rw = ratioOf(W, w_out), rh = ratioOf(H, h_out);
  for (uint64_t i = 0; i < h_out; ++i) {
    const Tap ty = tapOf(i, rh, H);
    const int64_t y0 = ty.x0, y1 = y0 < int64_t(H) - 1 ? y0 + 1 : y0;
    const double h1 = ty.weight, h0 = 1.0 - h1;
    for (uint64_t j = 0; j < w_out; ++j) {
      const Tap tx = tapOf(j, rw, W);
      const double w1 = tx.weight, w0 = 1.0 - w1;
      const double *r0 = in + uint64_t(y0) * W, *r1 = in + uint64_t(y1) * W;
      // h1 is the weight of the lower row r1 and h0 that of the upper row r0, just as w1 belongs
      // to the right tap x1.
      out[i * w_out + j] =
          h1 * (w0 * r1[tx.x0] + w1 * r1[tx.x1]) + h0 * (w1 * r0[tx.x1] + w0 * r0[tx.x0]);
    }
  }
}

// Width and height may differ freely between the two descriptors, but must be at least 1 because
// ratioOf and tapOf subtract 1 from them. The plane counts must match since planes are paired one
// to one.
bool interpDescsFit(const yew_x86_pool_desc *in, const yew_x86_pool_desc *out) {
  return is4d(in) && is4d(out) && in->dims[0] >= 1 && in->dims[1] >= 1 && out->dims[0] >= 1 &&
         out->dims[1] >= 1 && in->dims[2] == out->dims[2] && in->dims[3] == out->dims[3] &&
         in->data_type == out->data_type;
}

}  // namespace

extern "C" {

int yew_x86_interp_param_create(yew_x86_interp_param **out) { return createRecord(out); }

int yew_x86_interp_param_destroy(yew_x86_interp_param *p) {
  free(p);
  return kOk;
}

// All tests come before the first store, so a rejected call leaves the record as it was. Only the
// value that the chosen type uses must be non-zero; the others are stored unchecked. Padding is
// accepted only as zero.
int yew_x86_interp_param_set(yew_x86_interp_param *p, int type, uint64_t zoom, uint64_t shrink,
                             uint64_t width, uint64_t height, int64_t pad_begin, int64_t pad_end,
                             uint8_t align_corners) {
  if (!p || pad_begin != 0 || pad_end != 0) return kBadArgument;
  if (type == YEW_X86_INTERP_SIZE && (width == 0 || height == 0)) return kBadArgument;
  if (type == YEW_X86_INTERP_ZOOM && zoom == 0) return kBadArgument;
  if (type == YEW_X86_INTERP_SHRINK && shrink == 0) return kBadArgument;
  if (type < YEW_X86_INTERP_SIZE || type > YEW_X86_INTERP_SHRINK) return kBadArgument;
  p->type = type;
  p->zoom = zoom;
  p->shrink = shrink;
  p->width = width;
  p->height = height;
  p->pad_begin = 0;
  p->pad_end = 0;
  p->align_corners = align_corners;
  return kOk;
}

int yew_x86_interp_param_get(const yew_x86_interp_param *p, int *type, uint64_t *zoom,
                             uint64_t *shrink, uint64_t *width, uint64_t *height,
                             int64_t *pad_begin, int64_t *pad_end, uint8_t *align_corners) {
  // Width and height are written directly and so must be given; the remaining outputs go through
  // put.
  if (!p || !width || !height) return kBadArgument;
  put(type, int(p->type));
  put(zoom, p->zoom);
  put(shrink, p->shrink);
  *width = p->width;
  *height = p->height;
  put(pad_begin, p->pad_begin);
  put(pad_end, p->pad_end);
  put(align_corners, p->align_corners);
  return kOk;
}

int yew_x86_interp_param_copy(const yew_x86_interp_param *src, yew_x86_interp_param *dst) {
  return copyRecord(src, dst);
}

int yew_x86_interp_output_shape(const yew_x86_interp_param *p, const yew_x86_pool_desc *in,
                                int64_t *out_ndims, int64_t *out_dims) {
  if (!allGiven(p, in, out_ndims, out_dims)) return kBadArgument;
  if (p->type < YEW_X86_INTERP_SIZE || p->type > YEW_X86_INTERP_SHRINK) return kBadArgument;
  // These repeat the tests of the setter, since a record may arrive without having passed through
  // it. A zero shrink would divide by zero in interpExtent.
  if ((p->type == YEW_X86_INTERP_ZOOM && !p->zoom) || (p->type == YEW_X86_INTERP_SHRINK && !p->shrink))
    return kBadArgument;
  // The pads are signed, and converting their sum to unsigned makes a negative total subtract by
  // wrap-around. For a record filled by the setter the sum is 0.
  const uint64_t w = dim(in, 0) + uint64_t(p->pad_begin + p->pad_end);
  const uint64_t h = dim(in, 1) + uint64_t(p->pad_begin + p->pad_end);
  // interpExtent computes n - 1 in unsigned arithmetic, so an empty axis has to be refused before
  // it is called.
  if (w < 1 || h < 1) return kBadArgument;
  *out_ndims = 4;
  out_dims[0] = int64_t(interpExtent(p, w, p->width));
  out_dims[1] = int64_t(interpExtent(p, h, p->height));
  out_dims[2] = in->dims[2];
  out_dims[3] = in->dims[3];
  return kOk;
}

int yew_x86_interp_check(const yew_x86_pool_desc *in, const yew_x86_pool_desc *out) {
  if (!allGiven(in, out)) return kBadArgument;
  // Accepts more types than the forward call computes: kU8 and kF16 pass here, but forward answers
  // them with kNotApplicable.
  if (!interpDescsFit(in, out) || !oneOf(in->data_type, {kU8, kF16, kF32, kF64}))
    return kBadArgument;
  return kOk;
}

// Only kF32 needs scratch space: five arrays of 4-byte entries, one entry per output column, so an
// output width of 640 asks for 12800 bytes. The size does not depend on height or plane count
// because the planes reuse the same space.
int yew_x86_interp_workspace_size(const void *ctx, const yew_x86_interp_param *p,
                                  const yew_x86_pool_desc *in, const yew_x86_pool_desc *out,
                                  uint64_t *bytes) {
  if (!allGiven(ctx, p, in, out, bytes)) return kBadArgument;
  *bytes = in->data_type == kF32 ? 20 * dim(out, 0) : 0;
  return kOk;
}

// The geometry comes entirely from the two descriptors; p is only tested for null, and neither its
// type nor its sizes are compared with the output. A caller should derive the output descriptor
// from the shape query with the same record.
int yew_x86_interp_forward(const void *ctx, const yew_x86_interp_param *p,
                           const yew_x86_pool_desc *in_desc, const void *in,
                           uint64_t workspace_bytes, void *workspace,
                           const yew_x86_pool_desc *out_desc, void *out) {
  if (!allGiven(p, in_desc, in, out_desc, out)) return kBadArgument;
  if (!interpDescsFit(in_desc, out_desc)) return kBadArgument;
  const uint64_t W = dim(in_desc, 0), H = dim(in_desc, 1);
  const uint64_t w_out = dim(out_desc, 0), h_out = dim(out_desc, 1);
  const uint64_t planes = planesOf(in_desc);
  const int type = in_desc->data_type;
  if (type != kF32 && type != kF64) return kNotApplicable;
  // With equal extents both ratios are 1 and each output falls on its own source pixel with weight
  // 0, so a plain copy gives the result. This precedes the workspace test, so a same-size call
  // needs no workspace.
  if (w_out == W && h_out == H) {
    memcpy(out, in, planes * W * H * size_t(yew_x86_datatype_size(type)));
    return kOk;
  }
  if (type == kF32) {
    if (!workspace || workspace_bytes < 20 * w_out) return kBadArgument;
    // Planes run one after another and each rebuilds the whole workspace, so nothing carries over.
    // Running them in parallel would need a separate workspace for each.
    for (uint64_t pl = 0; pl < planes; ++pl)
      interpPlaneF32(static_cast<const float *>(in) + pl * W * H, W, H,
                     static_cast<float *>(out) + pl * w_out * h_out, w_out, h_out,
                     static_cast<float *>(workspace));
    return kOk;
  }
  for (uint64_t pl = 0; pl < planes; ++pl)
    interpPlaneF64(static_cast<const double *>(in) + pl * W * H, W, H,
                   static_cast<double *>(out) + pl * w_out * h_out, w_out, h_out);
  return kOk;
}

int yew_x86_interp_unsupported(void) { return kBadType; }

/* Nearest-neighbour upsampling */

int yew_x86_nn_upsample_output_shape(const yew_x86_pool_desc *in, int factor, int64_t *out_ndims,
                                     int64_t *out_dims) {
  if (!in || !is4d(in) || !out_dims) return kBadArgument;
  if (factor < 1) return kBadArgument;
  put(out_ndims, int64_t(4));
  out_dims[0] = in->dims[0] * factor;
  out_dims[1] = in->dims[1] * factor;
  out_dims[2] = in->dims[2];
  out_dims[3] = in->dims[3];
  return kOk;
}

int yew_x86_nn_upsample_check(const yew_x86_pool_desc *in, const yew_x86_pool_desc *out) {
  if (!allGiven(in, out)) return kBadArgument;
  // The spatial extents are not compared here because no factor is passed in; the forward call
  // checks them against its own factor.
  if (in->data_type != out->data_type || in->ndims != out->ndims ||
      in->dims[2] != out->dims[2] || in->dims[3] != out->dims[3])
    return kBadArgument;
  return kOk;
}

int yew_x86_nn_upsample_check_args(const void *ctx, const yew_x86_pool_desc *in,
                                   const yew_x86_pool_desc *out) {
  return allGiven(ctx, in, out) ? kOk : kBadArgument;
}

int yew_x86_nn_upsample_check_same_shape(const void *ctx, const yew_x86_pool_desc *a,
                                         const yew_x86_pool_desc *b) {
  if (!allGiven(ctx, a, b)) return kBadArgument;
  if (!same4d(a, b) || !oneOf(a->data_type, {kF16, kF32, kF64})) return kBadArgument;
  return kOk;
}

// Writes each input pixel, scaled by alpha, as a factor by factor block, adding beta times the old
// output. Blocks are clipped to out_h and out_w, and output cells beyond the last block are left
// untouched. There is no return value, so unusable arguments end the call silently.
void yew_x86_nn_upsample_planes(int64_t in_h, int64_t in_w, int64_t planes, int64_t factor,
                                float alpha, const float *in, int64_t out_h, int64_t out_w,
                                float beta, float *out) {
  if (!in || !out || factor < 1 || in_h < 1 || in_w < 1 || planes < 1) return;
  for (int64_t pl = 0; pl < planes; ++pl) {
    const float *x = in + pl * in_h * in_w;
    float *y = out + pl * out_h * out_w;
    for (int64_t h = 0; h < in_h; ++h)
      for (int64_t r = h * factor; r < (h + 1) * factor && r < out_h; ++r) {
        float *row = y + r * out_w;
        for (int64_t w = 0; w < in_w; ++w) {
          const float v = alpha * x[h * in_w + w];
          const int64_t c0 = w * factor;
          // Clips the block at the right edge: with factor 2 and out_w = 5, input column 2 covers
          // output columns 4 to 5 and only column 4 is written.
          const int64_t c1 = c0 + factor < out_w ? c0 + factor : out_w;
          int64_t c = c0;
          // With beta 0 the old output is not read at all. Multiplying it by 0 would not be
          // equivalent, since a NaN or infinity in an unfilled buffer would turn the result into
          // NaN.
          for (; c + 4 <= c1; c += 4)
            for (int64_t k = c; k < c + 4; ++k) row[k] = beta != 0.0f ? v + beta * row[k] : v;
          for (; c < c1; ++c) row[c] = beta != 0.0f ? v + beta * row[c] : v;
        }
      }
  }
}

int yew_x86_nn_upsample_forward(const void *ctx, const float *alpha,
                                const yew_x86_pool_desc *in_desc, const void *in, int32_t factor,
                                const float *beta, const yew_x86_pool_desc *out_desc, void *out) {
  if (!allGiven(alpha, beta, in_desc, in, out_desc, out)) return kBadArgument;
  if (!is4d(in_desc) || !is4d(out_desc) || factor < 1) return kBadArgument;
  // The blocks land at rows and columns up to the input extent times the factor.
  const int64_t H = in_desc->dims[1], W = in_desc->dims[0];
  const int64_t OH = out_desc->dims[1], OW = out_desc->dims[0];
  // The output may be larger than the blocks need but not smaller. In a larger output the surplus
  // rows and columns keep their old contents and are not scaled by beta.
  if (in_desc->dims[2] != out_desc->dims[2] || in_desc->dims[3] != out_desc->dims[3] ||
      OH < H * factor || OW < W * factor)
    return kBadArgument;
  if (in_desc->data_type != kF32 || out_desc->data_type != kF32) return kNotApplicable;
  const int64_t planes = int64_t(planesOf(in_desc));
  // The extents must match as well as the scaling: a wider output has a longer row stride, and a
  // flat copy would put every row after the first in the wrong place.
  if (factor == 1 && *alpha == 1.0f && *beta == 0.0f && OH == H && OW == W) {
    memcpy(out, in, uint64_t(planes * H * W) * sizeof(float));
    return kOk;
  }
  yew_x86_nn_upsample_planes(H, W, planes, factor, *alpha, static_cast<const float *>(in), OH,
                             OW, *beta, static_cast<float *>(out));
  return kOk;
}

/* Sub-pixel */

int yew_x86_subpixel_param_create(yew_x86_subpixel_param **out) { return createRecord(out); }

int yew_x86_subpixel_param_destroy(yew_x86_subpixel_param *p) {
  free(p);
  return kOk;
}

// The method is stored unchecked; the shape query, the check and the forward call each refuse an
// unknown one. A zero factor is refused here because it is later used as a divisor.
int yew_x86_subpixel_param_set(yew_x86_subpixel_param *p, int method, uint64_t factor) {
  if (!p || factor == 0) return kBadArgument;
  p->method = method;
  p->factor = factor;
  return kOk;
}

int yew_x86_subpixel_param_get(const yew_x86_subpixel_param *p, int *method, uint64_t *factor) {
  if (!allGiven(p, method, factor)) return kBadArgument;
  *method = p->method;
  *factor = p->factor;
  return kOk;
}

int yew_x86_subpixel_param_copy(const yew_x86_subpixel_param *src, yew_x86_subpixel_param *dst) {
  return copyRecord(src, dst);
}

int yew_x86_subpixel_output_shape(const yew_x86_subpixel_param *p, const yew_x86_pool_desc *in,
                                  int64_t *out_ndims, int64_t *out_dims) {
  if (!allGiven(p, in, out_ndims, out_dims) || p->factor == 0) return kBadArgument;
  const uint64_t r = p->factor;
  uint64_t d[4] = {dim(in, 0), dim(in, 1), dim(in, 2), dim(in, 3)};
  // UP trades channels for area: width 3, height 2, 8 channels and r = 2 become 6, 4 and 2. DOWN
  // is the reverse trade. The divisions drop any remainder without an error, so 10 channels with r
  // = 2 also give 2; yew_x86_subpixel_check then rejects that pair because 10 is not 2 * 2 * 2.
  if (p->method == YEW_X86_SUBPIXEL_UP) {
    d[0] *= r;
    d[1] *= r;
    d[2] /= r * r;
  } else if (p->method == YEW_X86_SUBPIXEL_DOWN) {
    d[0] /= r;
    d[1] /= r;
    d[2] *= r * r;
  } else {
    return kBadArgument;
  }
  *out_ndims = 4;
  for (int i = 0; i < 4; ++i) out_dims[i] = int64_t(d[i]);
  return kOk;
}

int yew_x86_subpixel_check(const yew_x86_subpixel_param *p, const yew_x86_pool_desc *in,
                           const yew_x86_pool_desc *out) {
  if (!allGiven(p, in, out) || p->factor == 0) return kBadArgument;
  if (!is4d(in) || !is4d(out) || in->dims[0] < 1 || in->dims[1] < 1) return kBadArgument;
  if (in->dims[3] != out->dims[3] || in->data_type != out->data_type ||
      !oneOf(in->data_type, {kU8, kF16, kF32, kF64}))
    return kBadArgument;
  // The relations are tested as products, not quotients, so an extent that r does not divide
  // evenly fails. The forward loops rely on this to stay in bounds.
  const uint64_t r = p->factor;
  const uint64_t iw = dim(in, 0), ih = dim(in, 1), ic = dim(in, 2);
  const uint64_t ow = dim(out, 0), oh = dim(out, 1), oc = dim(out, 2);
  if (p->method == YEW_X86_SUBPIXEL_UP)
    return ic == r * r * oc && ih * r == oh && ow == iw * r ? kOk : kBadArgument;
  if (p->method == YEW_X86_SUBPIXEL_DOWN)
    return oc == r * r * ic && ih == r * oh && iw == r * ow ? kOk : kBadArgument;
  return kBadArgument;
}

int yew_x86_subpixel_check_type(const void *ctx, const yew_x86_subpixel_param *p,
                                const yew_x86_pool_desc *in, const yew_x86_pool_desc *out) {
  // The type is tested first, so a null input or another type yields kNotApplicable even when
  // other pointers are missing.
  if (!in || in->data_type != kF32) return kNotApplicable;
  return allGiven(ctx, p, out) ? kOk : kBadArgument;
}

int yew_x86_subpixel_forward(const void *ctx, const yew_x86_subpixel_param *p,
                             const yew_x86_pool_desc *in_desc, const void *in,
                             const yew_x86_pool_desc *out_desc, void *out) {
  if (!allGiven(in, out)) return kBadArgument;
  // This has to come before the full check, which would report an unknown method as kBadArgument
  // instead of kNotApplicable.
  if (p && in_desc && p->method != YEW_X86_SUBPIXEL_UP && p->method != YEW_X86_SUBPIXEL_DOWN)
    return kNotApplicable;
  // The index maps below read and write by these shapes; a mismatch would leave the tensors.
  if (yew_x86_subpixel_check(p, in_desc, out_desc) != kOk) return kBadArgument;
  if (in_desc->data_type != kF32) return kNotApplicable;
  // Values are only moved, never computed with, so they are copied as raw 32-bit words and every
  // bit pattern, NaNs included, arrives unchanged.
  const uint32_t *x = static_cast<const uint32_t *>(in);
  uint32_t *y = static_cast<uint32_t *>(out);
  const uint64_t r = p->factor, N = dim(in_desc, 3);
  if (p->method == YEW_X86_SUBPIXEL_UP) {
    const uint64_t C = dim(out_desc, 2), OH = dim(out_desc, 1), OW = dim(out_desc, 0);
    const uint64_t IH = dim(in_desc, 1), IW = dim(in_desc, 0), IC = dim(in_desc, 2);
    for (uint64_t n = 0; n < N; ++n)
      for (uint64_t c = 0; c < C; ++c)
        for (uint64_t h = 0; h < OH; ++h)
          for (uint64_t w = 0; w < OW; ++w) {
            // Each output channel owns r * r consecutive input channels, chosen by the position
            // inside the r by r cell, row offset first. With r = 2, the output pixel c = 1, h = 3,
            // w = 4 reads channel 4 + 2 + 0 = 6 at row 1, column 2.
            const uint64_t ci = c * r * r + (h % r) * r + (w % r);
            y[((n * C + c) * OH + h) * OW + w] = x[((n * IC + ci) * IH + h / r) * IW + w / r];
          }
    return kOk;
  }
  const uint64_t IC = dim(in_desc, 2), IH = dim(in_desc, 1), IW = dim(in_desc, 0);
  const uint64_t OC = dim(out_desc, 2), OH = dim(out_desc, 1), OW = dim(out_desc, 0);
  for (uint64_t n = 0; n < N; ++n)
    for (uint64_t f = 0; f < r; ++f)
      for (uint64_t d = 0; d < r; ++d)
        for (uint64_t e = 0; e < IC; ++e) {
          // Here the cell offset (f, d) is the outer index and the input channel e the inner one:
          // r = 2, IC = 3, f = 1, d = 0, e = 2 gives channel 2 * 3 + 2 = 8. UP nests them the
          // other way round, so with r above 1 DOWN followed by UP restores the input only when IC
          // is 1.
          const uint64_t co = (f * r + d) * IC + e;
          for (uint64_t h = 0; h < OH; ++h) {
            uint32_t *dst = y + ((n * OC + co) * OH + h) * OW;
            // Starts at offset (f, d) in the first cell of the row and then steps r columns at a
            // time. Since IW equals r * OW, the last read, (OW - 1) * r + d, stays within the row.
            const uint32_t *src = x + ((n * IC + e) * IH + h * r + f) * IW + d;
            for (uint64_t w = 0; w < OW; ++w) dst[w] = src[w * r];
          }
        }
  return kOk;
}

/* Reflection-pad shapes */

int yew_x86_reflection_pad_param_create(yew_x86_reflection_pad_param **out) {
  return createRecord(out);
}

int yew_x86_reflection_pad_param_destroy(yew_x86_reflection_pad_param *p) {
  return destroyRecord(p);
}

// Any values are stored, negative ones too, because the valid range depends on the input extents;
// yew_x86_reflection_pad_check tests it once they are known.
int yew_x86_reflection_pad_param_set(yew_x86_reflection_pad_param *p, int32_t pad_w,
                                     int32_t pad_h) {
  if (!p) return kBadArgument;
  p->pad_w = pad_w;
  p->pad_h = pad_h;
  return kOk;
}

int yew_x86_reflection_pad_param_get(const yew_x86_reflection_pad_param *p, int32_t *pad_w,
                                     int32_t *pad_h) {
  if (!p) return kBadArgument;
  put(pad_w, p->pad_w);
  put(pad_h, p->pad_h);
  return kOk;
}

int yew_x86_reflection_pad_output_shape(const yew_x86_reflection_pad_param *p,
                                        const int64_t *in_dims, int64_t *out_ndims,
                                        int64_t *out_dims) {
  if (!allGiven(p, in_dims, out_ndims, out_dims)) return kBadArgument;
  *out_ndims = 4;
  // Padding applies to both sides, so width 10 with pad_w 3 gives 16. The pad is widened to 64
  // bits before doubling, which keeps a large 32-bit value from overflowing.
  out_dims[0] = in_dims[0] + 2 * int64_t(p->pad_w);
  out_dims[1] = in_dims[1] + 2 * int64_t(p->pad_h);
  out_dims[2] = in_dims[2];
  out_dims[3] = in_dims[3];
  return kOk;
}

// The pad must be strictly smaller than the extent because the edge pixel itself is not repeated:
// a width of 4 allows at most 3, which gives an output width of 10.
int yew_x86_reflection_pad_check(const yew_x86_reflection_pad_param *p,
                                 const yew_x86_pool_desc *in, const yew_x86_pool_desc *out) {
  if (!allGiven(p, in, out)) return kBadArgument;
  if (in->data_type != out->data_type || !oneOf(in->data_type, {kF16, kF32, kF64}) ||
      in->ndims != out->ndims)
    return kBadArgument;
  // A mirror image needs a source pixel pad steps inside the plane.
  if (p->pad_w < 0 || p->pad_h < 0 || p->pad_w >= in->dims[0] || p->pad_h >= in->dims[1])
    return kBadArgument;
  // Uses the same formula as the shape query, so an output built from that query with the same
  // record and input satisfies it.
  if (out->dims[0] != in->dims[0] + 2 * int64_t(p->pad_w) ||
      out->dims[1] != in->dims[1] + 2 * int64_t(p->pad_h) || in->dims[2] != out->dims[2] ||
      in->dims[3] != out->dims[3])
    return kBadArgument;
  return kOk;
}

int yew_x86_reflection_pad_check_pointers(const void *a, const void *b, const void *c,
                                          const void *d) {
  return allGiven(a, b, c, d) ? kOk : kBadArgument;
}

}  // extern "C"
