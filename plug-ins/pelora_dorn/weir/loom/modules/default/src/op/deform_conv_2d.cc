// deform_conv_2d (0x11c): columns sampled bilinearly at the kernel taps moved by the offsets,
// then per group the eight-lane dot products of gemm_tn_dot. The weights are read as conv_2d
// reads them ([num_output][C / group][kernel_h][kernel_w], rows of K), so zero offsets give
// conv_2d's result; only the columns are transposed.
#include <cmath>
#include <algorithm>
#include <cstring>

#include "conv_ops.h"
#include "numeric.h"
#include "op_common.h"

op_t *op_deform_conv_2d_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_deform_conv_2d_t>();
}

bool op_deform_conv_2d_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_deform_conv_2d_t*)op)->num_output));
  LOOM_CHECK(op_setting_single_get(op, 4, 7, &((op_deform_conv_2d_t*)op)->kernel_h));
  LOOM_CHECK(op_setting_single_get(op, 5, 7, &((op_deform_conv_2d_t*)op)->kernel_w));
  LOOM_CHECK(op_setting_single_get(op, 2, 7, &((op_deform_conv_2d_t*)op)->pad_h));
  LOOM_CHECK(op_setting_single_get(op, 3, 7, &((op_deform_conv_2d_t*)op)->pad_w));
  LOOM_CHECK(op_setting_single_get(op, 6, 7, &((op_deform_conv_2d_t*)op)->stride_h));
  LOOM_CHECK(op_setting_single_get(op, 7, 7, &((op_deform_conv_2d_t*)op)->stride_w));
  LOOM_CHECK(op_setting_single_get(op, 8, 7, &((op_deform_conv_2d_t*)op)->group));
  LOOM_CHECK(op_setting_single_get(op, 10, 7, &((op_deform_conv_2d_t*)op)->deform_group));
  LOOM_CHECK(op_setting_single_get(op, 11, 7, &((op_deform_conv_2d_t*)op)->hole_h));
  LOOM_CHECK(op_setting_single_get(op, 12, 7, &((op_deform_conv_2d_t*)op)->hole_w));
  return true;
}

void op_deform_conv_2d_destroy(op_t *op) {
  op_deform_conv_2d_t *d = (op_deform_conv_2d_t *)op;
  mem_drop(d->col_buffer);
  mem_drop(d->gemm_a_buffer);
  mem_drop(d->gemm_b_buffer);
  d->col_buffer = d->gemm_a_buffer = d->gemm_b_buffer = nullptr;
}

void op_deform_conv_2d_free(op_t *op) { std::free(op); }

