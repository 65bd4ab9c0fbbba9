// gridsample (0x12e): bilinear samples of every channel at the (x, y) pairs of a grid
// [N, H_out, W_out, 2] in [-1, 1], image n read at grid image n. Outside the image the corners
// read zeros, or with border padding the nearest edge while keeping the weights of the position.
#include <cmath>

#include "image_sampling.h"
#include "numeric.h"
#include "op_common.h"

op_t *op_gridsample_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_gridsample_t>();
}

bool op_gridsample_config(op_t *op) {
  op_gridsample_t *gridsample_op = (op_gridsample_t *)op;
  LOOM_CHECK(op_setting_single_get(op, 1, 3, &(gridsample_op->mode)));
  LOOM_CHECK(op_setting_single_get(op, 2, 3, &(gridsample_op->padding)));
  LOOM_CHECK(op_setting_single_get(op, 3, 15, &(gridsample_op->align_corners)));
  return true;
}

void op_gridsample_destroy(op_t *) {}

void op_gridsample_free(op_t *op) { std::free(op); }

namespace {

struct grid_sizes {
  uint64_t N, C, H, W, S, in, grid, out;  // S = H_out x W_out positions per image
};

bool sizes(const op_t *op, grid_sizes *z) {
  if (op->input_size != 2 || op->output_size != 1 || !default_nchw(op) || !op->input_tensors[1])
    return false;
  const shape_t &s = op->input_tensors[0]->shape, &g = op->input_tensors[1]->shape;
  if (g.dim_size != 4 || g.dim[0] != s.dim[0] || g.dim[3] != 2) return false;
  z->N = s.dim[0], z->C = s.dim[1], z->H = s.dim[2], z->W = s.dim[3];
  if (!default_output_is(op, {z->N, z->C, g.dim[1], g.dim[2]})) return false;
  return default_product(&z->S, {g.dim[1], g.dim[2]}) &&
         default_product(&z->in, {z->N, z->C, z->H, z->W}) &&
         default_product(&z->grid, {z->N, z->S, 2}) &&
         default_product(&z->out, {z->N, z->C, z->S});
}

// A floor taken in double precision as a reading index: far-off and NaN positions become one
// far outside every image, so that they read zeros or clamp to an edge. The weights keep the
// floor itself (and carry any NaN).
int64_t index_of(double f) {
  if (!(f > -4294967296.0)) return -4294967296;
  return f < 4294967296.0 ? int64_t(f) : 4294967296;
}

int64_t clamp(int64_t v, int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

template <bool border, bool align>
bool gridsample_run(op_t *op) {
  grid_sizes z;
  if (!sizes(op, &z)) return false;
  if (z.out == 0) return true;
  const float *x = default_floats(op->input_tensors[0], z.in);
  const float *grid = default_floats(op->input_tensors[1], z.grid);
  float *y = default_floats(&op->output_tensors[0], z.out);
  if (!x || !grid || !y) return false;
  const int64_t H = int64_t(z.H), W = int64_t(z.W);
  const float fw = float(align ? W - 1 : W), fh = float(align ? H - 1 : H);
  for (uint64_t n = 0; n < z.N; ++n) {
    const float *pairs = grid + n * z.S * 2;
    for (uint64_t c = 0; c < z.C; ++c) {
      const float *plane = x + (n * z.C + c) * z.H * z.W;
      float *out = y + (n * z.C + c) * z.S;
      auto at = [&](int64_t r, int64_t q) -> float {
        if (border) return plane[clamp(r, H - 1) * W + clamp(q, W - 1)];
        return r >= 0 && r < H && q >= 0 && q < W ? plane[r * W + q] : 0.0f;
      };
      for (uint64_t s = 0; s < z.S; ++s) {
        const float gx = pairs[2 * s], gy = pairs[2 * s + 1];
        float ix, iy;
        if (align) {
          ix = (gx + 1) * 0.5f * fw;
          iy = (gy + 1) * 0.5f * fh;
        } else {
          ix = float(double((gx + 1) * 0.5f * fw) - 0.5);
          iy = float(double((gy + 1) * 0.5f * fh) - 0.5);
        }
        const double fx = std::floor(double(ix)), fy = std::floor(double(iy));
        const float x0 = float(fx), x1 = float(fx + 1), y0 = float(fy), y1 = float(fy + 1);
        const float nw = (y1 - iy) * (x1 - ix);
        const float ne = (y1 - iy) * (ix - x0);
        const float sw = (x1 - ix) * (iy - y0);
        const float se = (ix - x0) * (iy - y0);
        const int64_t c0 = index_of(fx), r0 = index_of(fy), c1 = c0 + 1, r1 = r0 + 1;
        // An empty image has nothing to read, and border padding nothing to clamp to.
        if (H == 0 || W == 0) {
          out[s] = 0.0f;
          continue;
        }
        out[s] = ((at(r0, c0) * nw + at(r0, c1) * ne) + at(r1, c0) * sw) + at(r1, c1) * se;
      }
    }
  }
  return true;
}

}  // namespace

bool op_gridsample_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  const op_gridsample_t *g = (const op_gridsample_t *)op;
  if (g->mode != 1) {
    loom_error("unspoorted interpolate mode for gridsample: `%d`, should be `bilinear`\n",
               g->mode);
    return false;
  }
  if (g->padding != 1 && g->padding != 2) {
    loom_error("unspoorted padding method for gridsample: `%d`, should be `zeros` or `border`\n",
               g->padding);
    return false;
  }
  grid_sizes z;
  LOOM_CHECK(sizes(op, &z));
  if (g->padding == 1)
    op->forward = g->align_corners ? op_gridsample_forward_zeros_align : op_gridsample_forward_zeros;
  else
    op->forward =
        g->align_corners ? op_gridsample_forward_border_align : op_gridsample_forward_border;
  return true;
}

bool op_gridsample_forward_zeros(op_t *op) {
  LOOM_CHECK((gridsample_run<false, false>(op)));
  return true;
}

bool op_gridsample_forward_zeros_align(op_t *op) {
  LOOM_CHECK((gridsample_run<false, true>(op)));
  return true;
}

bool op_gridsample_forward_border(op_t *op) {
  LOOM_CHECK((gridsample_run<true, false>(op)));
  return true;
}

bool op_gridsample_forward_border_align(op_t *op) {
  LOOM_CHECK((gridsample_run<true, true>(op)));
  return true;
}
