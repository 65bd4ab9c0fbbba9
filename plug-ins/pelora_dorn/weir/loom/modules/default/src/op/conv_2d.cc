// conv_2d (0x100): per image and group, im2col of the group's channels, then the column updates
// of gemm_nt_axpy onto the output initialised with the bias (or zeros). Weights are
// [num_output][C / group][kernel_h][kernel_w].
#include <cstring>

#include "conv_ops.h"
#include "numeric.h"
#include "op_common.h"

op_t *op_conv_2d_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_conv_2d_t>();
}

bool op_conv_2d_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_conv_2d_t*)op)->num_output));
  LOOM_CHECK(op_setting_single_get(op, 4, 7, &((op_conv_2d_t*)op)->kernel_h));
  LOOM_CHECK(op_setting_single_get(op, 5, 7, &((op_conv_2d_t*)op)->kernel_w));
  LOOM_CHECK(op_setting_single_get(op, 2, 7, &((op_conv_2d_t*)op)->pad_h));
  LOOM_CHECK(op_setting_single_get(op, 3, 7, &((op_conv_2d_t*)op)->pad_w));
  LOOM_CHECK(op_setting_single_get(op, 6, 7, &((op_conv_2d_t*)op)->stride_h));
  LOOM_CHECK(op_setting_single_get(op, 7, 7, &((op_conv_2d_t*)op)->stride_w));
  LOOM_CHECK(op_setting_single_get(op, 11, 7, &((op_conv_2d_t*)op)->hole_h));
  LOOM_CHECK(op_setting_single_get(op, 12, 7, &((op_conv_2d_t*)op)->hole_w));
  LOOM_CHECK(op_setting_single_get(op, 8, 7, &((op_conv_2d_t*)op)->group));
  return true;
}

// Drops the scratch buffers that prepare made. op_conv_2d_free releases only the record, so this
// has to run before it, while the pointers can still be reached.
void op_conv_2d_destroy(op_t *op) {
  op_conv_2d_t *c = (op_conv_2d_t *)op;
  mem_drop(c->col_buffer);
  mem_drop(c->gemm_a_buffer);
  mem_drop(c->gemm_c_buffer);
  c->col_buffer = c->gemm_a_buffer = c->gemm_c_buffer = nullptr;
}

void op_conv_2d_free(op_t *op) { std::free(op); }

