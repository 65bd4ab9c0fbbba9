// lpnormalization (0x12b): every vector along one axis divided by its L1 or L2 norm, without an
// epsilon (a zero vector gives non-finite values).
#include <cmath>

#include "pool_norm.h"

op_t *op_lpnormalization_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_lpnormalization_t>();
}

bool op_lpnormalization_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 3, &((op_lpnormalization_t*)op)->p));
  LOOM_CHECK(op_setting_single_get(op, 2, 3, &((op_lpnormalization_t*)op)->axis));
  return true;
}

void op_lpnormalization_destroy(op_t *) {}

void op_lpnormalization_free(op_t *op) { std::free(op); }

namespace {

// The axis counted from the start; false outside the rank.
bool lp_axis(const op_t *op, int32_t *axis) {
  // With rank 4, axis -1 becomes 3, while -5 becomes -1 and is refused. An axis equal to the rank
  // is refused too, since there has to be a real dimension to normalise along.
  const int32_t rank = op->input_tensors[0]->shape.dim_size;
  const int32_t a = ((const op_lpnormalization_t *)op)->axis;
  *axis = a < 0 ? a + rank : a;
  return *axis >= 0 && *axis < rank;
}

// The norm is fixed at compile time by l2, so the choice made once in prepare from p is not tested
// against the record again here.
template <bool l2>
bool lp_run(op_t *op) {
  int32_t axis;
  uint64_t n;
  if (op->input_size != 1 || op->output_size != 1 || !lp_axis(op, &axis) ||
      !default_count(&op->input_tensors[0]->shape, &n))
    return false;
  // An empty input succeeds before any storage is asked for, so a null data pointer cannot fail
  // it.
  if (n == 0) return true;
  const float *x = default_floats(op->input_tensors[0], n);
  float *y = default_floats(&op->output_tensors[0], n);
  if (!x || !y || !default_holds_floats(&op->output_tensors[0], n)) return false;
  const axis_split s = default_split(op->input_tensors[0]->shape, axis);
  for (uint64_t o = 0; o < s.outer; ++o)
    for (uint64_t j = 0; j < s.inner; ++j) {
      // Elements of one vector lie s.inner floats apart. For dims 2, 3, 4 and axis 1, o = 1 and j
      // = 2 start at 12 + 2 = 14 and visit 14, 18 and 22.
      const float *in = x + o * s.length * s.inner + j;
      float *out = y + o * s.length * s.inner + j;
      float norm = 0.0f;
      for (uint64_t k = 0; k < s.length; ++k) {
        const float v = in[k * s.inner];
        if (l2) {
          const float sq = v * v;
          norm = norm + sq;
        } else {
          norm = norm + std::fabs(v);
        }
      }
      if (l2) norm = float(std::sqrt(double(norm)));
      // The division needs a second pass because the norm is complete only after the whole vector
      // is read. The vector 3, 4 gives 0.6, 0.8 under L2 (norm 5) and 3/7, 4/7 under L1 (norm 7).
      for (uint64_t k = 0; k < s.length; ++k) out[k * s.inner] = in[k * s.inner] / norm;
    }
  return true;
}

}  // namespace

bool op_lpnormalization_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_EQ(1, op->output_size);
  int32_t axis;
  LOOM_CHECK(lp_axis(op, &axis));
  const int32_t p = ((op_lpnormalization_t *)op)->p;
  if (p == 1) {
    op->forward = op_lpnormalization_forward_l1;
  } else if (p == 2) {
    op->forward = op_lpnormalization_forward_l2;
  } else {
    // Any p other than 1 or 2 fails prepare, so no forward is set for it.
    LOOM_CHECK(0);
  }
  return true;
}

bool op_lpnormalization_forward_l1(op_t *op) {
  LOOM_CHECK(lp_run<false>(op));
  return true;
}

bool op_lpnormalization_forward_l2(op_t *op) {
  LOOM_CHECK(lp_run<true>(op));
  return true;
}
