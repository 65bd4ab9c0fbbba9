// quant_dequant (0x121): input 1's elements in c consecutive blocks, block b mapped to
// round(x / scale[b]) clamped to q_min[b]..q_max[b], times scale[b]. Input 0 is not read.
#include <algorithm>
#include <cmath>

#include "move_common.h"
#include "movement.h"

op_t *op_quant_dequant_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_quant_dequant_t>();
}

bool op_quant_dequant_config(op_t *op) {
  uint64_t len_scale, len_q_min, len_q_max;
  LOOM_CHECK(op_setting_array_get(op, 3, 10, &len_scale, &((op_quant_dequant_t*)op)->scale));
  LOOM_CHECK(op_setting_array_get(op, 1, 3, &len_q_min, &((op_quant_dequant_t*)op)->q_min));
  LOOM_CHECK(op_setting_array_get(op, 2, 3, &len_q_max, &((op_quant_dequant_t*)op)->q_max));
  return true;
}

void op_quant_dequant_destroy(op_t *) {}

void op_quant_dequant_free(op_t *op) { std::free(op); }

namespace {

// The parameter arrays cover every block and the blocks cover the elements evenly.
bool blocks_fit(op_t *op, uint64_t *num_c, uint64_t *n) {
  uint64_t len_q_min, len_q_max;
  float *scale;
  int32_t *q;
  if (op->input_size != 2 || op->output_size != 1) return false;
  if (!op_setting_array_get(op, 3, 10, num_c, &scale) ||
      !op_setting_array_get(op, 1, 3, &len_q_min, &q) ||
      !op_setting_array_get(op, 2, 3, &len_q_max, &q))
    return false;
  if (!default_count(&op->input_tensors[1]->shape, n)) return false;
  return *num_c > 0 && len_q_min >= *num_c && len_q_max >= *num_c && *n % *num_c == 0;
}

}  // namespace

// Halves away from zero in double, then to a 32-bit integer as the processor converts: values
// outside its range (and NaN) give the integer indefinite, -2^31.
static float quant_level(float t) {
  const double r = std::round(double(t));
  if (!(r >= -2147483648.0 && r < 2147483648.0)) return -2147483648.0f;
  return float(int32_t(r));
}

bool op_quant_dequant_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  uint64_t num_c, n;
  LOOM_CHECK(blocks_fit(op, &num_c, &n));
  op->forward = op_quant_dequant_forward;
  return true;
}

bool op_quant_dequant_forward(op_t *op) {
  op_quant_dequant_t *quant_dequant_op = (op_quant_dequant_t *)op;
  uint64_t num_c, n;
  LOOM_CHECK(op_setting_array_get(op, 3, 10, &num_c, &quant_dequant_op->scale));
  LOOM_CHECK(blocks_fit(op, &num_c, &n));
  const float *x;
  float *y;
  LOOM_CHECK(move_float_pair(op, 1, &n, &x, &y));
  const uint64_t block = n / num_c;
  for (uint64_t b = 0; b < num_c; ++b) {
    const float scale = quant_dequant_op->scale[b];
    const float lo = float(quant_dequant_op->q_min[b]), hi = float(quant_dequant_op->q_max[b]);
    for (uint64_t i = b * block; i < (b + 1) * block; ++i) {
      float q = quant_level(x[i] / scale);
      q = std::min(q, hi);
      q = std::max(q, lo);
      y[i] = q * scale;
    }
  }
  return true;
}
