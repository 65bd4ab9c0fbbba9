// concat (0x106): the inputs joined along `axis` in order, one block copy per input and outer
// index.
#include <cstring>

#include "move_common.h"
#include "movement.h"

op_t *op_concat_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_concat_t>();
}

bool op_concat_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_concat_t*)op)->axis));
  return true;
}

void op_concat_destroy(op_t *) {}

void op_concat_free(op_t *op) { std::free(op); }

bool op_concat_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_EQ(1, op->output_size);
  op->forward = op_concat_forward;
  return true;
}

bool op_concat_forward(op_t *op) {
  const int32_t axis = int32_t(((op_concat_t *)op)->axis);
  LOOM_CHECK_EQ(1, op->output_size);
  // Prepare does not test the number of inputs, so a single input is refused only here.
  LOOM_CHECK_LE(2, op->input_size);
  tensor_t *out = &op->output_tensors[0];
  const shape_t &shape = op->input_tensors[0]->shape;
  LOOM_CHECK_LT(axis, shape.dim_size);
  // The blocks are cut by the shapes as they are now: every input has to fit the output.
  uint64_t joined = 0;
  for (uint64_t i = 0; i < op->input_size; ++i) {
    LOOM_CHECK(move_same_but(&op->input_tensors[i]->shape, &out->shape, axis));
    joined += op->input_tensors[i]->shape.dim[axis];
  }
  const uint64_t extent = out->shape.dim[axis];
  // The blocks of one outer index then fill exactly extent * inner floats of the output, with no
  // gap and no overrun.
  LOOM_CHECK_EQ(extent, joined);
  uint64_t n;
  LOOM_CHECK(default_count(&out->shape, &n));
  // An empty output is done before any storage is asked for.
  if (n == 0) return true;
  float *y = default_floats(out, n);
  LOOM_CHECK_NOTNULL(y);
  // Joining {2, 3, 4} and {2, 5, 4} on axis 1 gives extent 8, inner 4 and outer 2, with blocks of
  // 12 and 20 floats. The second input's block for outer index 1 lands at 1 * 8 * 4 + 12 = 44 and
  // ends at 64, the output's size.
  const uint64_t inner = move_inner(&shape, axis), outer = move_outer(&shape, axis);
  uint64_t offset = 0;
  for (uint64_t i = 0; i < op->input_size; ++i) {
    const uint64_t d = op->input_tensors[i]->shape.dim[axis], block = d * inner;
    // An input with nothing along the axis adds nothing to offset, and its data is not looked up.
    if (block != 0) {
      const float *x = default_floats(op->input_tensors[i], outer * block);
      LOOM_CHECK_NOTNULL(x);
      for (uint64_t o = 0; o < outer; ++o)
        std::memcpy(y + o * extent * inner + offset, x + o * block, block * sizeof(float));
    }
    offset += block;
  }
  return true;
}
