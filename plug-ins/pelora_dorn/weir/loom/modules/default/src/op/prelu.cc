// prelu (0x110): out = min(x, 0) x slope + max(x, 0) (product rounded, then the sum; NaN and
// -0 give +0 through both), with one shared slope or one slope per channel. Per channel, the
// data are B blocks (batch extent) of M runs (channel extent) of S elements in memory order.
#include "default_module.h"
#include "op_common.h"

op_t *op_prelu_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_prelu_t>();
}

bool op_prelu_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 15, &((op_prelu_t*)op)->share));
  return true;
}

void op_prelu_destroy(op_t *) {}

void op_prelu_free(op_t *op) { std::free(op); }

namespace {

inline float prelu(float x, float slope) {
  const float lo = x < 0 ? x : 0.0f, hi = x > 0 ? x : 0.0f;
  const float p = lo * slope;
  return p + hi;
}

// The slopes the forward reads: one when shared, else the extent on the channel axis (whose
// batch and channel axes have to be axes of the tensor).
bool slope_count(const op_t *op, uint64_t *count) {
  if (((const op_prelu_t *)op)->share) {
    *count = 1;
    return true;
  }
  const shape_t &s = op->input_tensors[0]->shape;
  if (s.batch_axis < 0 || s.batch_axis >= s.dim_size || s.channel_axis < 0 ||
      s.channel_axis >= s.dim_size)
    return false;
  *count = s.dim[s.channel_axis];
  return true;
}

}  // namespace

bool op_prelu_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_EQ(2, op->input_size);
  LOOM_CHECK_EQ(1, op->output_size);
  uint64_t slopes;
  LOOM_CHECK(slope_count(op, &slopes));
  LOOM_CHECK(default_holds_floats(op->input_tensors[1], slopes));
  op->forward = ((op_prelu_t *)op)->share ? op_prelu_forward_shared : op_prelu_forward;
  return true;
}

namespace {

bool prelu_run(op_t *op) {
  if (op->input_size != 2 || op->output_size != 1) return false;
  uint64_t n, slopes, out_n;
  if (!default_count(&op->input_tensors[0]->shape, &n) || !slope_count(op, &slopes) ||
      !default_count(&op->output_tensors[0].shape, &out_n) || out_n < n)
    return false;
  if (n == 0) return true;
  const float *x = default_floats(op->input_tensors[0], n);
  float *y = default_floats(&op->output_tensors[0], n);
  const float *slope = default_floats(op->input_tensors[1], slopes);
  if (!x || !y || !slope) return false;
  if (((op_prelu_t *)op)->share) {
    const float s = slope[0];
    for (uint64_t i = 0; i < n; ++i) y[i] = prelu(x[i], s);
    return true;
  }
  const shape_t &shape = op->input_tensors[0]->shape;
  const uint64_t blocks = shape.dim[shape.batch_axis], runs = shape.dim[shape.channel_axis];
  const uint64_t run = n / blocks / runs;
  for (uint64_t b = 0; b < blocks; ++b)
    for (uint64_t c = 0; c < runs; ++c) {
      const uint64_t base = (b * runs + c) * run;
      const float s = slope[c];
      for (uint64_t i = 0; i < run; ++i) y[base + i] = prelu(x[base + i], s);
    }
  return true;
}

}  // namespace

bool op_prelu_forward(op_t *op) {
  LOOM_CHECK(prelu_run(op));
  return true;
}

bool op_prelu_forward_shared(op_t *op) {
  LOOM_CHECK(prelu_run(op));
  return true;
}
