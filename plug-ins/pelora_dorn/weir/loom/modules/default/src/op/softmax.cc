// softmax (0x10b): exp(x - m) / sum along one axis, m the largest value of the row. The running
// maximum starts at the row's first value, so rows far below zero keep their precision and a row
// of equal values gives 1/L each; a NaN never becomes the maximum.
#include <emmintrin.h>

#include <cmath>

#include "default_kernels.h"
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

void softmax_rows(const float *in, float *out, uint64_t rows, uint64_t length) {
  for (uint64_t r = 0; r < rows; ++r) {
    const float *x = in + r * length;
    float *y = out + r * length;
    const float mx = row_maximum(x, length);
    const __m128 m = _mm_set1_ps(mx);
    uint64_t k = 0;
    for (; k + 4 <= length; k += 4) _mm_storeu_ps(y + k, _mm_sub_ps(_mm_loadu_ps(x + k), m));
    for (; k < length; ++k) y[k] = x[k] - mx;
  }
  // One call for the whole block: its groups of lanes overlap across rows.
  rounded_exp_array(out, out, rows * length);
  // Each row's sum from 0 in k order, four rows at a time in four lanes, so that the four
  // chains of additions overlap. The divisions by the kernel member's blocks: a division takes
  // as long on eight lanes as on four.
  const binary_block_fn div = default_kernels().div;
  auto divide = [div, out, length](uint64_t r, uint64_t count, const float *sums) {
    float *y = out + r * length;
    div(binary_block_t{count, length, y, sums, length, 1, true, false, y});
  };
  uint64_t r = 0;
  float sums[4];
  for (; r + 4 <= rows; r += 4) {
    const float *y = out + r * length;
    __m128 sum = _mm_setzero_ps();
    uint64_t k = 0;
    for (; k + 4 <= length; k += 4) {
      __m128 c[4];
      four_columns(y + k, length, c);
      sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(sum, c[0]), c[1]), c[2]), c[3]);
    }
    _mm_storeu_ps(sums, sum);
    for (uint64_t q = 0; q < 4; ++q)
      for (uint64_t j = k; j < length; ++j) sums[q] = sums[q] + y[q * length + j];
    divide(r, 4, sums);
  }
  for (; r < rows; ++r) {
    float *y = out + r * length;
    float sum = 0.0f;
    for (uint64_t k = 0; k < length; ++k) sum = sum + y[k];
    divide(r, 1, &sum);
  }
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
  if (s.inner == 1) {
    softmax_rows(x, y, s.outer, s.length);
    return true;
  }
  for (uint64_t o = 0; o < s.outer; ++o)
    for (uint64_t j = 0; j < s.inner; ++j) {
      const uint64_t first = o * s.length * s.inner + j;
      softmax_strided(x + first, y + first, s.length, s.inner);
    }
  return true;
}
