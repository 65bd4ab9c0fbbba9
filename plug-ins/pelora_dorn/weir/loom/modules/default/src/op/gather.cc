// gather (0x12c): the inner blocks of input 0 at the indices of input 1 along `axis`. The
// indices are floats truncated toward zero; every one is checked before anything is copied, so
// an index outside 0..A-1 fails the forward with nothing read or written.
#include <cstring>

#include "move_common.h"
#include "movement.h"

op_t *op_gather_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_gather_t>();
}

bool op_gather_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 3, &((op_gather_t*)op)->axis));
  return true;
}

void op_gather_destroy(op_t *) {}

void op_gather_free(op_t *op) { std::free(op); }

bool op_gather_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_EQ(2, op->input_size);
  LOOM_CHECK_EQ(1, op->output_size);
  op->forward = op_gather_forward;
  return true;
}

bool op_gather_forward(op_t *op) {
  LOOM_CHECK_EQ(2, op->input_size);
  LOOM_CHECK_EQ(1, op->output_size);
  tensor_t *data = op->input_tensors[0], *out = &op->output_tensors[0];
  int32_t axis = ((op_gather_t *)op)->axis;
  if (axis < 0) axis += data->shape.dim_size;
  LOOM_CHECK_LE(0, axis);
  LOOM_CHECK_LT(axis, data->shape.dim_size);
  uint64_t n, m, n_out;
  LOOM_CHECK(default_count(&data->shape, &n));
  LOOM_CHECK(default_count(&op->input_tensors[1]->shape, &m));
  LOOM_CHECK(default_count(&out->shape, &n_out));
  const uint64_t extent = data->shape.dim[axis];
  const uint64_t inner = move_inner(&data->shape, axis), outer = move_outer(&data->shape, axis);
  LOOM_CHECK_EQ(n_out, outer * m * inner);
  if (n_out == 0) return true;
  const float *x = default_floats(data, n);
  const float *index = default_floats(op->input_tensors[1], m);
  float *y = default_floats(out, n_out);
  LOOM_CHECK(x && index && y);
  // Truncation toward zero lands in 0..A-1 exactly for values in (-1, A); NaN is outside.
  for (uint64_t j = 0; j < m; ++j) {
    const float v = index[j];
    LOOM_CHECK(v > -1.0f && double(v) < double(extent));
  }
  for (uint64_t o = 0; o < outer; ++o)
    for (uint64_t j = 0; j < m; ++j) {
      const uint64_t k = uint64_t(int64_t(index[j]));
      std::memcpy(y, x + (o * extent + k) * inner, inner * sizeof(float));
      y += inner;
    }
  return true;
}
