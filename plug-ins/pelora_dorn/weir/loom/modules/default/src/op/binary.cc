/*
 * Checks that the two inputs of an op broadcast to its output, turns the shapes into per-axis
 * strides in a binary_view_t, and runs a kernel over that view in blocks. binary_view has to
 * succeed first, because binary_rows_apply and binary_fast rely on its strides and do not test the
 * shapes or pointers again. Success with n equal to 0 leaves all three data pointers null.
 */
#include "binary.h"

bool binary_view(op_t *op, binary_view_t *v) {
  if (op->input_size != 2 || op->output_size != 1) return false;
  tensor_t *ta = op->input_tensors[0], *tb = op->input_tensors[1], *to = &op->output_tensors[0];
  if (!ta || !tb) return false;
  const shape_t &a = ta->shape, &b = tb->shape, &o = to->shape;
  if (!default_count(&a, &v->na) || !default_count(&b, &v->nb) || !default_count(&o, &v->n))
    return false;
  // An input of higher rank than the output would have its leading axes skipped by the right
  // alignment below.
  if (a.dim_size > o.dim_size || b.dim_size > o.dim_size) return false;
  v->rank = o.dim_size;
  v->same_shape = shape_equal(&a, &b);
  v->b_rank = b.dim_size;
  // Strides over the aligned extents, from the last axis. The output has to be the broadcast
  // of the two (as the check made it), or the indices and the shortcuts would leave an input.
  uint64_t sa = 1, sb = 1;
  // With A {2, 3, 4}, B {3, 1} and output {2, 3, 4}, a_stride becomes {12, 4, 1} and b_stride {0,
  // 1, 0}.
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
  // na equal to n means that A repeats nothing, so its rows line up with the output's. n above 0
  // also keeps the row width and rows_per_item, which binary_rows divides by, from being zero.
  return v.rank == 4 && v.b_rank == 4 && v.na == v.n && v.b_aligned[1] == 1 &&
         v.b_aligned[2] == 1 && v.b_aligned[0] == v.dim[0] && v.b_aligned[3] == v.dim[3] &&
         v.n > 0;
}

bool binary_fast(const binary_view_t &v, const binary_fast_t &fast) {
  struct axis_t {
    uint64_t n, sa, sb;
  } axes[LOOM_MAX_DIMS];
  int32_t m = 0;
  for (int32_t k = v.rank - 1; k >= 0; --k) {
    if (v.dim[k] == 1) continue;
    const uint64_t sa = v.a_stride[k], sb = v.b_stride[k];
    // An outer axis joins the previous one when its stride is that axis's whole span in both
    // inputs. Two equal {2, 3, 4} shapes end as one axis of 24; a one-element B does too, since
    // its strides are all 0.
    if (m > 0 && sa == axes[m - 1].sa * axes[m - 1].n && sb == axes[m - 1].sb * axes[m - 1].n) {
      axes[m - 1].n *= v.dim[k];
      continue;
    }
    axes[m++] = axis_t{v.dim[k], sa, sb};
  }
  if (m == 0) axes[m++] = axis_t{1, 1, 1};  // one element
  // Along the innermost merged axis each input steps by one or stays (stride 0).
  const axis_t inner = axes[0];
  if (m == 1 && inner.sa == 1 && inner.sb == 1 && fast.same) {
    fast.same(inner.n, v.a, v.b, v.out);
    return true;
  }
  if (m == 1 && inner.sa == 1 && inner.sb == 0 && fast.scalar_b) {
    fast.scalar_b(inner.n, v.a, v.b[0], v.out);
    return true;
  }
  const axis_t rows = m >= 2 ? axes[1] : axis_t{1, 0, 0};
  binary_block_t block = {rows.n, inner.n, v.a, v.b, rows.sa, rows.sb, inner.sa != 0,
                          inner.sb != 0, v.out};
  const uint64_t per_block = rows.n * inner.n;
  // Comes after the two shortcuts, so they also serve runs shorter than 8, and before the first
  // write, so the caller can still take another path.
  if (per_block < 8) return false;
  uint64_t index[LOOM_MAX_DIMS] = {};
  uint64_t ia = 0, ib = 0;
  for (uint64_t o = 0; o < v.n; o += per_block) {
    block.a = v.a + ia;
    block.b = v.b + ib;
    block.out = v.out + o;
    fast.block(block);
    // The next block: axes 2 .. m - 1 counted as an odometer.
    for (int32_t k = 2; k < m; ++k) {
      // Step first, then test: an axis that wraps gives back all its n strides and carries to the
      // next one.
      ia += axes[k].sa;
      ib += axes[k].sb;
      if (++index[k] < axes[k].n) break;
      ia -= axes[k].sa * axes[k].n;
      ib -= axes[k].sb * axes[k].n;
      index[k] = 0;
    }
  }
  return true;
}
