#include "topk.h"

#include <emmintrin.h>

#include <cstdlib>
#include <utility>

#include "loom_check.h"

namespace {

// Min-heap on V of size n; a position moves with its value. Of two equal children the left one
// is taken, and a parent equal to its child stays: ties keep the order the heap gives them.
inline void sift_down(float *V, float *P, uint64_t c, uint64_t n) {
  while (2 * c + 1 < n) {
    uint64_t m = 2 * c + 1;
    if (m + 1 < n && V[m] > V[m + 1]) m = m + 1;
    if (!(V[c] > V[m])) return;
    std::swap(V[c], V[m]);
    std::swap(P[c], P[m]);
    c = m;
  }
}

// Bytes of a tensor's storage as its memory type reports them.
inline uint64_t storage_size(const tensor_t *t) {
  return t->mem && t->mem->tp && t->mem->tp->size ? t->mem->tp->size(t->mem) : 0;
}

}  // namespace

op_t *topk_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return static_cast<op_t *>(std::calloc(1, sizeof(op_topk_t)));
}

bool topk_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 3, &((op_topk_t*)op)->axis));
  LOOM_CHECK(op_setting_single_get(op, 2, 3, &((op_topk_t*)op)->k));
  return true;
}

void topk_destroy(op_t *op) {
  op_topk_t *t = reinterpret_cast<op_topk_t *>(op);
  if (!t->aux_mem) return;
  mem_drop(t->aux_mem);
  t->aux_mem = nullptr;
}

void topk_free(op_t *op) { std::free(op); }

bool topk_prepare(op_t *op) {
  op_topk_t *t = reinterpret_cast<op_topk_t *>(op);
  for (uint64_t i = 0; i < op->input_size; ++i) {
    tensor_t *in = op->input_tensors[i];
    uint64_t bytes;
    if (!in || in->dtype == LOOM_DT_UNKNOWN) continue;
    // What the reserve cannot give, the forward refuses: it compares every size before use.
    if (shape_bytes(&in->shape, in->dtype, &bytes)) in->mem->tp->reserve(in->mem, bytes);
  }
  for (uint64_t i = 0; i < op->output_size; ++i) {
    tensor_t *out = &op->output_tensors[i];
    uint64_t bytes;
    if (out->dtype == LOOM_DT_UNKNOWN) continue;
    if (shape_bytes(&out->shape, out->dtype, &bytes)) out->mem->tp->reserve(out->mem, bytes);
  }
  if (!t->aux_mem) {
    t->aux_mem = mem_new(&cpu_mem_tp);
    LOOM_CHECK_NOTNULL(t->aux_mem);
  }
  LOOM_CHECK_LE(1, op->input_size);
  LOOM_CHECK_TEXT(op->input_tensors[0]->dtype == LOOM_DT_FLOAT32, "(0)");
  // The scratch for the longest column now, so that a run never selects in less.
  const shape_t &shape = op->input_tensors[0]->shape;
  const int32_t a = t->axis < 0 ? t->axis + shape.dim_size : t->axis;
  LOOM_CHECK_LE(0, a);
  LOOM_CHECK_LT(a, shape.dim_size);
  const uint64_t d = shape.dim[a];
  LOOM_CHECK(t->aux_mem->tp->reserve(t->aux_mem, 8 * d));
  op->forward = topk_forward;
  return true;
}

