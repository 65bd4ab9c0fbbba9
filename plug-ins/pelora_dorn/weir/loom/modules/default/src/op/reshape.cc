// reshape (0x10e): the output is a second view of the input's memory (the shape check shares
// it); the forward moves nothing. Only `axis` 0 is built.
#include "move_common.h"
#include "movement.h"

op_t *op_reshape_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_reshape_t>();
}

bool op_reshape_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 3, 3, &((op_reshape_t*)op)->axis));
  LOOM_CHECK(op_setting_single_get(op, 4, 3, &((op_reshape_t*)op)->num_axes));
  LOOM_CHECK(op_setting_array_get(op, 1, 3, &((op_reshape_t*)op)->dim_size, &((op_reshape_t*)op)->dims));
  return true;
}

void op_reshape_destroy(op_t *) {}

void op_reshape_free(op_t *op) { std::free(op); }

bool op_reshape_prepare(op_t *op) {
  LOOM_CHECK_EQ(1, op->input_size);
  LOOM_CHECK_EQ(1, op->output_size);
  LOOM_CHECK(default_counts_fit(op));
  // The output's reservation grows the shared memory when the view holds more elements.
  LOOM_CHECK(default_reserve_tensors(op));
  LOOM_CHECK_TEXT(op->input_tensors[0]->dtype != LOOM_DT_UNKNOWN, "(0)");
  // Other axes place the dims where the element count is not inferred: not built.
  int32_t axis = ((op_reshape_t *)op)->axis;
  if (axis < 0) axis += op->input_tensors[0]->shape.dim_size;
  LOOM_CHECK_EQ(0, axis);
  op->forward = op_reshape_forward;
  return true;
}

bool op_reshape_forward(op_t *) { return true; }
