// softmax (0x10b): exp(x - m) / sum along one axis, m the largest value of the row. The running
// maximum starts at the row's first value, so rows far below zero keep their precision and a row
// of equal values gives 1/L each; a NaN never becomes the maximum.
#include <cmath>

#include "pool_norm.h"
#include "rounded_libm.h"

op_t *op_softmax_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_softmax_t>();
}

bool op_softmax_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_softmax_t*)op)->axis));
  return true;
}

void op_softmax_destroy(op_t *) {}

void op_softmax_free(op_t *op) { std::free(op); }

bool op_softmax_prepare(op_t *op) {
  LOOM_CHECK_LE(1, op->input_size);
  const uint32_t axis = ((op_softmax_t *)op)->axis;
  LOOM_CHECK_TEXT(((size_t)op->input_tensors[0]->shape.dim_size) > (axis),
                  "(((size_t)op->input_tensors[0]->shape.dim_size) > (axis))");
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_EQ(1, op->output_size);
  op->forward = op_softmax_forward;
  return true;
}

bool op_softmax_forward(op_t *op) {
  LOOM_CHECK_EQ(1, op->input_size);
  LOOM_CHECK_EQ(1, op->output_size);
  const shape_t &shape = op->input_tensors[0]->shape;
  const uint32_t axis = ((op_softmax_t *)op)->axis;
  LOOM_CHECK_LT(axis, uint32_t(shape.dim_size));
  uint64_t n, m;
  LOOM_CHECK(default_count(&shape, &n));
  LOOM_CHECK(default_count(&op->output_tensors[0].shape, &m));
  LOOM_CHECK_LE(n, m);
  if (n == 0) return true;
  const float *x = default_floats(op->input_tensors[0], n);
  float *y = default_floats(&op->output_tensors[0], n);
  LOOM_CHECK(x && y);
  const axis_split s = default_split(shape, int32_t(axis));
  for (uint64_t o = 0; o < s.outer; ++o)
    for (uint64_t j = 0; j < s.inner; ++j) {
      const float *in = x + o * s.length * s.inner + j;
      float *out = y + o * s.length * s.inner + j;
      float mx = in[0];
      for (uint64_t k = 1; k < s.length; ++k)
        if (in[k * s.inner] > mx) mx = in[k * s.inner];
      float sum = 0.0f;
      if (s.inner == 1) {
        // A row of its own: the differences first, then their exponentials at once.
        for (uint64_t k = 0; k < s.length; ++k) out[k] = in[k] - mx;
        rounded_exp_array(out, out, s.length);
        for (uint64_t k = 0; k < s.length; ++k) sum = sum + out[k];
      } else {
        for (uint64_t k = 0; k < s.length; ++k) {
          const float d = in[k * s.inner] - mx;
          const float e = float(std::exp(double(d)));
          out[k * s.inner] = e;
          sum = sum + e;
        }
      }
      for (uint64_t k = 0; k < s.length; ++k) out[k * s.inner] = out[k * s.inner] / sum;
    }
  return true;
}
