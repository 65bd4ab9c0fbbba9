#include "binary.h"

bool binary_view(op_t *op, binary_view_t *v) {
  if (op->input_size != 2 || op->output_size != 1) return false;
  tensor_t *ta = op->input_tensors[0], *tb = op->input_tensors[1], *to = &op->output_tensors[0];
  if (!ta || !tb) return false;
  const shape_t &a = ta->shape, &b = tb->shape, &o = to->shape;
  if (!default_count(&a, &v->na) || !default_count(&b, &v->nb) || !default_count(&o, &v->n))
    return false;
  if (a.dim_size > o.dim_size || b.dim_size > o.dim_size) return false;
  v->rank = o.dim_size;
  v->same_shape = shape_equal(&a, &b);
  v->b_rank = b.dim_size;
  // Strides over the aligned extents, from the last axis. The output has to be the broadcast
  // of the two (as the check made it), or the indices and the shortcuts would leave an input.
  uint64_t sa = 1, sb = 1;
  for (int32_t k = o.dim_size - 1; k >= 0; --k) {
    const int32_t ia = k - (o.dim_size - a.dim_size), ib = k - (o.dim_size - b.dim_size);
    const uint32_t ea = ia >= 0 ? a.dim[ia] : 1, eb = ib >= 0 ? b.dim[ib] : 1;
    if (o.dim[k] != (ea == 1 ? eb : ea) || (ea != 1 && eb != 1 && eb != ea)) return false;
    v->dim[k] = o.dim[k];
    v->b_aligned[k] = eb;
    v->a_stride[k] = ea == 1 ? 0 : sa;
    v->b_stride[k] = eb == 1 ? 0 : sb;
    sa *= ea;
    sb *= eb;
  }
  if (v->same_shape && v->na != v->n) return false;
  v->a = v->b = v->out = nullptr;
  if (v->n == 0) return true;
  v->a = default_floats(ta, v->na);
  v->b = default_floats(tb, v->nb);
  v->out = default_floats(to, v->n);
  return v->a && v->b && v->out;
}

bool binary_rows_apply(const binary_view_t &v) {
  return v.rank == 4 && v.b_rank == 4 && v.na == v.n && v.b_aligned[1] == 1 &&
         v.b_aligned[2] == 1 && v.b_aligned[0] == v.dim[0] && v.b_aligned[3] == v.dim[3] &&
         v.n > 0;
}
