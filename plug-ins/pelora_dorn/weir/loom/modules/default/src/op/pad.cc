// pad (0x123): each of the N x C planes (extents 0 and 1) padded in height and width by the
// begin pads of axes 2 and 3; the rest of the output plane follows from its extents. Constant
// fills with `value`, edge repeats the border, reflect mirrors without repeating the edge.
#include <algorithm>
#include <cstdlib>

#include "move_common.h"
#include "movement.h"

op_t *op_pad_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_pad_t>();
}

bool op_pad_config(op_t *op) {
  uint64_t len;
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_pad_t*)op)->mode));
  LOOM_CHECK(op_setting_single_get(op, 2, 10, &((op_pad_t*)op)->value));
  LOOM_CHECK(op_setting_array_get(op, 3, 3, &len, &((op_pad_t*)op)->pads));
  LOOM_CHECK(8 == len);
  return true;
}

void op_pad_destroy(op_t *) {}

void op_pad_free(op_t *op) { std::free(op); }

namespace {

struct pad_plan {
  int64_t planes, h, w, oh, ow, top, left;
};

// Every output position t of an axis of n input elements, t in first..last, mirrors into it:
// |t| <= 2n - 2.
bool reflect_reaches(int64_t first, int64_t last, int64_t n) {
  if (last < first) return true;
  return n >= 1 && std::llabs(first) <= 2 * n - 2 && std::llabs(last) <= 2 * n - 2;
}

}  // namespace

// The reflect bound, where the check texts name this file.
static bool pad_reflect_fits(const pad_plan &p) {
  return reflect_reaches(-p.top, p.oh - 1 - p.top, p.h) &&
         reflect_reaches(-p.left, p.ow - 1 - p.left, p.w);
}

// The planes and extents of the run; false when the output has fewer planes than the input.
static bool pad_shapes(op_t *op, const int32_t *pads, pad_plan *p) {
  if (op->input_size != 1 || op->output_size != 1) return false;
  const shape_t &a = op->input_tensors[0]->shape, &b = op->output_tensors[0].shape;
  if (a.dim_size != 4 || b.dim_size != 4) return false;
  p->planes = int64_t(a.dim[0]) * a.dim[1];
  p->h = a.dim[2], p->w = a.dim[3], p->oh = b.dim[2], p->ow = b.dim[3];
  p->top = pads[2], p->left = pads[3];
  // Negative pads of axes 0 and 1 leave fewer output planes than the forward writes.
  return int64_t(b.dim[0]) * b.dim[1] >= p->planes;
}

bool op_pad_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  const shape_t &shape = op->input_tensors[0]->shape;
  // The forward reads N, C, H, W by position: other layouts are not built.
  LOOM_CHECK_EQ(4, shape.dim_size);
  LOOM_CHECK_EQ(0, shape.batch_axis);
  LOOM_CHECK_EQ(1, shape.channel_axis);
  pad_plan p;
  LOOM_CHECK(pad_shapes(op, ((op_pad_t *)op)->pads, &p));
  const uint32_t mode = ((op_pad_t *)op)->mode;
  if (mode == 2) LOOM_CHECK(pad_reflect_fits(p));
  // Edge copies a border element, which an empty plane does not have.
  if (mode == 3 && p.oh * p.ow > 0) LOOM_CHECK(p.h > 0 && p.w > 0);
  op->forward = op_pad_forward;
  return true;
}

bool op_pad_forward(op_t *op) {
  uint64_t len;
  int32_t *pads;
  LOOM_CHECK(op_setting_array_get(op, 3, 3,&len,&pads));
  LOOM_CHECK(8 == len);
  pad_plan p;
  LOOM_CHECK(pad_shapes(op, pads, &p));
  const op_pad_t *pad = (const op_pad_t *)op;
  if (pad->mode < 1 || pad->mode > 3) return true;
  if (pad->mode == 2) LOOM_CHECK(pad_reflect_fits(p));
  if (pad->mode == 3 && p.oh * p.ow > 0) LOOM_CHECK(p.h > 0 && p.w > 0);
  uint64_t n, n_out;
  LOOM_CHECK(default_count(&op->input_tensors[0]->shape, &n));
  LOOM_CHECK(default_count(&op->output_tensors[0].shape, &n_out));
  if (p.planes == 0 || p.oh * p.ow == 0) return true;
  const float *x = default_floats(op->input_tensors[0], n);
  float *y = default_floats(&op->output_tensors[0], n_out);
  LOOM_CHECK(y && (x || n == 0));
  const int64_t H = p.h, W = p.w;
  for (int64_t c = 0; c < p.planes; ++c) {
    const float *in = x + c * H * W;
    float *out = y + c * p.oh * p.ow;
    for (int64_t k = 0; k < p.oh; ++k) {
      const int64_t i = k - p.top;
      for (int64_t l = 0; l < p.ow; ++l) {
        const int64_t j = l - p.left;
        float v;
        if (pad->mode == 1) {
          v = (i >= 0 && i < H && j >= 0 && j < W) ? in[i * W + j] : pad->value;
        } else if (pad->mode == 3) {
          const int64_t r = std::min(H - 1, std::max<int64_t>(i, 0));
          const int64_t q = std::min(W - 1, std::max<int64_t>(j, 0));
          v = in[r * W + q];
        } else {
          const int64_t r = std::min(std::llabs(i), 2 * H - 2 - std::llabs(i));
          const int64_t q = std::min(std::llabs(j), 2 * W - 2 - std::llabs(j));
          v = in[r * W + q];
        }
        out[k * p.ow + l] = v;
      }
    }
  }
  return true;
}
