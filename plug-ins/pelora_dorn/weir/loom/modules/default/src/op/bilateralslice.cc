// bilateralslice (0x11b): per-pixel affine colour transforms sliced out of a bilateral grid.
// Phase 1 interpolates `coe` coefficient planes trilinearly from the grid (input 1, coe x D
// channels of gh x gw cells) at the pixel's position and its guide value (input 2); phase 2
// applies them to every image of input 0: output channel o is the sum over input channels c of
// coefficient c·C + o times the pixel, plus coefficient C·C + o with `offset`. The planes a
// forward reads are checked against `coe` at prepare.
#include <cmath>

#include "image_sampling.h"
#include "numeric.h"
#include "op_common.h"

op_t *op_bilateralslice_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_bilateralslice_t>();
}

bool op_bilateralslice_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_bilateralslice_t*)op)->coe));
  LOOM_CHECK(op_setting_single_get(op, 2, 15, &((op_bilateralslice_t*)op)->offset));
  return true;
}

void op_bilateralslice_destroy(op_t *op) {
  op_bilateralslice_t *b = (op_bilateralslice_t *)op;
  mem_drop(b->coeff_buffer);
  b->coeff_buffer = nullptr;
}

void op_bilateralslice_free(op_t *op) { std::free(op); }

namespace {

struct slice_sizes {
  uint64_t N, C, HW, D, gh, gw, image, all, grid, coeffs;
  int64_t H, W;
};

// The coefficient planes phase 2 reads: C x C multipliers, then C offsets.
uint64_t planes_read(uint64_t C, bool offset) { return C * C + (offset ? C : 0); }

bool sizes(const op_t *op, slice_sizes *z) {
  const op_bilateralslice_t *b = (const op_bilateralslice_t *)op;
  if (op->input_size != 3 || op->output_size != 1 || !default_nchw(op) || !op->input_tensors[1] ||
      !op->input_tensors[2] || b->coe == 0)
    return false;
  const shape_t &s = op->input_tensors[0]->shape, &g = op->input_tensors[1]->shape;
  if (g.dim_size != 4 || !default_output_is(op, {s.dim[0], s.dim[1], s.dim[2], s.dim[3]}))
    return false;
  z->N = s.dim[0], z->C = s.dim[1], z->H = s.dim[2], z->W = s.dim[3];
  z->D = g.dim[1] / b->coe, z->gh = g.dim[2], z->gw = g.dim[3];
  return default_product(&z->HW, {s.dim[2], s.dim[3]}) &&
         default_product(&z->image, {z->C, z->HW}) && default_product(&z->all, {z->N, z->image}) &&
         default_product(&z->coeffs, {b->coe, z->HW}) &&
         default_product(&z->grid, {b->coe, z->D, z->gh, z->gw});
}

// The cells i and i + 1 clamped into 0..n-1, from a floor that may lie anywhere (or be NaN).
void cells(float f, uint64_t n, uint64_t *c0, uint64_t *c1) {
  const float hi = float(n - 1);
  *c0 = f > 0 ? (f < hi ? uint64_t(f) : n - 1) : 0;
  *c1 = f + 1 > 0 ? (f + 1 < hi ? uint64_t(f + 1) : n - 1) : 0;
}

float max0(double v) { return float(v > 0 ? v : 0.0); }

// Phase 1 over the first grid image and the first guide plane.
void slice_coefficients(const op_bilateralslice_t *b, const slice_sizes &z, const float *grid,
                        const float *guide, float *coeff) {
  const float ry = float(z.gh) / float(z.H), rx = float(z.gw) / float(z.W), depth = float(z.D);
  const uint64_t cell = z.gh * z.gw;
  for (uint64_t i = 0; i < b->coe; ++i) {
    const float *g = grid + i * z.D * cell;
    float *plane = coeff + i * z.HW;
    for (int64_t y = 0; y < z.H; ++y) {
      const float gy = (float(y) + 0.5f) * ry, fy = std::floor(gy - 0.5f);
      uint64_t y0, y1;
      cells(fy, z.gh, &y0, &y1);
      const float wy = max0(1.0 - std::fabs(double(fy) + 0.5 - double(gy)));
      for (int64_t x = 0; x < z.W; ++x) {
        const float gx = (float(x) + 0.5f) * rx, fx = std::floor(gx - 0.5f);
        const float gz = depth * guide[y * z.W + x], fz = std::floor(gz - 0.5f);
        uint64_t x0, x1, z0, z1;
        cells(fx, z.gw, &x0, &x1);
        cells(fz, z.D, &z0, &z1);
        const float wx = max0(1.0 - std::fabs(double(fx) + 0.5 - double(gx)));
        const float t = float(z0) + 0.5f - gz, t2 = t * t;
        const float wz = max0(1.0 - std::sqrt(double(t2) + 1e-8));
        const float ax[2] = {wx, 1.0f - wx}, ay[2] = {wy, 1.0f - wy}, az[2] = {wz, 1.0f - wz};
        const uint64_t cx[2] = {x0, x1}, cy[2] = {y0, y1}, cz[2] = {z0, z1};
        float v = 0.0f;
        for (int a = 0; a < 2; ++a)
          for (int e = 0; e < 2; ++e)
            for (int k = 0; k < 2; ++k) {
              const float value = g[(cz[k] * z.gh + cy[e]) * z.gw + cx[a]];
              v = v + ((ax[a] * value) * ay[e]) * az[k];
            }
        plane[y * z.W + x] = v;
      }
    }
  }
}

}  // namespace

