// lrn (0x103): local response normalisation across channels, whatever norm_region says:
// y = x / (k + alpha / local_size x sum of the squares of local_size channels around c)^beta,
// with channels outside the image counting as zero. The window slides over a stack of
// local_size + C - 1 planes whose planes around the C planes of squares are zero: those are
// never stored (a window far wider than the channels must not cost memory), and adding or
// removing one of them, which leaves the sum as it is, is skipped.
#include <algorithm>
#include <cmath>

#include "pool_norm.h"

op_t *op_lrn_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_lrn_t>();
}

bool op_lrn_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 7, &((op_lrn_t*)op)->local_size));
  LOOM_CHECK(op_setting_single_get(op, 2, 10, &((op_lrn_t*)op)->alpha));
  LOOM_CHECK(op_setting_single_get(op, 3, 10, &((op_lrn_t*)op)->beta));
  LOOM_CHECK(op_setting_single_get(op, 4, 10, &((op_lrn_t*)op)->k));
  LOOM_CHECK(op_setting_single_get(op, 5, 7, &((op_lrn_t*)op)->norm_region));
  return true;
}

void op_lrn_destroy(op_t *op) {
  op_lrn_t *r = (op_lrn_t *)op;
  mem_drop(r->scale_buffer);
  mem_drop(r->padded_buffer);
  r->scale_buffer = r->padded_buffer = nullptr;
}

void op_lrn_free(op_t *op) { std::free(op); }

bool op_lrn_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_EQ(1, op->output_size);
  op_lrn_t *r = (op_lrn_t *)op;
  image_split s;
  LOOM_CHECK(default_image_split(op->input_tensors[0], &s));
  // No window, no stack: the squares would land past the planes.
  LOOM_CHECK_LE(1, r->local_size);
  LOOM_CHECK(default_float_scratch(&r->scale_buffer, s.positions));
  LOOM_CHECK(default_float_scratch(&r->padded_buffer, s.channels * s.positions));
  op->forward = op_lrn_forward;
  return true;
}

bool op_lrn_forward(op_t *op) {
  op_lrn_t *r = (op_lrn_t *)op;
  LOOM_CHECK_EQ(1, op->input_size);
  LOOM_CHECK_EQ(1, op->output_size);
  LOOM_CHECK_LE(1, r->local_size);
  image_split s;
  LOOM_CHECK(default_image_split(op->input_tensors[0], &s));
  const uint64_t C = s.channels, P = s.positions, n = s.images * C * P;
  if (n == 0) return true;
  const float *x = default_floats(op->input_tensors[0], n);
  float *y = default_floats(&op->output_tensors[0], n);
  LOOM_CHECK(x && y && default_holds_floats(&op->output_tensors[0], n));
  // C x P and L are below 2^32, so no sum of them below wraps.
  const uint64_t L = r->local_size;
  LOOM_CHECK(r->scale_buffer && r->padded_buffer);
  LOOM_CHECK_LE(P * 4, r->scale_buffer->tp->size(r->scale_buffer));
  LOOM_CHECK_LE(C * P * 4, r->padded_buffer->tp->size(r->padded_buffer));
  float *scale = (float *)mem_host_data(r->scale_buffer);
  float *squares = (float *)mem_host_data(r->padded_buffer);
  // Plane j of the stack is channel j - pre, or zero outside the channels.
  const uint64_t pre = L / 2;
  auto plane = [&](uint64_t j) -> const float * {
    return j >= pre && j - pre < C ? squares + (j - pre) * P : nullptr;
  };
  const float a = r->alpha / float(L);
  auto normalise = [&](const float *in, float *out) {
    for (uint64_t i = 0; i < P; ++i) {
      const float base = a * scale[i] + r->k;
      out[i] = float(double(in[i]) / std::pow(double(base), double(r->beta)));
    }
  };
  for (uint64_t b = 0; b < s.images; ++b) {
    const float *in = x + b * C * P;
    float *out = y + b * C * P;
    for (uint64_t i = 0; i < C * P; ++i) squares[i] = in[i] * in[i];
    for (uint64_t i = 0; i < P; ++i) scale[i] = 0.0f;
    // Planes 0 .. L - 1 of the stack: the channels among them, in order.
    for (uint64_t c = 0; c < std::min(C, L - pre); ++c)
      for (uint64_t i = 0; i < P; ++i) scale[i] = scale[i] + squares[c * P + i];
    normalise(in, out);
    for (uint64_t c = 1; c < C; ++c) {
      const float *gone = plane(c - 1), *come = plane(c + L - 1);
      for (uint64_t i = 0; i < P; ++i) {
        const float rest = gone ? scale[i] - gone[i] : scale[i];
        scale[i] = come ? rest + come[i] : rest;
      }
      normalise(in + c * P, out + c * P);
    }
  }
  return true;
}
