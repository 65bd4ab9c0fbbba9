// softmax (0x10b): exp(x - m) / sum along one axis, m the largest value of the row. The running
// maximum starts at the row's first value, so rows far below zero keep their precision and a row
// of equal values gives 1/L each; a NaN never becomes the maximum.
#include <emmintrin.h>

#include <cmath>

#include "pool_norm.h"
#include "rounded_libm.h"
#include "softmax_row.h"

op_t *op_softmax_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_softmax_t>();
}

bool op_softmax_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_softmax_t*)op)->axis));
  return true;
}

void op_softmax_destroy(op_t *) {}

void op_softmax_free(op_t *op) { std::free(op); }

bool op_softmax_prepare(op_t *op) {
  LOOM_CHECK_LE(1, op->input_size);
  const uint32_t axis = ((op_softmax_t *)op)->axis;
  LOOM_CHECK_TEXT(((size_t)op->input_tensors[0]->shape.dim_size) > (axis),
                  "(((size_t)op->input_tensors[0]->shape.dim_size) > (axis))");
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_EQ(1, op->output_size);
  op->forward = op_softmax_forward;
  return true;
}

// The largest value of a row as the running maximum from in[0] finds it, up to the sign of a
// zero maximum, which no difference in[k] - max tells apart: four lanes at a time, NaN never
// taken unless it is in[0].
static float row_maximum(const float *in, uint64_t length) {
  // max(v, m) gives m where either is NaN: a NaN in[0] stays, one elsewhere is never taken.
  __m128 m = _mm_set1_ps(in[0]);
  uint64_t k = 1;
  for (; k + 4 <= length; k += 4) m = _mm_max_ps(_mm_loadu_ps(in + k), m);
  float lanes[4];
  _mm_storeu_ps(lanes, m);
  float mx = lanes[0];
  for (int q = 1; q < 4; ++q)
    if (lanes[q] > mx) mx = lanes[q];
  for (; k < length; ++k)
    if (in[k] > mx) mx = in[k];
  return mx;
}

void softmax_row(const float *in, float *out, uint64_t length) {
  const float mx = row_maximum(in, length);
  const __m128 m = _mm_set1_ps(mx);
  uint64_t k = 0;
  for (; k + 4 <= length; k += 4) _mm_storeu_ps(out + k, _mm_sub_ps(_mm_loadu_ps(in + k), m));
  for (; k < length; ++k) out[k] = in[k] - mx;
  rounded_exp_array(out, out, length);
  float sum = 0.0f;
  for (k = 0; k < length; ++k) sum = sum + out[k];
  const __m128 total = _mm_set1_ps(sum);
  for (k = 0; k + 4 <= length; k += 4)
    _mm_storeu_ps(out + k, _mm_div_ps(_mm_loadu_ps(out + k), total));
  for (; k < length; ++k) out[k] = out[k] / sum;
}

void softmax_strided(const float *in, float *out, uint64_t length, uint64_t stride) {
  float mx = in[0];
  for (uint64_t k = 1; k < length; ++k)
    if (in[k * stride] > mx) mx = in[k * stride];
  float sum = 0.0f;
  for (uint64_t k = 0; k < length; ++k) {
    const float d = in[k * stride] - mx;
    const float e = float(std::exp(double(d)));
    out[k * stride] = e;
    sum = sum + e;
  }
  for (uint64_t k = 0; k < length; ++k) out[k * stride] = out[k * stride] / sum;
}

bool op_softmax_forward(op_t *op) {
  LOOM_CHECK_EQ(1, op->input_size);
  LOOM_CHECK_EQ(1, op->output_size);
  const shape_t &shape = op->input_tensors[0]->shape;
  const uint32_t axis = ((op_softmax_t *)op)->axis;
  LOOM_CHECK_LT(axis, uint32_t(shape.dim_size));
  uint64_t n, m;
  LOOM_CHECK(default_count(&shape, &n));
  LOOM_CHECK(default_count(&op->output_tensors[0].shape, &m));
  LOOM_CHECK_LE(n, m);
  if (n == 0) return true;
  const float *x = default_floats(op->input_tensors[0], n);
  float *y = default_floats(&op->output_tensors[0], n);
  LOOM_CHECK(x && y);
  const axis_split s = default_split(shape, int32_t(axis));
  for (uint64_t o = 0; o < s.outer; ++o)
    for (uint64_t j = 0; j < s.inner; ++j) {
      const uint64_t first = o * s.length * s.inner + j;
      if (s.inner == 1)
        softmax_row(x + first, y + first, s.length);
      else
        softmax_strided(x + first, y + first, s.length, s.inner);
    }
  return true;
}
