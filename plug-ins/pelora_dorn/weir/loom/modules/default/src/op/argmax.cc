// argmax (0x12d): the position of the largest value along one axis, stored as a float; ties give
// the first position, or the last with select_last_index. A column in which no value passes the
// comparison (only -infinity or NaN) reports the first position, or the last.
#include <cfloat>

#include "reduce.h"

op_t *op_argmax_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_argmax_t>();
}

bool op_argmax_config(op_t *op) {
  op_argmax_t *argmax_op = (op_argmax_t *)op;
  LOOM_CHECK(op_setting_single_get(op, 1, 3, &(argmax_op->axis)));
  LOOM_CHECK(op_setting_single_get(op, 2, 3, &(argmax_op->keepdims)));
  LOOM_CHECK(op_setting_single_get(op, 3, 3, &(argmax_op->select_last_index)));
  return true;
}

void op_argmax_destroy(op_t *op) {
  op_argmax_t *a = (op_argmax_t *)op;
  mem_drop(a->max_buffer);
  a->max_buffer = nullptr;
}

void op_argmax_free(op_t *op) { std::free(op); }

namespace {

// The axis, its extent d and the count s after it; false for an axis outside the rank.
bool argmax_axis(const op_t *op, int32_t *axis, uint64_t *d, uint64_t *s) {
  const shape_t &shape = op->input_tensors[0]->shape;
  const int32_t a = ((const op_argmax_t *)op)->axis;
  *axis = a < 0 ? a + shape.dim_size : a;
  if (*axis < 0 || *axis >= shape.dim_size) return false;
  *d = shape.dim[*axis];
  *s = 1;
  for (int32_t k = *axis + 1; k < shape.dim_size; ++k) *s *= shape.dim[k];
  return true;
}

template <bool last>
bool argmax_run(op_t *op) {
  op_argmax_t *am = (op_argmax_t *)op;
  if (op->input_size != 1 || op->output_size != 1) return false;
  int32_t axis;
  uint64_t d, s, n, m;
  if (!argmax_axis(op, &axis, &d, &s) || !default_count(&op->input_tensors[0]->shape, &n) ||
      !default_count(&op->output_tensors[0].shape, &m))
    return false;
  if (n == 0) return true;
  const uint64_t blocks = n / (d * s);
  if (m < blocks * s || !am->max_buffer || am->max_buffer->tp->size(am->max_buffer) < s * 4)
    return false;
  const float *x = default_floats(op->input_tensors[0], n);
  float *y = default_floats(&op->output_tensors[0], m);
  float *best = (float *)mem_host_data(am->max_buffer);
  if (!x || !y || !best) return false;
  const float none = last ? float(d - 1) : 0.0f;
  for (uint64_t o = 0; o < blocks; ++o) {
    float *out = y + o * s;
    for (uint64_t j = 0; j < s; ++j) {
      best[j] = -FLT_MAX;
      out[j] = none;
    }
    for (uint64_t i = 0; i < d; ++i) {
      const float *row = x + (o * d + i) * s;
      for (uint64_t j = 0; j < s; ++j)
        if (last ? best[j] <= row[j] : best[j] < row[j]) {
          best[j] = row[j];
          out[j] = float(i);
        }
    }
  }
  return true;
}

}  // namespace

bool op_argmax_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_EQ(1, op->output_size);
  op_argmax_t *am = (op_argmax_t *)op;
  int32_t axis;
  uint64_t d, s;
  LOOM_CHECK(argmax_axis(op, &axis, &d, &s));
  LOOM_CHECK(default_float_scratch(&am->max_buffer, s));
  op->forward = am->select_last_index ? op_argmax_forward_last : op_argmax_forward_first;
  return true;
}

bool op_argmax_forward_first(op_t *op) {
  LOOM_CHECK(argmax_run<false>(op));
  return true;
}

bool op_argmax_forward_last(op_t *op) {
  LOOM_CHECK(argmax_run<true>(op));
  return true;
}
