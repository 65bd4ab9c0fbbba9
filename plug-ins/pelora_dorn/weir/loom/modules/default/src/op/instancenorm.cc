// instancenorm (0x125): each image's channel normalised by its own mean and variance over its
// positions, then scaled and shifted per channel (inputs x, scale, bias), in single precision.
#include <cmath>

#include "pool_norm.h"

op_t *op_instancenorm_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_instancenorm_t>();
}

bool op_instancenorm_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 10, &((op_instancenorm_t*)op)->eps));
  return true;
}

// op_instancenorm_free releases only the record, so the scratch has to be dropped here first,
// while its pointers can still be read.
void op_instancenorm_destroy(op_t *op) {
  op_instancenorm_t *r = (op_instancenorm_t *)op;
  mem_drop(r->mean_buffer);
  mem_drop(r->var_buffer);
  r->mean_buffer = r->var_buffer = nullptr;
}

void op_instancenorm_free(op_t *op) { std::free(op); }

bool op_instancenorm_prepare(op_t *op) {
  DEFAULT_PREPARE_FLOAT32(op);
  LOOM_CHECK_EQ(3, op->input_size);
  LOOM_CHECK_EQ(1, op->output_size);
  image_split s;
  LOOM_CHECK(default_image_split(op->input_tensors[0], &s));
  LOOM_CHECK(default_holds_floats(op->input_tensors[1], s.channels));
  LOOM_CHECK(default_holds_floats(op->input_tensors[2], s.channels));
  op_instancenorm_t *r = (op_instancenorm_t *)op;
  // One mean and one variance per plane: 2 images of 3 channels take 6 floats in each buffer.
  LOOM_CHECK(default_float_scratch(&r->mean_buffer, s.images * s.channels));
  LOOM_CHECK(default_float_scratch(&r->var_buffer, s.images * s.channels));
  op->forward = op_instancenorm_forward;
  return true;
}

bool op_instancenorm_forward(op_t *op) {
  op_instancenorm_t *r = (op_instancenorm_t *)op;
  LOOM_CHECK_EQ(3, op->input_size);
  LOOM_CHECK_EQ(1, op->output_size);
  image_split s;
  LOOM_CHECK(default_image_split(op->input_tensors[0], &s));
  const uint64_t planes = s.images * s.channels, P = s.positions, n = planes * P;
  // Past this return P and the channel count are non-zero, which the divisions by P and the modulo
  // below rely on.
  if (n == 0) return true;
  const float *x = default_floats(op->input_tensors[0], n);
  float *y = default_floats(&op->output_tensors[0], n);
  const float *gamma = default_floats(op->input_tensors[1], s.channels);
  const float *beta = default_floats(op->input_tensors[2], s.channels);
  LOOM_CHECK(x && y && gamma && beta && default_holds_floats(&op->output_tensors[0], n));
  LOOM_CHECK(r->mean_buffer && r->var_buffer);
  // The shape is split afresh on every run, so scratch sized in prepare is measured against the
  // current plane count; an input grown since then fails here.
  LOOM_CHECK_LE(planes * 4, r->mean_buffer->tp->size(r->mean_buffer));
  LOOM_CHECK_LE(planes * 4, r->var_buffer->tp->size(r->var_buffer));
  float *mean = (float *)mem_host_data(r->mean_buffer), *var = (float *)mem_host_data(r->var_buffer);
  for (uint64_t p = 0; p < planes; ++p) {
    const float *in = x + p * P;
    float sum = 0.0f;
    for (uint64_t i = 0; i < P; ++i) sum = sum + in[i];
    mean[p] = sum / float(P);
    float sq = 0.0f;
    // Needs the finished mean, hence a second pass. The divisor is P, not P - 1: values 1 and 3
    // give mean 2 and variance 1.
    for (uint64_t i = 0; i < P; ++i) sq = sq + powf(in[i] - mean[p], 2.0f);
    var[p] = sq / float(P);
    // Planes run image by image: with 3 channels, plane 4 is channel 1 of image 1.
    const uint64_t c = p % s.channels;
    // With a positive eps a constant plane, whose variance is 0, divides by a non-zero root and
    // comes out as beta.
    const float sd = sqrtf(r->eps + var[p]);
    for (uint64_t i = 0; i < P; ++i) {
      const float scaled = (in[i] - mean[p]) * gamma[c];
      const float q = scaled / sd;
      y[p * P + i] = q + beta[c];
    }
  }
  return true;
}
