/*
 * Splits shapes around an axis or into images, channels and positions, and runs the normalisation
 * shared by bn and batchnorm. batch_norm_ready belongs to prepare: it checks the per-channel
 * inputs and sizes the scratch. batch_norm_run checks again without growing anything, takes the
 * statistics from the inputs or computes them into the scratch, then normalises. In both, the
 * number of inputs selects the form.
 */
#include "pool_norm.h"

#include <cmath>

#include "numeric.h"

// Extents 2, 3, 4, 5 around axis 1 give outer 2, length 3, inner 20. A negative axis has to be
// resolved by the caller, since it indexes dim directly.
axis_split default_split(const shape_t &shape, int32_t axis) {
  axis_split s = {1, shape.dim[axis], 1};
  for (int32_t k = 0; k < axis; ++k) s.outer *= shape.dim[k];
  for (int32_t k = axis + 1; k < shape.dim_size; ++k) s.inner *= shape.dim[k];
  return s;
}

bool default_float_scratch(mem_t **mem, uint64_t count) {
  // The limit is tested first, so the byte count cannot wrap.
  return count <= default_max_count && default_scratch(mem, count * sizeof(float));
}

bool default_image_split(const tensor_t *t, image_split *s) {
  uint64_t n;
  if (t->shape.dim_size < 2 || !default_count(&t->shape, &n)) return false;
  s->images = t->shape.dim[0];
  s->channels = t->shape.dim[1];
  s->positions = 1;
  for (int32_t k = 2; k < t->shape.dim_size; ++k) s->positions *= t->shape.dim[k];
  return true;
}

namespace {

// Neither creates nor grows the memory: a run relies on what prepare reserved and gets null if
// that is too small.
float *scratch_floats(mem_t *mem, uint64_t count) {
  if (!mem || mem->tp->size(mem) < count * sizeof(float)) return nullptr;
  return static_cast<float *>(mem_host_data(mem));
}

}  // namespace

bool batch_norm_ready(op_t *op, mem_t **mean_buffer, mem_t **var_buffer, uint64_t stats_inputs) {
  image_split s;
  if (!default_image_split(op->input_tensors[0], &s)) return false;
  for (uint64_t i = 1; i < op->input_size; ++i)
    if (!default_holds_floats(op->input_tensors[i], s.channels)) return false;
  if (op->input_size == stats_inputs) return true;
  // The computed form lacks just the mean and variance inputs: 3 inputs instead of 5, or 1 instead
  // of 3.
  if (op->input_size != stats_inputs - 2) return false;
  return default_float_scratch(mean_buffer, s.channels) && default_float_scratch(var_buffer, s.channels);
}

bool batch_norm_run(op_t *op, float eps, mem_t *mean_buffer, mem_t *var_buffer,
                    uint64_t stats_inputs, bool gamma_beta) {
  image_split s;
  if (op->output_size != 1 || !default_image_split(op->input_tensors[0], &s)) return false;
  const uint64_t n = s.images * s.channels * s.positions, C = s.channels, P = s.positions;
  if (n == 0) return true;
  const float *x = default_floats(op->input_tensors[0], n);
  float *y = default_floats(&op->output_tensors[0], n);
  if (!x || !y || !default_holds_floats(&op->output_tensors[0], n)) return false;
  const float *in[5] = {};
  for (uint64_t i = 1; i < op->input_size && i < 5; ++i)
    if (!(in[i] = default_floats(op->input_tensors[i], C))) return false;
  const float *mean, *var;
  if (op->input_size == stats_inputs) {
    // The statistics are the last two inputs: 3 and 4 of five, or 1 and 2 of three.
    mean = in[stats_inputs - 2];
    var = in[stats_inputs - 1];
  } else {
    float *m = scratch_floats(mean_buffer, C), *v = scratch_floats(var_buffer, C);
    if (op->input_size != stats_inputs - 2 || !m || !v) return false;
    // The scratch still holds the previous run's statistics, so the sums must start from zero.
    for (uint64_t c = 0; c < C; ++c) m[c] = v[c] = 0.0f;
    // Each channel is averaged over all images and positions, and the variance uses this same
    // divisor, not one less: values 1 and 3 give mean 2 and variance 1.
    const float count = float(s.images * P);
    for (uint64_t b = 0; b < s.images; ++b)
      for (uint64_t c = 0; c < C; ++c)
        for (uint64_t i = 0; i < P; ++i) m[c] += x[(b * C + c) * P + i];
    for (uint64_t c = 0; c < C; ++c) m[c] = m[c] / count;
    // A second pass, because the deviations need the finished means.
    for (uint64_t b = 0; b < s.images; ++b)
      for (uint64_t c = 0; c < C; ++c)
        for (uint64_t i = 0; i < P; ++i) {
          const float d = x[(b * C + c) * P + i] - m[c];
          // Each square is added in double and the sum rounded back to float at every step;
          // keeping a double total would change the result.
          v[c] = float(double(v[c]) + std::pow(double(d), 2.0));
        }
    for (uint64_t c = 0; c < C; ++c) v[c] = v[c] / count;
    mean = m;
    var = v;
  }
  for (uint64_t b = 0; b < s.images; ++b)
    for (uint64_t c = 0; c < C; ++c) {
      // eps is added in float before the root; a positive one keeps a constant channel, whose
      // variance is 0, from dividing by zero.
      const float sum = var[c] + eps;
      const float sd = float(std::sqrt(double(sum)));
      const uint64_t base = (b * C + c) * P;
      for (uint64_t i = 0; i < P; ++i) {
        const float q = (x[base + i] - mean[c]) / sd;
        // Inputs 1 and 2 are scale and offset only with this flag; in the three-input form without
        // it they are the mean and variance.
        if (gamma_beta) {
          const float scaled = q * in[1][c];
          y[base + i] = scaled + in[2][c];
        } else {
          y[base + i] = q;
        }
      }
    }
  return true;
}
