// unfold (0x12f): the sliding windows of each channel as [N, C kernel_h kernel_w, L], written
// sequentially; positions outside the padded image read 0.
#include "conv_ops.h"
#include "numeric.h"
#include "op_common.h"

// Gathers every kernel-sized window of an NCHW FLOAT32 image into columns, one column per window
// position. Config stores the eight window settings in the op's record, prepare checks that they
// and the shapes agree and installs the forward, and the forward derives the same sizes again at
// each run before it touches memory. Both go through one size helper, so what is checked is what
// the loops use.
op_t *op_unfold_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_unfold_t>();
}

bool op_unfold_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 3, 7, &((op_unfold_t*)op)->kernel_h));
  LOOM_CHECK(op_setting_single_get(op, 4, 7, &((op_unfold_t*)op)->kernel_w));
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_unfold_t*)op)->pad_h));
  LOOM_CHECK(op_setting_single_get(op, 2, 7, &((op_unfold_t*)op)->pad_w));
  LOOM_CHECK(op_setting_single_get(op, 5, 7, &((op_unfold_t*)op)->stride_h));
  LOOM_CHECK(op_setting_single_get(op, 6, 7, &((op_unfold_t*)op)->stride_w));
  LOOM_CHECK(op_setting_single_get(op, 7, 7, &((op_unfold_t*)op)->hole_h));
  LOOM_CHECK(op_setting_single_get(op, 8, 7, &((op_unfold_t*)op)->hole_w));
  return true;
}

void op_unfold_destroy(op_t *) {}

void op_unfold_free(op_t *op) { std::free(op); }

namespace {

struct unfold_sizes {
  uint64_t N, C, H, W, Wo, L, taps, in, out;
};

// Fills z and returns false when a window does not fit, a product fails or the output is not [N, C
// * taps, L]. With C = 3 and a 2 x 2 kernel the middle extent is 12. Wo is kept because the
// forward needs it to split a position into row and column.
bool sizes(const op_t *op, unfold_sizes *z) {
  const op_unfold_t *u = (const op_unfold_t *)op;
  if (!default_nchw(op)) return false;
  const shape_t &s = op->input_tensors[0]->shape;
  z->N = s.dim[0], z->C = s.dim[1], z->H = s.dim[2], z->W = s.dim[3];
  uint64_t ho;
  if (!window_extent(z->H, u->pad_h, u->kernel_h, u->stride_h, u->hole_h, &ho) ||
      !window_extent(z->W, u->pad_w, u->kernel_w, u->stride_w, u->hole_w, &z->Wo) ||
      !default_product(&z->L, {ho, z->Wo}) ||
      !default_product(&z->taps, {u->kernel_h, u->kernel_w}) ||
      !default_product(&z->in, {z->N, z->C, z->H, z->W}) ||
      !default_product(&z->out, {z->N, z->C, z->taps, z->L}))
    return false;
  return default_output_is(op, {z->N, z->C * z->taps, z->L});
}

}  // namespace

bool op_unfold_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_EQ(1, op->output_size);
  LOOM_CHECK(default_nchw(op));
  unfold_sizes z;
  LOOM_CHECK(sizes(op, &z));
  op->forward = op_unfold_forward;
  return true;
}

bool op_unfold_forward(op_t *op) {
  const op_unfold_t *u = (const op_unfold_t *)op;
  unfold_sizes z;
  LOOM_CHECK(op->output_size == 1 && sizes(op, &z));
  const float *x = default_floats(op->input_tensors[0], z.in);
  float *y = default_floats(&op->output_tensors[0], z.out);
  LOOM_CHECK(x && y);
  const int64_t h = int64_t(z.H), w = int64_t(z.W);
  for (uint64_t n = 0; n < z.N; ++n)
    for (uint64_t c = 0; c < z.C; ++c) {
      const float *plane = x + (n * z.C + c) * z.H * z.W;
      // The output is written through one advancing pointer, so this loop order is its layout:
      // channel, then kernel tap, then window position.
      for (uint64_t t = 0; t < z.taps; ++t) {
        // Taps run row by row through the kernel: with a 2 x 2 kernel, t = 2 gives kx = 0, ky = 1.
        const int64_t kx = int64_t(t % u->kernel_w), ky = int64_t(t / u->kernel_w % u->kernel_h);
        for (uint64_t p = 0; p < z.L; ++p) {
          const int64_t oy = int64_t(p / z.Wo), ox = int64_t(p % z.Wo);
          // Signed arithmetic lets a position in the padding go negative and fail the range test
          // below. With stride 2, hole 1 and pad 1, window row 0 and tap row 0 give iy = -1, which
          // reads as 0; window row 1 and tap row 1 give 2.
          const int64_t iy = int64_t(u->stride_h) * oy + int64_t(u->hole_h) * ky - u->pad_h;
          const int64_t ix = int64_t(u->hole_w) * kx + int64_t(u->stride_w) * ox - u->pad_w;
          *y++ = (iy >= 0 && iy < h && ix >= 0 && ix < w) ? plane[iy * w + ix] : 0.0f;
        }
      }
    }
  return true;
}
