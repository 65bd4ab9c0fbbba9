// ip (0x104): rows of input 0 (the dims before axis) times the num_output weight rows, by the
// eight-lane dot products of gemm_nt_dot, after the bias (or zeros).
#include <cstring>

#include "conv_ops.h"
#include "numeric.h"
#include "op_common.h"

op_t *op_ip_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_ip_t>();
}

bool op_ip_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_ip_t*)op)->num_output));
  LOOM_CHECK(op_setting_single_get(op, 3, 3, &((op_ip_t*)op)->axis));
  return true;
}

void op_ip_destroy(op_t *) {}

void op_ip_free(op_t *op) { std::free(op); }

namespace {

// outer x inner of input 0 split at the axis.
bool ip_sizes(op_t *op, uint64_t *outer, uint64_t *inner) {
  // With dims 2, 3, 4, axis 1 gives outer 2 and inner 12. Axis -1 becomes 2 and gives outer 6 and
  // inner 4.
  const shape_t &s = op->input_tensors[0]->shape;
  int32_t a = ((op_ip_t *)op)->axis;
  if (a < 0) a += s.dim_size;
  // An axis equal to the rank is accepted: every dim then goes to outer, and inner stays at the
  // empty product 1.
  if (a < 0 || a > s.dim_size) return false;
  uint64_t o = 1, i = 1;
  for (int32_t d = 0; d < s.dim_size; ++d) (d < a ? o : i) *= s.dim[d];
  *outer = o;
  *inner = i;
  return true;
}

bool ip_run(op_t *op, bool with_bias) {
  const op_ip_t *ip = (const op_ip_t *)op;
  uint64_t outer, inner, n, w_n;
  // The extents are worked out again from the current shapes, because nothing from prepare is
  // stored in the record. An output larger than outer x num_output passes here, though prepare
  // demands equality.
  if (!ip_sizes(op, &outer, &inner) || !default_count(&op->output_tensors[0].shape, &n) ||
      !default_product(&w_n, {ip->num_output, inner}) || n < outer * ip->num_output)
    return false;
  const float *x = default_floats(op->input_tensors[0], outer * inner);
  const float *w = default_floats(op->input_tensors[1], w_n);
  const float *b = with_bias ? default_floats(op->input_tensors[2], ip->num_output) : nullptr;
  float *y = default_floats(&op->output_tensors[0], n);
  if (!x || !w || !y || (with_bias && !b)) return false;
  // gemm_nt_dot adds to what y already holds, so y has to start from zeros, or from the bias
  // copied over them below. Clearing all n floats also leaves any tail past the last row at zero.
  std::memset(y, 0, n * sizeof(float));
  if (with_bias)
    for (uint64_t r = 0; r < outer; ++r)
      std::memcpy(y + r * ip->num_output, b, ip->num_output * sizeof(float));
  // Each of the outer rows of x meets each weight row of inner floats, so w is laid out as
  // num_output x inner.
  gemm_nt_dot(outer, ip->num_output, inner, x, w, y);
  return true;
}

}  // namespace

bool op_ip_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_EQ(1, op->output_size);
  const op_ip_t *ip = (const op_ip_t *)op;
  uint64_t outer, inner, w_n, out_n;
  LOOM_CHECK(ip_sizes(op, &outer, &inner));
  LOOM_CHECK(default_product(&w_n, {ip->num_output, inner}));
  LOOM_CHECK(default_holds_floats(op->input_tensors[1], w_n));
  LOOM_CHECK(default_count(&op->output_tensors[0].shape, &out_n));
  LOOM_CHECK_EQ(outer * ip->num_output, out_n);
  // The input count alone picks the forward: three inputs mean a bias of num_output floats, and
  // anything other than two or three fails.
  if (op->input_size == 3) {
    LOOM_CHECK(default_holds_floats(op->input_tensors[2], ip->num_output));
    op->forward = op_ip_forward_bias;
  } else {
    LOOM_CHECK_EQ(2, op->input_size);
    op->forward = op_ip_forward;
  }
  return true;
}

bool op_ip_forward(op_t *op) {
  LOOM_CHECK(ip_run(op, false));
  return true;
}

bool op_ip_forward_bias(op_t *op) {
  LOOM_CHECK(ip_run(op, true));
  return true;
}
