// exchange (0x117): the last of four axes moved first, out[i][t] = in[t][i]. Only the layout
// with channel axis 1 is built.
#include "move_common.h"
#include "movement.h"

op_t *op_exchange_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_t>();
}

bool op_exchange_config(op_t *) { return true; }

void op_exchange_destroy(op_t *) {}

void op_exchange_free(op_t *op) { std::free(op); }

namespace {

// Input (d0, d1, d2, d3) and output (d3, d0, d1, d2).
bool exchange_shapes(const op_t *op) {
  if (op->input_size != 1 || op->output_size != 1) return false;
  const shape_t &a = op->input_tensors[0]->shape, &b = op->output_tensors[0].shape;
  return a.dim_size == 4 && b.dim_size == 4 && b.dim[0] == a.dim[3] && b.dim[1] == a.dim[0] &&
         b.dim[2] == a.dim[1] && b.dim[3] == a.dim[2];
}

}  // namespace

bool op_exchange_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  // With channel axis 3 the check names other extents than the forward moves: not built.
  LOOM_CHECK_EQ(1, op->input_tensors[0]->shape.channel_axis);
  LOOM_CHECK(exchange_shapes(op));
  op->forward = op_exchange_forward;
  return true;
}

bool op_exchange_forward(op_t *op) {
  LOOM_CHECK(exchange_shapes(op));
  uint64_t n;
  LOOM_CHECK(default_count(&op->input_tensors[0]->shape, &n));
  if (n == 0) return true;
  const float *x = default_floats(op->input_tensors[0], n);
  float *y = default_floats(&op->output_tensors[0], n);
  LOOM_CHECK(x && y);
  const uint64_t cols = op->input_tensors[0]->shape.dim[3], rows = n / cols;
  for (uint64_t i = 0; i < cols; ++i)
    for (uint64_t t = 0; t < rows; ++t) y[i * rows + t] = x[t * cols + i];
  return true;
}
