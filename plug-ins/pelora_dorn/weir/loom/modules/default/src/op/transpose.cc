// transpose (0x114): output extent i is input extent dims[i]. A permutation that keeps the axes
// of extent above 1 in order leaves the data order alone and is one copy; otherwise an odometer
// over the output's leading axes gathers each output row with the input stride of the last, or
// four rows at once where neighbouring rows are neighbours in the input.
#include <xmmintrin.h>

#include <cstring>

#include "move_common.h"
#include "movement.h"

op_t *op_transpose_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_transpose_t>();
}

bool op_transpose_config(op_t *op) {
  uint64_t ndim;
  LOOM_CHECK(op_setting_array_get(op, 1, 3, &ndim, &((op_transpose_t*)op)->dims));
  return true;
}

void op_transpose_destroy(op_t *) {}

void op_transpose_free(op_t *op) { std::free(op); }

namespace {

// The permutation fits the input's axes and the output's extents follow it.
bool permutation_fits(op_t *op) {
  uint64_t ndim;
  int32_t *dims;
  if (op->input_size != 1 || op->output_size != 1) return false;
  if (!op_setting_array_get(op, 1, 3, &ndim, &dims)) return false;
  const shape_t &in = op->input_tensors[0]->shape, &out = op->output_tensors[0].shape;
  if (int64_t(ndim) != in.dim_size || out.dim_size != in.dim_size) return false;
  bool seen[LOOM_MAX_DIMS] = {false};
  for (int32_t i = 0; i < in.dim_size; ++i) {
    const int32_t a = dims[i];
    if (a < 0 || a >= in.dim_size || seen[a] || out.dim[i] != in.dim[a]) return false;
    seen[a] = true;
  }
  return true;
}

}  // namespace

bool op_transpose_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK(permutation_fits(op));
  op->forward = op_transpose_forward;
  return true;
}

bool op_transpose_forward(op_t *op) {
  LOOM_CHECK(permutation_fits(op));
  const int32_t *p = ((op_transpose_t *)op)->dims;
  tensor_t *in = op->input_tensors[0], *out = &op->output_tensors[0];
  uint64_t n;
  LOOM_CHECK(default_count(&in->shape, &n));
  if (n == 0) return true;
  const float *x = default_floats(in, n);
  float *y = default_floats(out, n);
  LOOM_CHECK(x && y);
  const int32_t r = in->shape.dim_size;
  bool in_order = true;
  for (int32_t i = 0, last = -1; i < r; ++i) {
    if (in->shape.dim[p[i]] <= 1) continue;
    if (p[i] < last) in_order = false;
    last = p[i];
  }
  if (in_order) {
    std::memcpy(y, x, n * sizeof(float));
    return true;
  }
  uint64_t stride[LOOM_MAX_DIMS];  // input stride of output axis k
  for (int32_t k = 0; k < r; ++k) stride[k] = move_inner(&in->shape, p[k]);
  const uint64_t row = out->shape.dim[r - 1], step = stride[r - 1];
  uint32_t c[LOOM_MAX_DIMS] = {0};
  uint64_t base = 0;
  // Next output coordinates over axes 0..last, the last of them fastest.
  auto next = [&](int32_t last) {
    for (int32_t k = last; k >= 0; --k) {
      base += stride[k];
      if (++c[k] < out->shape.dim[k]) break;
      base -= stride[k] * c[k];
      c[k] = 0;
    }
  };
  if (r >= 2 && stride[r - 2] == 1 && step != 1) {
    // Neighbouring output rows are neighbours in the input (the last two axes swapped, as for a
    // key matrix): four rows at a time, their 4 x 4 blocks turned over in registers.
    const uint64_t rows = out->shape.dim[r - 2], plane = rows * row;
    for (uint64_t done = 0; done < n; done += plane, y += plane) {
      const float *in_plane = x + base;
      uint64_t i = 0;
      for (; i + 4 <= rows; i += 4) {
        const float *from = in_plane + i;
        float *to = y + i * row;
        uint64_t j = 0;
        for (; j + 4 <= row; j += 4) {
          __m128 v0 = _mm_loadu_ps(from + j * step), v1 = _mm_loadu_ps(from + (j + 1) * step),
                 v2 = _mm_loadu_ps(from + (j + 2) * step), v3 = _mm_loadu_ps(from + (j + 3) * step);
          _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
          _mm_storeu_ps(to + j, v0);
          _mm_storeu_ps(to + row + j, v1);
          _mm_storeu_ps(to + 2 * row + j, v2);
          _mm_storeu_ps(to + 3 * row + j, v3);
        }
        for (; j < row; ++j)
          for (uint64_t q = 0; q < 4; ++q) to[q * row + j] = from[q + j * step];
      }
      for (; i < rows; ++i)
        for (uint64_t j = 0; j < row; ++j) y[i * row + j] = in_plane[i + j * step];
      next(r - 3);  // the next plane
    }
    return true;
  }
  for (uint64_t done = 0; done < n; done += row) {
    for (uint64_t j = 0; j < row; ++j) *y++ = x[base + j * step];
    next(r - 2);
  }
  return true;
}