bool topk_select(const float *column, uint64_t in_stride, float *values_out,
                 float *positions_out, uint64_t out_stride, mem_t *scratch, uint64_t d,
                 int32_t k) {
  LOOM_CHECK_LE(1, k);
  LOOM_CHECK_LE(uint64_t(k), d);
  scratch->tp->reserve(scratch, 8 * d);
  LOOM_CHECK_LE(8 * d, scratch->tp->size(scratch));
  float *V = static_cast<float *>(scratch->tp->data(scratch));
  float *P = V + d;
  const uint64_t n = uint64_t(k);
  for (uint64_t t = 0; t < n; ++t) {
    V[t] = column[t * in_stride];
    P[t] = float(t);
  }
  for (uint64_t c = n / 2; c-- > 0;) sift_down(V, P, c, n);
  // Only a candidate strictly above the heap minimum enters; a NaN never does, and a NaN at the
  // top lets nothing in.
  // The heap minimum stays in a register: the column may alias the scratch for the compiler.
  float top = V[0];
  auto offer = [&](uint64_t i, float x) {
    if (x > top) {
      V[0] = x;
      P[0] = float(i);
      if (n > 1) sift_down(V, P, 0, n);
      top = V[0];
    }
  };
  uint64_t i = n;
  if (in_stride == 1) {
    // Most values of a long column lose to the heap minimum: eight at a time are compared at
    // once, and only a block holding a candidate goes through the scalar steps, in order.
    // The packed greater-than is false for NaN exactly as the scalar one is.
    for (; i + 8 <= d; i += 8) {
      const __m128 t = _mm_set1_ps(top);
      const __m128 a = _mm_loadu_ps(column + i), b = _mm_loadu_ps(column + i + 4);
      if (_mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(a, t), _mm_cmpgt_ps(b, t))) == 0) continue;
      for (uint64_t j = i; j < i + 8; ++j) offer(j, column[j]);
    }
  }
  for (const float *x = column + i * in_stride; i < d; ++i, x += in_stride) offer(i, *x);
  for (uint64_t m = n - 1; m >= 1; --m) {
    std::swap(V[0], V[m]);
    std::swap(P[0], P[m]);
    if (m > 1) sift_down(V, P, 0, m);
  }
  for (uint64_t t = 0; t < n; ++t) {
    values_out[t * out_stride] = V[t];
    positions_out[t * out_stride] = P[t];
  }
  return true;
}

bool topk_forward(op_t *op) {
  op_topk_t *t = reinterpret_cast<op_topk_t *>(op);
  LOOM_CHECK_LE(1, op->input_size);
  LOOM_CHECK_LE(2, op->output_size);
  const tensor_t *in = op->input_tensors[0];
  tensor_t *values = &op->output_tensors[0], *positions = &op->output_tensors[1];
  const shape_t &shape = in->shape;
  const int32_t a = t->axis < 0 ? t->axis + shape.dim_size : t->axis;
  LOOM_CHECK_LE(0, a);
  LOOM_CHECK_LT(a, shape.dim_size);
  const uint64_t d = shape.dim[a];
  const uint64_t inner = shape_count_from(&shape, a + 1);
  // An empty axis, or nothing after it, leaves no column to select in.
  if (d == 0 || inner == 0) return true;
  const uint64_t total = shape_count(&shape);
  const uint64_t outer = total / inner / d;
  if (outer == 0) return true;
  LOOM_CHECK_LE(1, t->k);
  const uint64_t k = uint64_t(t->k);
  LOOM_CHECK_LE(k, d);
  // Every tensor has to hold what the loops below touch (k <= d keeps these products in range).
  LOOM_CHECK_EQ(in->dtype, LOOM_DT_FLOAT32);
  LOOM_CHECK_LE(total * 4, storage_size(in));
  LOOM_CHECK_LE(outer * k * inner * 4, storage_size(values));
  LOOM_CHECK_LE(outer * k * inner * 4, storage_size(positions));
  const float *x = static_cast<const float *>(tensor_host_data(const_cast<tensor_t *>(in)));
  float *v = static_cast<float *>(tensor_host_data(values));
  float *p = static_cast<float *>(tensor_host_data(positions));
  LOOM_CHECK(x && v && p && t->aux_mem);
  for (uint64_t o = 0; o < outer; ++o)
    for (uint64_t j = 0; j < inner; ++j)
      if (!topk_select(x + o * d * inner + j, inner, v + o * k * inner + j, p + o * k * inner + j,
                       inner, t->aux_mem, d, t->k))
        return false;
  return true;
}
