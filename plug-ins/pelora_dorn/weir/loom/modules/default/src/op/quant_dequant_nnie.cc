// quant_dequant_nnie (0x122): input 1's elements mapped to 8-bit logarithmic levels, 0 or
// ±2^((q + m) / 16), whose top m follows the largest magnitude of the tensor. Input 0 is not read.
#include <algorithm>
#include <climits>
#include <cmath>

#include "move_common.h"
#include "movement.h"

op_t *op_quant_dequant_nnie_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_t>();
}

bool op_quant_dequant_nnie_config(op_t *) { return true; }

void op_quant_dequant_nnie_destroy(op_t *) {}

void op_quant_dequant_nnie_free(op_t *op) { std::free(op); }

bool op_quant_dequant_nnie_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_EQ(2, op->input_size);
  LOOM_CHECK_EQ(1, op->output_size);
  op->forward = op_quant_dequant_nnie_forward;
  return true;
}

namespace {

// Halves away from zero to a 32-bit integer as the processor converts (-2^31 outside its range,
// as for the logarithm of 0).
int64_t to_int32(double v) {
  const double r = std::round(v);
  if (!(r >= -2147483648.0 && r < 2147483648.0)) return INT32_MIN;
  return int32_t(r);
}

// One element, by the first rule that applies; NaN passes through.
float level(float t, int64_t m, double L) {
  const double u = t;
  if (t >= 0 && std::pow(2.0, double(m - 16) * 0.0625) > u) return 0.0f;
  if (t <= 0 && -std::pow(2.0, double(m + 1 - 16) * 0.0625) <= u) return 0.0f;
  if (!(t > 0 || t < 0)) return t;
  const bool positive = t > 0;
  const float v = float(std::log(positive ? u : -u) * 16 / L - double(m));
  float q = std::round(v);
  q = std::min(127.0f, q);
  q = std::max(positive ? 0.0f : 1.0f, q);
  const float e = q + float(m);
  const float p = float(std::pow(2.0, double(e) * 0.0625));
  return positive ? p : -p;
}

}  // namespace

bool op_quant_dequant_nnie_forward(op_t *op) {
  LOOM_CHECK_EQ(2, op->input_size);
  uint64_t n;
  const float *x;
  float *y;
  LOOM_CHECK(move_float_pair(op, 1, &n, &x, &y));
  const double L = std::log(2.0);
  double a = 0.0;
  for (uint64_t i = 0; i < n; ++i) {
    const double v = x[i];
    if (v > a) a = v;
    if (-v > a) a = -v;
  }
  const double g = std::floor(std::log(a) * 16 / L);
  const float h = float(std::pow(2.0, double(float(g * 0.0625))));
  const int64_t m = to_int32(std::log(double(h)) * 16 / L - 127);
  for (uint64_t i = 0; i < n; ++i) y[i] = level(x[i], m, L);
  return true;
}
