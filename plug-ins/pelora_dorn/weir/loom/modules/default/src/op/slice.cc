// slice (0x107): the input cut along `axis` into the outputs in order, by the outputs' extents.
#include <cstring>

#include "move_common.h"
#include "movement.h"

// Prepare only requires at least one output and installs the forward. The forward checks the
// shapes on each run, then fills the outputs one after another from a running offset into the
// input.
op_t *op_slice_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_slice_t>();
}

bool op_slice_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_slice_t*)op)->axis));
  LOOM_CHECK(op_setting_array_get(op, 2, 7, &((op_slice_t*)op)->slice_len, &((op_slice_t*)op)->slice_points));
  return true;
}

void op_slice_destroy(op_t *) {}

void op_slice_free(op_t *op) { std::free(op); }

bool op_slice_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_LE(1, op->output_size);
  op->forward = op_slice_forward;
  return true;
}

bool op_slice_forward(op_t *op) {
  const int32_t axis = int32_t(((op_slice_t *)op)->axis);
  LOOM_CHECK_EQ(1, op->input_size);
  tensor_t *in = op->input_tensors[0];
  LOOM_CHECK_LT(axis, in->shape.dim_size);
  // Each output's shape is checked before the first copy, so a mismatch fails with nothing
  // written.
  uint64_t cut = 0;
  for (uint64_t i = 0; i < op->output_size; ++i) {
    LOOM_CHECK(move_same_but(&op->output_tensors[i].shape, &in->shape, axis));
    cut += op->output_tensors[i].shape.dim[axis];
  }
  const uint64_t extent = in->shape.dim[axis];
  // Equal totals keep offset + block within one extent * inner stretch of the input, so no copy
  // reads past it.
  LOOM_CHECK_EQ(extent, cut);
  uint64_t n;
  LOOM_CHECK(default_count(&in->shape, &n));
  if (n == 0) return true;
  const float *x = default_floats(in, n);
  LOOM_CHECK_NOTNULL(x);
  const uint64_t inner = move_inner(&in->shape, axis), outer = move_outer(&in->shape, axis);
  uint64_t offset = 0;
  for (uint64_t i = 0; i < op->output_size; ++i) {
    // For a 2x5x3 input cut on axis 1 into extents 2 and 3, the blocks are 6 and 9 floats; the
    // second output reads from 6 and 21.
    const uint64_t block = op->output_tensors[i].shape.dim[axis] * inner;
    // An output with extent 0 needs no data pointer and leaves the offset unchanged.
    if (block != 0) {
      float *y = default_floats(&op->output_tensors[i], outer * block);
      LOOM_CHECK_NOTNULL(y);
      for (uint64_t o = 0; o < outer; ++o)
        std::memcpy(y + o * block, x + o * extent * inner + offset, block * sizeof(float));
    }
    offset += block;
  }
  return true;
}
