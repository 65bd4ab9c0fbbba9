// deconv_2d (0x108): per image and group, the columns of the transposed weights times the input
// (gemm_tn_dot), added back into the output by col2im. Weights are
// [C][num_output / group][kernel_h][kernel_w].
#include <cstring>

#include "conv_ops.h"
#include "numeric.h"
#include "op_common.h"

// Runs a transposed convolution on float NCHW tensors. Prepare checks the shapes through sizes,
// allocates three scratch buffers in the record and installs one of two forwards by the input
// count. Both forwards enter deconv_run, which derives the sizes again from the current shapes,
// presets the output with the bias or zeros, and then accumulates group by group. Config has to
// come before prepare, and prepare before a forward, since each uses what the former left in the
// record.
op_t *op_deconv_2d_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_deconv_2d_t>();
}

bool op_deconv_2d_config(op_t *op) {
  // The read order is not the numbering: kernels are items 4 and 5, pads 2 and 3, so keep each
  // number paired with its field.
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_deconv_2d_t*)op)->num_output));
  LOOM_CHECK(op_setting_single_get(op, 4, 7, &((op_deconv_2d_t*)op)->kernel_h));
  LOOM_CHECK(op_setting_single_get(op, 5, 7, &((op_deconv_2d_t*)op)->kernel_w));
  LOOM_CHECK(op_setting_single_get(op, 2, 7, &((op_deconv_2d_t*)op)->pad_h));
  LOOM_CHECK(op_setting_single_get(op, 3, 7, &((op_deconv_2d_t*)op)->pad_w));
  LOOM_CHECK(op_setting_single_get(op, 6, 7, &((op_deconv_2d_t*)op)->stride_h));
  LOOM_CHECK(op_setting_single_get(op, 7, 7, &((op_deconv_2d_t*)op)->stride_w));
  LOOM_CHECK(op_setting_single_get(op, 8, 7, &((op_deconv_2d_t*)op)->group));
  return true;
}

void op_deconv_2d_destroy(op_t *op) {
  op_deconv_2d_t *d = (op_deconv_2d_t *)op;
  mem_drop(d->col_buffer);
  mem_drop(d->gemm_a_buffer);
  mem_drop(d->gemm_b_buffer);
  d->col_buffer = d->gemm_a_buffer = d->gemm_b_buffer = nullptr;
}

// Releases the record alone; destroy has to run first, or the pointers to the scratch buffers are
// lost.
void op_deconv_2d_free(op_t *op) { std::free(op); }