namespace {

// Cg and Og are the input and output channels of one group, S the positions of one output plane
// and K the weights of one filter. With C 8, num_output 16, group 2 and a 3 x 3 kernel, Cg is 4,
// Og 8, K 4 * 3 * 3 = 36 and weights 16 * 36 = 576.
struct conv_sizes {
  uint64_t N, C, H, W, Cg, Og, S, K, weights, out;
};

// The sizes the forwards use, all read from the tensors' shapes, and whether they fit.
bool sizes(const op_t *op, conv_sizes *z) {
  const op_conv_2d_t *c = (const op_conv_2d_t *)op;
  // A group of 0 has to be refused here, before the remainders and divisions below.
  if (!default_nchw(op) || c->group == 0) return false;
  // im2col takes its window settings as 16-bit values.
  for (uint32_t v : {c->kernel_h, c->kernel_w, c->pad_h, c->pad_w, c->stride_h, c->stride_w,
                     c->hole_h, c->hole_w})
    if (v > UINT16_MAX) return false;
  const shape_t &s = op->input_tensors[0]->shape;
  z->N = s.dim[0], z->C = s.dim[1], z->H = s.dim[2], z->W = s.dim[3];
  // Both channel counts have to split evenly, or the per-group offsets in conv_run would not cover
  // every channel.
  if (z->C % c->group || c->num_output % c->group) return false;
  z->Cg = z->C / c->group;
  z->Og = c->num_output / c->group;
  uint64_t h_out, w_out;
  if (!window_extent(z->H, c->pad_h, c->kernel_h, c->stride_h, c->hole_h, &h_out) ||
      !window_extent(z->W, c->pad_w, c->kernel_w, c->stride_w, c->hole_w, &w_out) ||
      !default_output_is(op, {z->N, c->num_output, h_out, w_out}))
    return false;
  uint64_t scratch;  // the column and output blocks of one group
  // The values left in scratch are not used; only whether the products can be formed matters,
  // since prepare multiplies the same factors for its buffers. Og * K needs no test of its own, as
  // it cannot exceed weights.
  return default_product(&z->S, {h_out, w_out}) &&
         default_product(&z->K, {z->Cg, c->kernel_h, c->kernel_w}) &&
         default_product(&z->weights, {c->num_output, z->K}) &&
         default_product(&z->out, {z->N, c->num_output, z->S}) &&
         default_product(&scratch, {z->K, z->S}) && default_product(&scratch, {z->Og, z->S});
}

// Shared body of the four forwards. It works out the sizes again from the current shapes and
// settings, and writes to the output only after every size and pointer has passed. Without
// with_bias a third input is ignored.
bool conv_run(op_t *op, bool with_bias) {
  const op_conv_2d_t *c = (const op_conv_2d_t *)op;
  conv_sizes z;
  if (op->input_size < (with_bias ? 3u : 2u) || !sizes(op, &z)) return false;
  const float *x = default_floats(op->input_tensors[0], z.N * z.C * z.H * z.W);
  const float *w = default_floats(op->input_tensors[1], z.weights);
  const float *bias = with_bias ? default_floats(op->input_tensors[2], c->num_output) : nullptr;
  float *y = default_floats(&op->output_tensors[0], z.out);
  float *col = default_scratch_floats(c->col_buffer);
  if (!x || !w || !y || (with_bias && !bias) || !col) return false;
  // The products are added onto y, so every element needs a starting value or the previous run's
  // results would leak in. Bias {1, 2} with S 3 fills each image with 1 1 1 2 2 2.
  if (with_bias) {
    float *o = y;
    for (uint64_t n = 0; n < z.N; ++n)
      for (uint64_t ch = 0; ch < c->num_output; ++ch)
        for (uint64_t s = 0; s < z.S; ++s) *o++ = bias[ch];
  } else {
    std::memset(y, 0, z.out * sizeof(float));
  }
  for (uint64_t n = 0; n < z.N; ++n)
    for (uint64_t g = 0; g < c->group; ++g) {
      // col holds one group at a time and is refilled on each pass, so the product has to follow
      // before the next im2col. With C 8 and group 2, image 1 and group 1 start at input plane 1 *
      // 8 + 1 * 4 = 12.
      im2col(x + (n * z.C + g * z.Cg) * z.H * z.W, col, z.Cg, z.H, z.W, uint16_t(c->kernel_h),
             uint16_t(c->kernel_w), uint16_t(c->pad_h), uint16_t(c->pad_w),
             uint16_t(c->stride_h), uint16_t(c->stride_w), uint16_t(c->hole_h),
             uint16_t(c->hole_w));
      // Weights depend on the group only, the output on image and group. With Og 8, K 36 and
      // num_output 16, image 1 and group 1 read weights from 288 and add into output planes 16 + 8
      // = 24 to 31.
      gemm_nt_axpy(z.Og, z.S, z.K, w + g * z.Og * z.K, col,
                   y + (n * c->num_output + g * z.Og) * z.S, c->gemm_a_buffer, c->gemm_c_buffer);
    }
  return true;
}

}  // namespace

bool op_conv_2d_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  op_conv_2d_t *c = (op_conv_2d_t *)op;
  LOOM_CHECK_EQ(1, op->output_size);
  LOOM_CHECK(2 <= op->input_size && op->input_size <= 3);
  // Channel-last inputs pass the shape check, but every forward indexes N, C, H, W.
  LOOM_CHECK(default_nchw(op));
  conv_sizes z;
  // Has to pass before the buffers are made, because their sizes come from z.
  LOOM_CHECK(sizes(op, &z));
  LOOM_CHECK(default_holds_floats(op->input_tensors[1], z.weights));
  if (op->input_size == 3) LOOM_CHECK(default_holds_floats(op->input_tensors[2], c->num_output));
  // The buffers are sized for one group and reused for each image and group. They belong to the
  // record, so two runs of the same op must not overlap.
  LOOM_CHECK(default_scratch(&c->gemm_a_buffer, z.Og * z.K * sizeof(float)));
  LOOM_CHECK(default_scratch(&c->gemm_c_buffer, z.Og * z.S * sizeof(float)));
  LOOM_CHECK(default_scratch(&c->col_buffer, z.K * z.S * sizeof(float)));
  std::memset(default_scratch_floats(c->col_buffer), 0, z.K * z.S * sizeof(float));
  // The third input alone decides whether a bias is used. The group decides only which entry point
  // is stored, as conv_run loops over c->group either way.
  if (op->input_size == 3)
    op->forward = c->group == 1 ? op_conv_2d_forward_bias : op_conv_2d_forward_bias_group;
  else
    op->forward = c->group == 1 ? op_conv_2d_forward : op_conv_2d_forward_group;
  return true;
}

// The group-1 forms are the grouped loop with one group.
bool op_conv_2d_forward(op_t *op) {
  LOOM_CHECK(conv_run(op, false));
  return true;
}

bool op_conv_2d_forward_group(op_t *op) {
  LOOM_CHECK(conv_run(op, false));
  return true;
}

bool op_conv_2d_forward_bias(op_t *op) {
  LOOM_CHECK(conv_run(op, true));
  return true;
}

bool op_conv_2d_forward_bias_group(op_t *op) {
  LOOM_CHECK(conv_run(op, true));
  return true;
}
