// correlation1d (0x12a): a horizontal matching cost, channel max_disp - d holding the channel
// mean of a(x) b(x - d - 1). kernel_size, pad and single_direction are read and not used.
#include <cstring>

#include "conv_ops.h"
#include "numeric.h"
#include "op_common.h"

op_t *op_correlation1d_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_correlation1d_t>();
}

bool op_correlation1d_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 3, &((op_correlation1d_t*)op)->max_disp));
  LOOM_CHECK(op_setting_single_get(op, 2, 3, &((op_correlation1d_t*)op)->kernel_size));
  LOOM_CHECK(op_setting_single_get(op, 4, 3, &((op_correlation1d_t*)op)->pad));
  LOOM_CHECK(op_setting_single_get(op, 3, 3, &((op_correlation1d_t*)op)->single_direction));
  return true;
}

void op_correlation1d_destroy(op_t *) {}

void op_correlation1d_free(op_t *op) { std::free(op); }

namespace {

struct corr1d_sizes {
  uint64_t N, C, H, W, D, in, out;
};

// Used by both prepare and forward, so the loops run on the shapes as they are at that moment. a
// and b must agree in all four extents because one index, computed from a's shape, addresses both.
bool sizes(const op_t *op, corr1d_sizes *q) {
  const op_correlation1d_t *c = (const op_correlation1d_t *)op;
  if (op->input_size != 2 || op->output_size != 1 || c->max_disp < 0) return false;
  const shape_t &a = op->input_tensors[0]->shape, &b = op->input_tensors[1]->shape;
  if (a.dim_size != 4 || b.dim_size != 4) return false;
  for (int i = 0; i < 4; ++i)
    if (a.dim[i] != b.dim[i]) return false;
  q->N = a.dim[0], q->C = a.dim[1], q->H = a.dim[2], q->W = a.dim[3];
  // Shifts 0 to max_disp each get a channel. Widening before adding 1 keeps the largest int32
  // value from overflowing; negative values were refused above.
  q->D = uint64_t(c->max_disp) + 1;
  return default_output_is(op, {q->N, q->D, q->H, q->W}) &&
         default_product(&q->in, {q->N, q->C, q->H, q->W}) &&
         default_product(&q->out, {q->N, q->D, q->H, q->W});
}

}  // namespace

bool op_correlation1d_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  corr1d_sizes q;
  // b is read at the same positions as a, shifted left.
  LOOM_CHECK(sizes(op, &q));
  op->forward = op_correlation1d_forward;
  return true;
}

bool op_correlation1d_forward(op_t *op) {
  const op_correlation1d_t *c = (const op_correlation1d_t *)op;
  corr1d_sizes q;
  LOOM_CHECK(sizes(op, &q));
  const float *a = default_floats(op->input_tensors[0], q.in);
  const float *b = default_floats(op->input_tensors[1], q.in);
  float *y = default_floats(&op->output_tensors[0], q.out);
  LOOM_CHECK(a && b && y);
  // The loops skip the first d + 1 columns of each channel, where b has no partner to the left, so
  // those columns keep this zero.
  std::memset(y, 0, q.out * sizeof(float));
  const float channels = float(q.C);
  const uint64_t plane = q.H * q.W;
  for (uint64_t n = 0; n < q.N; ++n)
    for (uint64_t d = 0; d < q.D; ++d) {
      // With max_disp 3, d 0 fills channel 3 and pairs x with x - 1, while d 3 fills channel 0 and
      // pairs x with x - 4, starting at x 4. When W is not above d + 1, the whole channel stays
      // zero.
      float *o = y + (n * q.D + (uint64_t(c->max_disp) - d)) * plane;
      for (uint64_t r = 0; r < q.H; ++r)
        for (uint64_t x = d + 1; x < q.W; ++x) {
          // Position of (r, x) in channel 0 of image n; adding ch * plane reaches the same
          // position in the other channels. As x is at least d + 1, stepping back d + 1 stays in
          // the same row and the unsigned index cannot wrap.
          const uint64_t at = n * q.C * plane + r * q.W + x;
          float s = 0.0f;
          for (uint64_t ch = 0; ch < q.C; ++ch) {
            const float p = b[at + ch * plane - d - 1] * a[at + ch * plane];
            s = s + p;
          }
          o[r * q.W + x] = s / channels;
        }
    }
  return true;
}