namespace {

struct deform_sizes {
  uint64_t N, C, H, W, Ho, Wo, S, Cg, Og, K, taps, weights, offsets, out;
};

bool sizes(const op_t *op, deform_sizes *z) {
  const op_deform_conv_2d_t *d = (const op_deform_conv_2d_t *)op;
  if (!default_nchw(op) || op->input_size != 3 || d->group == 0 || d->deform_group == 0)
    return false;
  const shape_t &s = op->input_tensors[0]->shape;
  z->N = s.dim[0], z->C = s.dim[1], z->H = s.dim[2], z->W = s.dim[3];
  if (z->C % d->group || d->num_output % d->group || z->C % d->deform_group) return false;
  z->Cg = z->C / d->group;
  z->Og = d->num_output / d->group;
  if (!window_extent(z->H, d->pad_h, d->kernel_h, d->stride_h, d->hole_h, &z->Ho) ||
      !window_extent(z->W, d->pad_w, d->kernel_w, d->stride_w, d->hole_w, &z->Wo) ||
      !default_output_is(op, {z->N, d->num_output, z->Ho, z->Wo}))
    return false;
  // The offsets: one image is 2 kernel_h kernel_w C planes of Ho x Wo.
  const shape_t &o = op->input_tensors[1]->shape;
  uint64_t cols, planes;
  if (o.dim_size != 4 || o.dim[0] != z->N || o.dim[2] != z->Ho || o.dim[3] != z->Wo ||
      !default_product(&z->taps, {d->kernel_h, d->kernel_w}) ||
      !default_product(&planes, {2, z->taps, z->C}) || o.dim[1] != planes)
    return false;
  return default_product(&z->S, {z->Ho, z->Wo}) && default_product(&z->K, {z->Cg, z->taps}) &&
         default_product(&z->weights, {d->num_output, z->K}) &&
         default_product(&z->offsets, {z->N, planes, z->S}) &&
         default_product(&z->out, {z->N, d->num_output, z->S}) &&
         default_product(&cols, {planes, z->S});
}

// The bilinear sample of a plane (row stride W) at local (y, x) from the anchor (iy0, ix0),
// h_lim x w_lim being what lies below and right of the anchor. Rows and columns are kept inside
// the plane, which the caller's bounds test already ensures for every sample it asks for.
float deform_im2col_bilinear(const float *plane, int64_t iy0, int64_t ix0, int64_t W,
                             int64_t h_lim, int64_t w_lim, float y, float x) {
  int64_t y0 = int64_t(std::floor(y)), x0 = int64_t(std::floor(x)), y1, x1;
  if (y0 >= h_lim - 1) {
    y0 = y1 = h_lim - 1;
    y = float(y0);
  } else {
    y1 = y0 + 1;
  }
  if (x0 >= w_lim - 1) {
    x0 = x1 = w_lim - 1;
    x = float(x0);
  } else {
    x1 = x0 + 1;
  }
  const float ly = y - y0, lx = x - x0, hy = 1.0f - ly, hx = 1.0f - lx;
  const int64_t H = iy0 + h_lim;
  auto row = [&](int64_t r) { return std::min(std::max(iy0 + r, int64_t(0)), H - 1) * W; };
  auto column = [&](int64_t c) { return std::min(std::max(ix0 + c, int64_t(0)), W - 1); };
  const float v00 = (hx * hy) * plane[row(y0) + column(x0)];
  const float v01 = (hy * lx) * plane[row(y0) + column(x1)];
  const float v10 = (hx * ly) * plane[row(y1) + column(x0)];
  const float v11 = (lx * ly) * plane[row(y1) + column(x1)];
  return ((v00 + v01) + v10) + v11;
}

// Channel-major columns of one image: row (c kernel_h + ky) kernel_w + kx, column oy Wo + ox.
void deform_im2col(const op_deform_conv_2d_t *d, const deform_sizes &z, const float *x,
                   const float *offset, float *col) {
  const uint64_t Cd = z.C / d->deform_group;
  const int64_t H = int64_t(z.H), W = int64_t(z.W);
  for (uint64_t c = 0; c < z.C; ++c) {
    const float *plane = x + c * z.H * z.W;
    const float *off = offset + (c / Cd) * 2 * z.taps * z.S;
    for (uint64_t oy = 0; oy < z.Ho; ++oy)
      for (uint64_t ox = 0; ox < z.Wo; ++ox) {
        const int64_t iy0 = int64_t(oy * d->stride_h) - d->pad_h;
        const int64_t ix0 = int64_t(ox * d->stride_w) - d->pad_w;
        const uint64_t pos = oy * z.Wo + ox;
        for (uint64_t ky = 0; ky < d->kernel_h; ++ky)
          for (uint64_t kx = 0; kx < d->kernel_w; ++kx) {
            const uint64_t j = ky * d->kernel_w + kx;
            const float off_h = off[2 * j * z.S + pos], off_w = off[(2 * j + 1) * z.S + pos];
            const float h = float(iy0 + int64_t(ky * d->hole_h)) + off_h;
            const float w = float(ix0 + int64_t(kx * d->hole_w)) + off_w;
            float v = 0.0f;
            // NaN offsets fail these tests and read nothing.
            if (h >= 0 && w >= 0 && h < float(H) && w < float(W)) {
              const float ly = float(int64_t(ky * d->hole_h)) + off_h;
              const float lx = float(int64_t(kx * d->hole_w)) + off_w;
              v = deform_im2col_bilinear(plane, iy0, ix0, W, H - iy0, W - ix0, ly, lx);
            }
            col[((c * d->kernel_h + ky) * d->kernel_w + kx) * z.S + pos] = v;
          }
      }
  }
}

}  // namespace

bool op_deform_conv_2d_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  op_deform_conv_2d_t *d = (op_deform_conv_2d_t *)op;
  LOOM_CHECK_EQ(1, op->output_size);
  LOOM_CHECK(default_nchw(op));
  deform_sizes z;
  LOOM_CHECK(sizes(op, &z));
  LOOM_CHECK(default_holds_floats(op->input_tensors[1], z.offsets));
  LOOM_CHECK(default_holds_floats(op->input_tensors[2], z.weights));
  const uint64_t image = z.offsets / (z.N ? z.N : 1);
  LOOM_CHECK(default_scratch(&d->gemm_a_buffer, z.Og * z.K * sizeof(float)));
  LOOM_CHECK(default_scratch(&d->gemm_b_buffer, image * sizeof(float)));
  LOOM_CHECK(default_scratch(&d->col_buffer, image * sizeof(float)));
  op->forward = op_deform_conv_2d_forward;
  return true;
}

bool op_deform_conv_2d_forward(op_t *op) {
  const op_deform_conv_2d_t *d = (const op_deform_conv_2d_t *)op;
  deform_sizes z;
  LOOM_CHECK(op->output_size == 1 && sizes(op, &z));
  const float *x = default_floats(op->input_tensors[0], z.N * z.C * z.H * z.W);
  const float *offset = default_floats(op->input_tensors[1], z.offsets);
  const float *w = default_floats(op->input_tensors[2], z.weights);
  float *y = default_floats(&op->output_tensors[0], z.out);
  float *col = default_scratch_floats(d->col_buffer);
  float *col_t = default_scratch_floats(d->gemm_b_buffer);
  LOOM_CHECK(x && offset && w && y && col && col_t);
  const uint64_t offset_image = 2 * z.taps * z.C * z.S;
  for (uint64_t n = 0; n < z.N; ++n) {
    deform_im2col(d, z, x + n * z.C * z.H * z.W, offset + n * offset_image, col);
    for (uint64_t g = 0; g < d->group; ++g) {
      // The group's column rows (K x S) as S rows of K, then rows by rows.
      transpose_into(col + g * z.K * z.S, d->gemm_b_buffer, z.K, z.S);
      gemm_rows_dot(z.Og, z.S, z.K, w + g * z.Og * z.K, col_t,
                    y + (n * d->num_output + g * z.Og) * z.S);
    }
  }
  return true;
}
