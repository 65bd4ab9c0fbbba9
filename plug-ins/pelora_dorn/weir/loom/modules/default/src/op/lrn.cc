// lrn (0x103): local response normalisation across channels, whatever norm_region says:
// y = x / (k + alpha / local_size x sum of the squares of local_size channels around c)^beta,
// with channels outside the image counting as zero. The squares sit in a padded stack of planes
// whose border planes stay zero; the window's sum slides from one channel to the next.
#include <cmath>
#include <cstring>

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

namespace {

// Planes of the padded stack: local_size + C - 1.
uint64_t padded_planes(const op_lrn_t *r, const image_split &s) {
  return uint64_t(r->local_size) + s.channels - 1;
}

}  // namespace

bool op_lrn_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_EQ(1, op->output_size);
  op_lrn_t *r = (op_lrn_t *)op;
  image_split s;
  LOOM_CHECK(default_image_split(op->input_tensors[0], &s));
  // No window, no stack: the squares would land past the planes.
  LOOM_CHECK_LE(1, r->local_size);
  const uint64_t stack = padded_planes(r, s) * s.positions;
  LOOM_CHECK(default_float_scratch(&r->scale_buffer, s.positions));
  LOOM_CHECK(default_float_scratch(&r->padded_buffer, stack));
  if (stack) std::memset(mem_host_data(r->padded_buffer), 0, stack * sizeof(float));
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
  const uint64_t L = r->local_size, planes = padded_planes(r, s);
  LOOM_CHECK(r->scale_buffer && r->padded_buffer);
  LOOM_CHECK_LE(P * 4, r->scale_buffer->tp->size(r->scale_buffer));
  LOOM_CHECK_LE(planes * P * 4, r->padded_buffer->tp->size(r->padded_buffer));
  float *scale = (float *)mem_host_data(r->scale_buffer);
  float *padded = (float *)mem_host_data(r->padded_buffer);
  const uint64_t pre = L / 2;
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
    for (uint64_t i = 0; i < C * P; ++i) padded[pre * P + i] = in[i] * in[i];
    for (uint64_t i = 0; i < P; ++i) scale[i] = 0.0f;
    for (uint64_t c = 0; c < L; ++c)
      for (uint64_t i = 0; i < P; ++i) scale[i] = scale[i] + padded[c * P + i];
    normalise(in, out);
    for (uint64_t c = 1; c < C; ++c) {
      const float *gone = padded + (c - 1) * P, *come = padded + (c + L - 1) * P;
      for (uint64_t i = 0; i < P; ++i) {
        const float rest = scale[i] - gone[i];
        scale[i] = rest + come[i];
      }
      normalise(in + c * P, out + c * P);
    }
  }
  return true;
}
