// Pooling and normalisation: pool, lrn, bn, batchnorm, instancenorm, lpnormalization, softmax.
// Image operators read input 0 as N (axis 0), C (axis 1) and the positions of the remaining axes.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

#include "default_module.h"
#include "op_common.h"

#define DEFAULT_POOL_NORM_OPS(X) \
  X(pool) X(lrn) X(bn) X(batchnorm) X(instancenorm) X(lpnormalization) X(softmax)

DEFAULT_POOL_NORM_OPS(DEFAULT_DECLARE_OP)

typedef struct op_pool_t {
  op_t head;
  uint32_t pool_method;  // 0 max, 1 average
  uint32_t pad_h, pad_w, kernel_h, kernel_w, stride_h, stride_w;
  bool ceil_mode;  // read by the shape check
} op_pool_t;

bool op_pool_forward_max(op_t *op);
bool op_pool_forward_ave(op_t *op);

typedef struct op_lrn_t {
  op_t head;
  uint32_t local_size;
  float alpha, beta, k;
  uint32_t norm_region;  // always across channels
  mem_t *scale_buffer;   // one plane
  mem_t *padded_buffer;  // the C planes of squares; the window's planes past them are zeros
} op_lrn_t;

bool op_lrn_forward(op_t *op);

// The statistics records: eps, then per-channel (instancenorm: per image and channel) scratch.
#define DEFAULT_STATS_RECORD(name) \
  typedef struct op_##name##_t {   \
    op_t head;                     \
    float eps;                     \
    mem_t *mean_buffer;            \
    mem_t *var_buffer;             \
  } op_##name##_t;

DEFAULT_STATS_RECORD(bn)
DEFAULT_STATS_RECORD(batchnorm)
DEFAULT_STATS_RECORD(instancenorm)

bool op_bn_forward_stats(op_t *op);
bool op_bn_forward_batch(op_t *op);
bool op_batchnorm_forward_stats(op_t *op);
bool op_batchnorm_forward_batch(op_t *op);
bool op_instancenorm_forward(op_t *op);

typedef struct op_lpnormalization_t {
  op_t head;
  int32_t p;     // 1 or 2
  int32_t axis;  // negative counts from the end
} op_lpnormalization_t;

bool op_lpnormalization_forward_l1(op_t *op);
bool op_lpnormalization_forward_l2(op_t *op);

typedef struct op_softmax_t {
  op_t head;
  uint32_t axis;
} op_softmax_t;

bool op_softmax_forward(op_t *op);

// Extents of input 0 read as outer x length x inner around axis (axis < dim_size).
struct axis_split {
  uint64_t outer, length, inner;
};
axis_split default_split(const shape_t &shape, int32_t axis);

// A scratch memory of the module's memory type, created on first use, with room for count
// floats. False when it cannot be made that large.
bool default_float_scratch(mem_t **mem, uint64_t count);

// Input 0 as images x channels x positions: axis 0, axis 1 and the product of the rest (1 for
// fewer than three axes). False for fewer than two axes or a count the forwards cannot index.
struct image_split {
  uint64_t images, channels, positions;
};
bool default_image_split(const tensor_t *t, image_split *s);

// bn and batchnorm: `stats_inputs` is the input count of the given-statistics form (5 and 3),
// two fewer the computed form; gamma and beta are inputs 1 and 2 when `gamma_beta`.
// The prepare's part after the common steps: every further input holds a value per channel, the
// computed form has its scratch. False when the inputs or the scratch fall short.
bool batch_norm_ready(op_t *op, mem_t **mean_buffer, mem_t **var_buffer, uint64_t stats_inputs);
// One run of either form, by the input count; false when a tensor or the scratch falls short.
bool batch_norm_run(op_t *op, float eps, mem_t *mean_buffer, mem_t *var_buffer,
                    uint64_t stats_inputs, bool gamma_beta);

// The table functions of bn and batchnorm, expanded in each one's own source.
#define DEFAULT_BATCH_NORM_OP(name, stats_inputs, gamma_beta)                                  \
  op_t *op_##name##_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {                    \
    return default_record_new<op_##name##_t>();                                                \
  }                                                                                            \
  bool op_##name##_config(op_t *op) {                                                          \
    LOOM_CHECK(op_setting_single_get(op, 1, 10, &((op_##name##_t*)op)->eps));                  \
    return true;                                                                               \
  }                                                                                            \
  void op_##name##_destroy(op_t *op) {                                                         \
    op_##name##_t *r = (op_##name##_t *)op;                                                    \
    mem_drop(r->mean_buffer);                                                                  \
    mem_drop(r->var_buffer);                                                                   \
    r->mean_buffer = r->var_buffer = nullptr;                                                  \
  }                                                                                            \
  void op_##name##_free(op_t *op) { std::free(op); }                                           \
  bool op_##name##_prepare(op_t *op) {                                                         \
    DEFAULT_PREPARE_FLOAT32(op);                                                               \
    LOOM_CHECK_EQ(1, op->output_size);                                                         \
    op_##name##_t *r = (op_##name##_t *)op;                                                    \
    LOOM_CHECK(batch_norm_ready(op, &r->mean_buffer, &r->var_buffer, stats_inputs));           \
    op->forward = op->input_size == stats_inputs ? op_##name##_forward_stats                   \
                                                 : op_##name##_forward_batch;                  \
    return true;                                                                               \
  }                                                                                            \
  bool op_##name##_forward_stats(op_t *op) {                                                   \
    op_##name##_t *r = (op_##name##_t *)op;                                                    \
    LOOM_CHECK(batch_norm_run(op, r->eps, r->mean_buffer, r->var_buffer, stats_inputs,         \
                              gamma_beta));                                                    \
    return true;                                                                               \
  }                                                                                            \
  bool op_##name##_forward_batch(op_t *op) {                                                   \
    op_##name##_t *r = (op_##name##_t *)op;                                                    \
    LOOM_CHECK(batch_norm_run(op, r->eps, r->mean_buffer, r->var_buffer, stats_inputs,         \
                              gamma_beta));                                                    \
    return true;                                                                               \
  }

// Columns k .. k + 3 of four rows `stride` floats apart (x points at row 0, column k), as four
// vectors of one column each, lane q from row q: rows folded in k order four at a time.
inline void four_columns(const float *x, uint64_t stride, __m128 (&c)[4]) {
  c[0] = _mm_loadu_ps(x);
  c[1] = _mm_loadu_ps(x + stride);
  c[2] = _mm_loadu_ps(x + 2 * stride);
  c[3] = _mm_loadu_ps(x + 3 * stride);
  _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
}
