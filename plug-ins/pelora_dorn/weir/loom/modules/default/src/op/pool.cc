// pool (0x102): max or average over windows of axes 2 and 3 (H and W), axes 0 and 1 as images
// and channels. Max windows start at the lowest finite float, so a window wholly in the padding
// gives it; average windows divide by their extent up to the padded border, so padding counts.
#include <algorithm>
#include <cfloat>

#include "pool_norm.h"

op_t *op_pool_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_pool_t>();
}

bool op_pool_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 4, 7, &((op_pool_t*)op)->kernel_h));
  LOOM_CHECK(op_setting_single_get(op, 5, 7, &((op_pool_t*)op)->kernel_w));
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_pool_t*)op)->pool_method));
  LOOM_CHECK(op_setting_single_get(op, 2, 7, &((op_pool_t*)op)->pad_h));
  LOOM_CHECK(op_setting_single_get(op, 3, 7, &((op_pool_t*)op)->pad_w));
  LOOM_CHECK(op_setting_single_get(op, 6, 7, &((op_pool_t*)op)->stride_h));
  LOOM_CHECK(op_setting_single_get(op, 7, 7, &((op_pool_t*)op)->stride_w));
  LOOM_CHECK(op_setting_single_get(op, 8, 15, &((op_pool_t*)op)->ceil_mode));
  return true;
}

void op_pool_destroy(op_t *) {}

void op_pool_free(op_t *op) { std::free(op); }

namespace {

// The planes the forwards walk: the output's images x channels, each read from one H x W plane
// of the input in order. False when the input holds fewer planes or either is not 4-D.
bool pool_planes(const op_t *op, uint64_t *planes) {
  const shape_t &in = op->input_tensors[0]->shape, &out = op->output_tensors[0].shape;
  if (in.dim_size != 4 || out.dim_size != 4) return false;
  *planes = uint64_t(out.dim[0]) * out.dim[1];
  return *planes <= uint64_t(in.dim[0]) * in.dim[1];
}

template <bool average>
bool pool_run(op_t *op) {
  const op_pool_t *p = (const op_pool_t *)op;
  uint64_t planes, n, m;
  if (op->input_size != 1 || op->output_size != 1 || !pool_planes(op, &planes) ||
      !default_count(&op->input_tensors[0]->shape, &n) ||
      !default_count(&op->output_tensors[0].shape, &m))
    return false;
  if (m == 0) return true;
  const shape_t &in = op->input_tensors[0]->shape, &out = op->output_tensors[0].shape;
  const int64_t H = in.dim[2], W = in.dim[3], OH = out.dim[2], OW = out.dim[3];
  const float *x = default_floats(op->input_tensors[0], n);
  float *y = default_floats(&op->output_tensors[0], m);
  if (!x || !y) return false;
  const int64_t kh = p->kernel_h, kw = p->kernel_w, sh = p->stride_h, sw = p->stride_w;
  const int64_t ph = p->pad_h, pw = p->pad_w;
  for (uint64_t c = 0; c < planes; ++c, x += H * W) {
    for (int64_t oy = 0; oy < OH; ++oy)
      for (int64_t ox = 0; ox < OW; ++ox) {
        int64_t hs = oy * sh - ph, ws = ox * sw - pw;
        if (average) {
          const int64_t he = std::min(hs + kh, H + ph), we = std::min(ws + kw, W + pw);
          const int64_t area = (he - hs) * (we - ws);
          float sum = 0.0f;
          for (int64_t h = std::max<int64_t>(hs, 0); h < std::min(he, H); ++h)
            for (int64_t w = std::max<int64_t>(ws, 0); w < std::min(we, W); ++w)
              sum = sum + x[h * W + w];
          *y++ = sum / float(area);
        } else {
          const int64_t he = std::min(hs + kh, H), we = std::min(ws + kw, W);
          hs = std::max<int64_t>(hs, 0);
          ws = std::max<int64_t>(ws, 0);
          float v = -FLT_MAX;
          for (int64_t h = hs; h < he; ++h)
            for (int64_t w = ws; w < we; ++w)
              if (x[h * W + w] > v) v = x[h * W + w];
          *y++ = v;
        }
      }
  }
  return true;
}

}  // namespace

bool op_pool_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_EQ(1, op->output_size);
  uint64_t planes;
  LOOM_CHECK(pool_planes(op, &planes));
  const op_pool_t *p = (const op_pool_t *)op;
  LOOM_CHECK_TEXT(
      (((op_pool_t *)op)->pool_method == 0 || ((op_pool_t*)op)->pool_method == 1),
      "(((op_pool_t *)op)->pool_method == 0 || ((op_pool_t*)op)->pool_method == 1)");
  op->forward = p->pool_method == 0 ? op_pool_forward_max : op_pool_forward_ave;
  return true;
}

bool op_pool_forward_max(op_t *op) {
  LOOM_CHECK(pool_run<false>(op));
  return true;
}

bool op_pool_forward_ave(op_t *op) {
  LOOM_CHECK(pool_run<true>(op));
  return true;
}
