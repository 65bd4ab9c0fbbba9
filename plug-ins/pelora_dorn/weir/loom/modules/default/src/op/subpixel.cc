// subpixel (0x10f): space to depth (method 0) and depth to space (method 1) with block size s,
// over N, C, H, W = extents 0..3 of FLOAT32 or UINT8 data. Space to depth orders the output
// channels c·s² + dy·s + dx for FLOAT32 and (dy·s + dx)·C + c for UINT8.
#include "move_common.h"
#include "movement.h"

op_t *op_subpixel_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_subpixel_t>();
}

bool op_subpixel_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 5, &((op_subpixel_t*)op)->method));
  LOOM_CHECK(op_setting_single_get(op, 2, 7, &((op_subpixel_t*)op)->sample));
  return true;
}

void op_subpixel_destroy(op_t *) {}

void op_subpixel_free(op_t *op) { std::free(op); }

namespace {

// The four extents of input and output when they are what the method makes of each other.
bool subpixel_shapes(op_t *op, uint64_t in[4], uint64_t out[4]) {
  const op_subpixel_t *s = (const op_subpixel_t *)op;
  if (op->input_size != 1 || op->output_size != 1 || s->sample == 0 || s->method > 1)
    return false;
  const shape_t &a = op->input_tensors[0]->shape, &b = op->output_tensors[0].shape;
  if (a.dim_size != 4 || b.dim_size != 4) return false;
  const uint64_t q = s->sample;
  for (int i = 0; i < 4; ++i) in[i] = a.dim[i], out[i] = b.dim[i];
  if (in[0] != out[0]) return false;
  if (s->method == 0)
    return out[1] == in[1] * q * q && in[2] == out[2] * q && in[3] == out[3] * q;
  return in[1] == out[1] * q * q && out[2] == in[2] * q && out[3] == in[3] * q;
}

enum subpixel_form { down_by_channel, down_by_block, up };

// One run of the form over elements of type T.
template <typename T, subpixel_form form>
bool subpixel_run(op_t *op) {
  uint64_t in[4], out[4], n, n_out;
  void *src, *dst;
  if (!subpixel_shapes(op, in, out) || !move_view(op->input_tensors[0], &n, &src) ||
      !move_view(&op->output_tensors[0], &n_out, &dst) || n != n_out)
    return false;
  if (n == 0) return true;
  const T *x = static_cast<const T *>(src);
  T *y = static_cast<T *>(dst);
  const uint64_t s = ((op_subpixel_t *)op)->sample, C = in[1], H = in[2], W = in[3];
  const uint64_t OC = out[1], OH = out[2], OW = out[3];
  if (form == up) {
    for (uint64_t b = 0; b < out[0]; ++b)
      for (uint64_t c = 0; c < OC; ++c)
        for (uint64_t oy = 0; oy < OH; ++oy)
          for (uint64_t ox = 0; ox < OW; ++ox) {
            const uint64_t ic = c * s * s + (oy % s) * s + ox % s;
            y[((b * OC + c) * OH + oy) * OW + ox] = x[((b * C + ic) * H + oy / s) * W + ox / s];
          }
    return true;
  }
  for (uint64_t b = 0; b < in[0]; ++b)
    for (uint64_t c = 0; c < C; ++c)
      for (uint64_t dy = 0; dy < s; ++dy)
        for (uint64_t dx = 0; dx < s; ++dx) {
          const uint64_t oc = form == down_by_channel ? c * s * s + dy * s + dx
                                                      : (dy * s + dx) * C + c;
          T *row = y + (b * OC + oc) * OH * OW;
          for (uint64_t oy = 0; oy < OH; ++oy) {
            const T *from = x + ((b * C + c) * H + oy * s + dy) * W + dx;
            for (uint64_t ox = 0; ox < OW; ++ox) row[oy * OW + ox] = from[ox * s];
          }
        }
  return true;
}

}  // namespace

bool op_subpixel_prepare(op_t *op) {
  LOOM_CHECK(default_counts_fit(op));
  LOOM_CHECK(default_reserve_tensors(op));
  const int32_t dtype = op->input_tensors[0]->dtype;
  LOOM_CHECK_TEXT(dtype == LOOM_DT_FLOAT32 || dtype == LOOM_DT_UINT8, "(0)");
  // The forwards read N, C, H, W by position: other layouts are not built.
  const shape_t &shape = op->input_tensors[0]->shape;
  LOOM_CHECK_EQ(0, shape.batch_axis);
  LOOM_CHECK_EQ(1, shape.channel_axis);
  uint64_t in[4], out[4];
  LOOM_CHECK(subpixel_shapes(op, in, out));
  const bool u8 = dtype == LOOM_DT_UINT8;
  if (((op_subpixel_t *)op)->method == 0)
    op->forward = u8 ? op_subpixel_forward_down_u8 : op_subpixel_forward_down;
  else
    op->forward = u8 ? op_subpixel_forward_up_u8 : op_subpixel_forward_up;
  return true;
}

bool op_subpixel_forward_down(op_t *op) {
  LOOM_CHECK((subpixel_run<float, down_by_channel>(op)));
  return true;
}

bool op_subpixel_forward_down_u8(op_t *op) {
  LOOM_CHECK((subpixel_run<uint8_t, down_by_block>(op)));
  return true;
}

bool op_subpixel_forward_up(op_t *op) {
  LOOM_CHECK((subpixel_run<float, up>(op)));
  return true;
}

bool op_subpixel_forward_up_u8(op_t *op) {
  LOOM_CHECK((subpixel_run<uint8_t, up>(op)));
  return true;
}