namespace {

// Cg and Og are input and output channels per group. M = Og * kernel_h * kernel_w is the row count
// of the column matrix, and HW, one column per input position, its width.
struct deconv_sizes {
  uint64_t N, C, H, W, Cg, Og, Ho, Wo, M, HW, weights, out;
};

// stride (in - 1) + kernel - 2 pad, refused when it would wrap or pass 32 bits.
bool deconv_extent(uint64_t in, uint64_t pad, uint64_t kernel, uint64_t stride, uint64_t *out) {
  // An input extent of 0 would make in - 1 wrap around.
  if (in == 0 || stride == 0) return false;
  // Input 4, stride 2, kernel 4 and pad 1 give 2 * 3 + 4 = 10, then 10 - 2 = 8.
  const uint64_t full = stride * (in - 1) + kernel;
  if (full < 2 * pad) return false;
  *out = full - 2 * pad;
  return *out <= UINT32_MAX;
}

bool sizes(const op_t *op, deconv_sizes *z) {
  const op_deconv_2d_t *d = (const op_deconv_2d_t *)op;
  // The group test has to precede the remainders and divisions by group below.
  if (!default_nchw(op) || d->group == 0) return false;
  const shape_t &s = op->input_tensors[0]->shape;
  z->N = s.dim[0], z->C = s.dim[1], z->H = s.dim[2], z->W = s.dim[3];
  if (z->C % d->group || d->num_output % d->group) return false;
  z->Cg = z->C / d->group;
  z->Og = d->num_output / d->group;
  if (!deconv_extent(z->H, d->pad_h, d->kernel_h, d->stride_h, &z->Ho) ||
      !deconv_extent(z->W, d->pad_w, d->kernel_w, d->stride_w, &z->Wo) ||
      !default_output_is(op, {z->N, d->num_output, z->Ho, z->Wo}))
    return false;
  // col2im walks the columns of the output window; they have to be the input's positions.
  uint64_t h_col, w_col, scratch;
  if (!window_extent(z->Ho, d->pad_h, d->kernel_h, d->stride_h, 1, &h_col) ||
      !window_extent(z->Wo, d->pad_w, d->kernel_w, d->stride_w, 1, &w_col) || h_col != z->H ||
      w_col != z->W)
    return false;
  // M and HW come first because later products use them. The two scratch results are dropped: they
  // are checked because prepare sizes col_buffer and gemm_b_buffer by the same products.
  return default_product(&z->M, {z->Og, d->kernel_h, d->kernel_w}) &&
         default_product(&z->HW, {z->H, z->W}) &&
         default_product(&z->weights, {z->C, z->M}) &&
         default_product(&z->out, {z->N, d->num_output, z->Ho, z->Wo}) &&
         default_product(&scratch, {z->M, z->HW}) && default_product(&scratch, {z->Cg, z->HW});
}

bool deconv_run(op_t *op, bool with_bias) {
  const op_deconv_2d_t *d = (const op_deconv_2d_t *)op;
  deconv_sizes z;
  if (op->input_size < (with_bias ? 3u : 2u) || !sizes(op, &z)) return false;
  const float *x = default_floats(op->input_tensors[0], z.N * z.C * z.HW);
  const float *w = default_floats(op->input_tensors[1], z.weights);
  const float *bias = with_bias ? default_floats(op->input_tensors[2], d->num_output) : nullptr;
  float *y = default_floats(&op->output_tensors[0], z.out);
  float *col = default_scratch_floats(d->col_buffer);
  if (!x || !w || !y || (with_bias && !bias) || !col) return false;
  const uint64_t plane = z.Ho * z.Wo;
  // col2im adds to what the output holds, so each element needs its starting value before the
  // first group.
  if (with_bias) {
    float *o = y;
    for (uint64_t n = 0; n < z.N; ++n)
      for (uint64_t ch = 0; ch < d->num_output; ++ch)
        for (uint64_t s = 0; s < plane; ++s) *o++ = bias[ch];
  } else {
    std::memset(y, 0, z.out * sizeof(float));
  }
  for (uint64_t n = 0; n < z.N; ++n)
    for (uint64_t g = 0; g < d->group; ++g) {
      // With C = 4, num_output = 6 and group = 2, group 1 reads from input plane 4n + 2 and adds
      // from output plane 6n + 3. All groups share col, so col2im must consume it before the next
      // product.
      gemm_tn_dot(z.M, z.HW, z.Cg, w + g * z.M * z.Cg, x + (n * z.C + g * z.Cg) * z.HW, col,
                  d->gemm_a_buffer, d->gemm_b_buffer);
      col2im(col, y + (n * d->num_output + g * z.Og) * plane, z.Og, z.Ho, z.Wo, d->kernel_h,
             d->kernel_w, d->pad_h, d->pad_w, d->stride_h, d->stride_w);
    }
  return true;
}

}  // namespace

bool op_deconv_2d_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  op_deconv_2d_t *d = (op_deconv_2d_t *)op;
  LOOM_CHECK_EQ(1, op->output_size);
  LOOM_CHECK(2 <= op->input_size && op->input_size <= 3);
  LOOM_CHECK(default_nchw(op));
  deconv_sizes z;
  LOOM_CHECK(sizes(op, &z));
  LOOM_CHECK(default_holds_floats(op->input_tensors[1], z.weights));
  if (op->input_size == 3) LOOM_CHECK(default_holds_floats(op->input_tensors[2], d->num_output));
  // For Cg = 2, Og = 3, a 4 x 4 kernel and a 4 x 4 input, M = 48 and HW = 16: the buffers take 96,
  // 32 and 768 floats.
  LOOM_CHECK(default_scratch(&d->gemm_a_buffer, z.Cg * z.M * sizeof(float)));
  LOOM_CHECK(default_scratch(&d->gemm_b_buffer, z.Cg * z.HW * sizeof(float)));
  LOOM_CHECK(default_scratch(&d->col_buffer, z.M * z.HW * sizeof(float)));
  std::memset(default_scratch_floats(d->col_buffer), 0, z.M * z.HW * sizeof(float));
  op->forward = op->input_size == 3 ? op_deconv_2d_forward_bias : op_deconv_2d_forward;
  return true;
}

bool op_deconv_2d_forward(op_t *op) {
  LOOM_CHECK(deconv_run(op, false));
  return true;
}

bool op_deconv_2d_forward_bias(op_t *op) {
  LOOM_CHECK(deconv_run(op, true));
  return true;
}
