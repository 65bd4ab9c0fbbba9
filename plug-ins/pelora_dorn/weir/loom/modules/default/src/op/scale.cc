// scale (0x10d): input 0 as N x M x S (extent 0, extent 1, the rest), each of the M channels
// multiplied by its factor from input 1 and, in the bias form, its bias from input 2 added
// (product rounded, then the sum). Axis 1 is the channel axis whatever channel_axis says.
#include "default_module.h"
#include "op_common.h"

op_t *op_scale_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_scale_t>();
}

bool op_scale_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 15, &((op_scale_t*)op)->bias_term));
  return true;
}

void op_scale_destroy(op_t *) {}

void op_scale_free(op_t *op) { std::free(op); }

bool op_scale_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_EQ(1, op->output_size);
  // The forward needs an axis 1, and M factors (and M biases) to read.
  const shape_t &shape = op->input_tensors[0]->shape;
  LOOM_CHECK_LE(2, shape.dim_size);
  const uint64_t channels = shape.dim[1];
  if (op->input_size == 3) {
    LOOM_CHECK_EQ(1, ((op_scale_t*)op)->bias_term);
    LOOM_CHECK(default_holds_floats(op->input_tensors[1], channels));
    LOOM_CHECK(default_holds_floats(op->input_tensors[2], channels));
    op->forward = op_scale_forward_bias;
    return true;
  }
  if (op->input_size != 2) return false;
  if (((op_scale_t *)op)->bias_term)
    loom_warning("op bias_term == true, but input_size != 3. Continue without bias_term.\n");
  LOOM_CHECK(default_holds_floats(op->input_tensors[1], channels));
  op->forward = op_scale_forward;
  return true;
}

namespace {

// out = in x factor[c] (+ bias[c] when with_bias) over N x M x S.
bool scale_run(op_t *op, bool with_bias) {
  if (op->input_size < (with_bias ? 3u : 2u) || op->output_size != 1) return false;
  const shape_t &shape = op->input_tensors[0]->shape;
  uint64_t n;
  if (shape.dim_size < 2 || !default_count(&shape, &n)) return false;
  if (n == 0) return true;
  const uint64_t channels = shape.dim[1], items = shape.dim[0], inner = n / items / channels;
  const float *x = default_floats(op->input_tensors[0], n);
  float *y = default_floats(&op->output_tensors[0], n);
  const float *factor = default_floats(op->input_tensors[1], channels);
  const float *bias = with_bias ? default_floats(op->input_tensors[2], channels) : nullptr;
  uint64_t out_n;
  if (!x || !y || !factor || (with_bias && !bias) ||
      !default_count(&op->output_tensors[0].shape, &out_n) || out_n < n)
    return false;
  for (uint64_t b = 0; b < items; ++b)
    for (uint64_t c = 0; c < channels; ++c) {
      const uint64_t base = (b * channels + c) * inner;
      const float f = factor[c];
      if (with_bias) {
        const float add = bias[c];
        for (uint64_t s = 0; s < inner; ++s) {
          const float p = x[base + s] * f;
          y[base + s] = p + add;
        }
      } else {
        for (uint64_t s = 0; s < inner; ++s) y[base + s] = x[base + s] * f;
      }
    }
  return true;
}

}  // namespace

bool op_scale_forward(op_t *op) {
  LOOM_CHECK(scale_run(op, false));
  return true;
}

bool op_scale_forward_bias(op_t *op) {
  LOOM_CHECK(scale_run(op, true));
  return true;
}
