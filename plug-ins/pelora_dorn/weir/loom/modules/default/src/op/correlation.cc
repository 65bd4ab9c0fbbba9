// correlation (0x118): the second input used as a bank of filters over the first, through
// im2col and gemm_nt_axpy. groups 1 correlates every channel of x with filter image b read as
// [num_output][C kernel_h kernel_w]; any other value correlates each channel with its own plane
// of z (depthwise), and prepare then records groups as x's channel count.
#include <cstring>

#include "conv_ops.h"
#include "numeric.h"
#include "op_common.h"

op_t *op_correlation_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_correlation_t>();
}

bool op_correlation_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_correlation_t*)op)->groups));
  return true;
}

void op_correlation_destroy(op_t *op) {
  op_correlation_t *c = (op_correlation_t *)op;
  mem_drop(c->col_buffer);
  mem_drop(c->gemm_a_buffer);
  mem_drop(c->gemm_c_buffer);
  c->col_buffer = c->gemm_a_buffer = c->gemm_c_buffer = nullptr;
}

void op_correlation_free(op_t *op) { std::free(op); }

namespace {

struct corr_sizes {
  uint64_t Nx, C, H, W, Nz, Cz, S, K, x, z, out;
};

bool sizes(const op_t *op, bool depthwise, corr_sizes *q) {
  const op_correlation_t *c = (const op_correlation_t *)op;
  if (op->input_size != 2 || op->output_size != 1 || !default_nchw(op)) return false;
  const shape_t &a = op->input_tensors[0]->shape, &b = op->input_tensors[1]->shape;
  if (b.dim_size != 4) return false;
  q->Nx = a.dim[0], q->C = a.dim[1], q->H = a.dim[2], q->W = a.dim[3];
  q->Nz = b.dim[0], q->Cz = b.dim[1];
  if (b.dim[2] != c->kernel_h || b.dim[3] != c->kernel_w) return false;
  uint64_t ho, wo;
  if (!window_extent(q->H, 0, c->kernel_h, 1, 1, &ho) ||
      !window_extent(q->W, 0, c->kernel_w, 1, 1, &wo) ||
      !default_output_is(op, {q->Nz, c->num_output, ho, wo}) ||
      !default_product(&q->S, {ho, wo}) ||
      !default_product(&q->K, {q->C, c->kernel_h, c->kernel_w}) ||
      !default_product(&q->x, {q->Nx, q->C, q->H, q->W}) ||
      !default_product(&q->z, {q->Nz, q->Cz, c->kernel_h, c->kernel_w}) ||
      !default_product(&q->out, {q->Nz, c->num_output, q->S}) ||
      !default_product(&ho, {q->K, q->S}))
    return false;
  // The full form writes one output image per x image into an output sized for z's images;
  // the depthwise form pairs image i of x with image i of z and channel j with plane j.
  if (depthwise) return q->Nx >= q->Nz && q->Cz >= q->C && c->num_output == q->C;
  return q->Nx == q->Nz && c->num_output * q->C <= q->Cz;
}

}  // namespace

bool op_correlation_prepare(op_t *op) {
  op_correlation_t *c = (op_correlation_t *)op;
  LOOM_CHECK_EQ(2, op->input_size);
  LOOM_CHECK_EQ(4, op->input_tensors[0]->shape.dim_size);
  LOOM_CHECK_EQ(4, op->input_tensors[1]->shape.dim_size);
  const shape_t &x = op->input_tensors[0]->shape, &z = op->input_tensors[1]->shape;
  const bool depthwise = c->groups != 1;
  LOOM_CHECK_LT(0, x.dim[1]);
  // The depthwise output has x's channels, one per input channel (z may hold more planes).
  c->num_output = depthwise ? x.dim[1] : z.dim[1] / x.dim[1];
  c->kernel_h = z.dim[2];
  c->kernel_w = z.dim[3];
  // im2col takes the kernel as 16-bit values.
  LOOM_CHECK_GE(UINT16_MAX, c->kernel_h);
  LOOM_CHECK_GE(UINT16_MAX, c->kernel_w);
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK(default_nchw(op));
  // The output has z's images: the full form writes one per x image, the depthwise form reads
  // one x image per z image.
  if (depthwise)
    LOOM_CHECK_LE(z.dim[0], x.dim[0]);
  else
    LOOM_CHECK_EQ(x.dim[0], z.dim[0]);
  corr_sizes q;
  LOOM_CHECK(sizes(op, depthwise, &q));
  LOOM_CHECK(default_holds_floats(op->input_tensors[1], q.z));
  LOOM_CHECK(default_scratch(&c->gemm_a_buffer, (q.Nz ? q.z / q.Nz : 0) * sizeof(float)));
  LOOM_CHECK(default_scratch(&c->gemm_c_buffer, c->num_output * q.S * sizeof(float)));
  LOOM_CHECK(default_scratch(&c->col_buffer, q.K * q.S * sizeof(float)));
  std::memset(default_scratch_floats(c->col_buffer), 0, q.K * q.S * sizeof(float));
  if (depthwise) {
    op->forward = op_correlation_forward_depthwise;
    c->groups = uint32_t(q.C);
  } else {
    op->forward = op_correlation_forward;
  }
  return true;
}

namespace {

bool corr_run(op_t *op, bool depthwise) {
  const op_correlation_t *c = (const op_correlation_t *)op;
  corr_sizes q;
  if (!sizes(op, depthwise, &q)) return false;
  const float *x = default_floats(op->input_tensors[0], q.x);
  const float *z = default_floats(op->input_tensors[1], q.z);
  float *y = default_floats(&op->output_tensors[0], q.out);
  float *col = default_scratch_floats(c->col_buffer);
  if (!x || !z || !y || !col) return false;
  std::memset(y, 0, q.out * sizeof(float));
  const uint64_t taps = uint64_t(c->kernel_h) * c->kernel_w, plane = q.H * q.W;
  if (c->kernel_h > UINT16_MAX || c->kernel_w > UINT16_MAX) return false;
  const uint16_t kh = uint16_t(c->kernel_h), kw = uint16_t(c->kernel_w);
  for (uint64_t i = 0; i < q.Nz; ++i) {
    const float *zi = z + i * q.Cz * taps;
    if (depthwise) {
      for (uint64_t j = 0; j < q.C; ++j) {
        im2col(x + (i * q.C + j) * plane, col, 1, q.H, q.W, kh, kw, 0, 0, 1, 1, 1, 1);
        gemm_nt_axpy(1, q.S, taps, zi + j * taps, col, y + (i * q.C + j) * q.S, c->gemm_a_buffer,
                     c->gemm_c_buffer);
      }
    } else {
      im2col(x + i * q.C * plane, col, q.C, q.H, q.W, kh, kw, 0, 0, 1, 1, 1, 1);
      gemm_nt_axpy(c->num_output, q.S, q.K, zi, col, y + i * c->num_output * q.S,
                   c->gemm_a_buffer, c->gemm_c_buffer);
    }
  }
  return true;
}

}  // namespace

bool op_correlation_forward(op_t *op) {
  LOOM_CHECK(corr_run(op, false));
  return true;
}

bool op_correlation_forward_depthwise(op_t *op) {
  LOOM_CHECK(corr_run(op, true));
  return true;
}