bool op_bilateralslice_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  op_bilateralslice_t *b = (op_bilateralslice_t *)op;
  slice_sizes z;
  LOOM_CHECK(sizes(op, &z));
  // Every coefficient plane phase 2 names has to be one phase 1 fills.
  LOOM_CHECK_LE(planes_read(z.C, b->offset), b->coe);
  // Cells are clamped into the grid, which therefore needs one along each axis.
  LOOM_CHECK_LE(1, z.D);
  LOOM_CHECK(z.gh >= 1 && z.gw >= 1);
  LOOM_CHECK(default_holds_floats(op->input_tensors[1], z.grid));
  LOOM_CHECK(default_holds_floats(op->input_tensors[2], z.HW));
  LOOM_CHECK(default_scratch(&b->coeff_buffer, z.coeffs * sizeof(float)));
  op->forward = op_bilateralslice_forward;
  return true;
}

bool op_bilateralslice_forward(op_t *op) {
  const op_bilateralslice_t *b = (const op_bilateralslice_t *)op;
  slice_sizes z;
  LOOM_CHECK(sizes(op, &z));
  LOOM_CHECK_LE(planes_read(z.C, b->offset), b->coe);
  if (z.all == 0) return true;
  LOOM_CHECK_LE(1, z.D);
  LOOM_CHECK(z.gh >= 1 && z.gw >= 1);
  const float *image = default_floats(op->input_tensors[0], z.all);
  const float *grid = default_floats(op->input_tensors[1], z.grid);
  const float *guide = default_floats(op->input_tensors[2], z.HW);
  float *y = default_floats(&op->output_tensors[0], z.all);
  mem_t *m = b->coeff_buffer;
  float *coeff = m && m->tp->size(m) / sizeof(float) >= z.coeffs ? default_scratch_floats(m)
                                                                  : nullptr;
  LOOM_CHECK(image && grid && guide && y && coeff);
  slice_coefficients(b, z, grid, guide, coeff);
  const uint64_t C = z.C;
  for (uint64_t n = 0; n < z.N; ++n) {
    const float *in = image + n * z.image;
    float *out = y + n * z.image;
    for (uint64_t p = 0; p < z.HW; ++p)
      for (uint64_t o = 0; o < C; ++o) {
        float v = b->offset ? coeff[(C * C + o) * z.HW + p] : 0.0f;
        for (uint64_t c = 0; c < C; ++c) v = coeff[(c * C + o) * z.HW + p] * in[c * z.HW + p] + v;
        out[o * z.HW + p] = v;
      }
  }
  return true;
}
