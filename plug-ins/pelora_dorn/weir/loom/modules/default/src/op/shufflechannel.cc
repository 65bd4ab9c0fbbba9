// shufflechannel (0x11d): with C = extent 1 in g groups of K, output channel j·g + i is input
// channel i·K + j, per batch item, one block copy per channel.
#include <cstring>

#include "move_common.h"
#include "movement.h"

op_t *op_shufflechannel_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_shufflechannel_t>();
}

bool op_shufflechannel_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_shufflechannel_t*)op)->group));
  return true;
}

void op_shufflechannel_destroy(op_t *) {}

void op_shufflechannel_free(op_t *op) { std::free(op); }

namespace {

bool shuffle_fits(const op_t *op) {
  if (op->input_size != 1 || op->output_size != 1) return false;
  const shape_t &a = op->input_tensors[0]->shape;
  const uint32_t g = ((const op_shufflechannel_t *)op)->group;
  return a.dim_size >= 2 && g != 0 && a.dim[1] % g == 0 &&
         move_same_but(&a, &op->output_tensors[0].shape, -1);
}

}  // namespace

// One batch item of c channels of s elements each.
void shuffle_channel_groups(const float *x, float *y, uint64_t g, uint64_t c, uint64_t s) {
  const uint64_t k = c / g;
  for (uint64_t i = 0; i < g; ++i)
    for (uint64_t j = 0; j < k; ++j)
      std::memcpy(y + (j * g + i) * s, x + (i * k + j) * s, s * sizeof(float));
}

bool op_shufflechannel_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK(shuffle_fits(op));
  op->forward = op_shufflechannel_forward;
  return true;
}

bool op_shufflechannel_forward(op_t *op) {
  LOOM_CHECK(shuffle_fits(op));
  const shape_t &shape = op->input_tensors[0]->shape;
  uint64_t n;
  LOOM_CHECK(default_count(&shape, &n));
  if (n == 0) return true;
  const float *x = default_floats(op->input_tensors[0], n);
  float *y = default_floats(&op->output_tensors[0], n);
  LOOM_CHECK(x && y);
  const uint64_t c = shape.dim[1], item = n / shape.dim[0];
  for (uint64_t b = 0; b < shape.dim[0]; ++b)
    shuffle_channel_groups(x + b * item, y + b * item, ((op_shufflechannel_t *)op)->group, c,
                           item / c);
  return true;
}
