// interp (0x109): resize of every N x C plane with an optional crop (pad_beg rows and columns
// off the start, pad_end off the end), by nearest neighbour or bilinearly with the corners of
// input and output aligned. Both forms evaluate one bilinear expression; nearest gives it the
// weights 1 and 0, so a non-finite neighbour turns the result into NaN.
#include <cstring>

#include "image_sampling.h"
#include "numeric.h"
#include "op_common.h"

op_t *op_interp_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_interp_t>();
}

bool op_interp_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_interp_t*)op)->height));
  LOOM_CHECK(op_setting_single_get(op, 2, 7, &((op_interp_t*)op)->width));
  LOOM_CHECK(op_setting_single_get(op, 3, 7, &((op_interp_t*)op)->zoom_factor));
  LOOM_CHECK(op_setting_single_get(op, 4, 7, &((op_interp_t*)op)->shrink_factor));
  LOOM_CHECK(op_setting_single_get(op, 5, 7, &((op_interp_t*)op)->pad_beg));
  LOOM_CHECK(op_setting_single_get(op, 6, 7, &((op_interp_t*)op)->pad_end));
  LOOM_CHECK(op_setting_single_get(op, 7, 7, &((op_interp_t*)op)->type));
  return true;
}

void op_interp_destroy(op_t *) {}

void op_interp_free(op_t *op) { std::free(op); }

namespace {

struct interp_sizes {
  uint64_t planes, H, W, H_eff, W_eff, H_out, W_out, in, out;
};

// The window has to keep a row and a column, and the output has to be input 0's planes resized.
bool sizes(const op_t *op, interp_sizes *z) {
  const op_interp_t *p = (const op_interp_t *)op;
  if (op->input_size < 1 || !op->input_tensors[0] || op->output_size != 1) return false;
  const shape_t &s = op->input_tensors[0]->shape, &o = op->output_tensors[0].shape;
  if (s.dim_size != 4 || o.dim_size != 4 || o.dim[0] != s.dim[0] || o.dim[1] != s.dim[1])
    return false;
  z->H = s.dim[2], z->W = s.dim[3], z->H_out = o.dim[2], z->W_out = o.dim[3];
  const uint64_t cut = uint64_t(p->pad_beg) + p->pad_end;
  if (cut >= z->H || cut >= z->W || z->H_out == 0 || z->W_out == 0) return false;
  z->H_eff = z->H - cut;
  z->W_eff = z->W - cut;
  return default_product(&z->planes, {s.dim[0], s.dim[1]}) &&
         default_product(&z->in, {z->planes, z->H, z->W}) &&
         default_product(&z->out, {z->planes, z->H_out, z->W_out});
}

// The source row (or column) of an output position and its weights.
struct tap {
  uint64_t at, step;  // the first source and the distance to the second (0 or 1)
  float low, high;    // weights of the second and of the first source
};

// Truncation of a non-negative position, kept inside the window: at the far end a position can
// round up to the extent once the extents pass float's integers.
tap tap_at(float r, uint64_t extent) {
  tap t;
  const uint64_t i = r > 0 ? uint64_t(r) : 0;
  t.at = i < extent ? i : extent - 1;
  t.step = t.at < extent - 1 ? 1 : 0;
  return t;
}

tap linear_tap(uint64_t i, float ratio, uint64_t extent) {
  const float r = float(i) * ratio;
  tap t = tap_at(r, extent);
  t.low = r - float(t.at);
  t.high = float(1.0 - double(t.low));
  return t;
}

tap nearest_tap(uint64_t i, float ratio, uint64_t extent) {
  const float r = float(i) * ratio;
  tap t = tap_at(r, extent);
  // The weights are the tests r <= at + 1, which hold for every truncated position.
  t.high = r <= float(t.at + 1) ? 1.0f : 0.0f;
  t.low = 0.0f;
  return t;
}

bool interp_run(op_t *op, bool linear) {
  interp_sizes z;
  if (!sizes(op, &z)) return false;
  if (z.out == 0) return true;
  const float *x = default_floats(op->input_tensors[0], z.in);
  float *y = default_floats(&op->output_tensors[0], z.out);
  if (!x || !y) return false;
  const uint64_t beg = ((const op_interp_t *)op)->pad_beg;
  if (z.H_eff == z.H_out && z.W_eff == z.W_out) {
    for (uint64_t p = 0; p < z.planes; ++p)
      for (uint64_t i = 0; i < z.H_out; ++i)
        std::memcpy(y + (p * z.H_out + i) * z.W_out, x + (p * z.H + beg + i) * z.W + beg,
                    z.W_out * sizeof(float));
    return true;
  }
  float ry, rx;
  if (linear) {
    ry = z.H_out > 1 ? float(double(z.H_eff - 1) / double(z.H_out - 1)) : 0.0f;
    rx = z.W_out > 1 ? float(double(z.W_eff - 1) / double(z.W_out - 1)) : 0.0f;
  } else {
    ry = z.H_out > 1 ? float(z.H_eff) / float(z.H_out) : 0.0f;
    rx = z.W_out > 1 ? float(z.W_eff) / float(z.W_out) : 0.0f;
  }
  for (uint64_t p = 0; p < z.planes; ++p) {
    const float *plane = x + (p * z.H + beg) * z.W + beg;
    float *out = y + p * z.H_out * z.W_out;
    for (uint64_t i = 0; i < z.H_out; ++i) {
      const tap ty = linear ? linear_tap(i, ry, z.H_eff) : nearest_tap(i, ry, z.H_eff);
      const float *r0 = plane + ty.at * z.W, *r1 = r0 + ty.step * z.W;
      for (uint64_t j = 0; j < z.W_out; ++j) {
        const tap tx = linear ? linear_tap(j, rx, z.W_eff) : nearest_tap(j, rx, z.W_eff);
        const float a = r0[tx.at], b = r0[tx.at + tx.step];
        const float c = r1[tx.at], d = r1[tx.at + tx.step];
        const float lower = tx.high * c + tx.low * d, upper = tx.low * b + tx.high * a;
        out[i * z.W_out + j] = lower * ty.low + upper * ty.high;
      }
    }
  }
  return true;
}

}  // namespace

bool op_interp_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  const uint32_t type = ((op_interp_t *)op)->type;
  LOOM_CHECK_TEXT(type <= 1, "(0)");
  interp_sizes z;
  LOOM_CHECK(sizes(op, &z));
  op->forward = type == 0 ? op_interp_forward_nearest : op_interp_forward_linear;
  return true;
}

bool op_interp_forward_nearest(op_t *op) {
  LOOM_CHECK(interp_run(op, false));
  return true;
}

bool op_interp_forward_linear(op_t *op) {
  LOOM_CHECK(interp_run(op, true));
  return true;
}
