// The reductions (reducemin, reducemax, reducemean, reduceprod, reducesum, reducel2) and argmax.
// A reduction copies its input once and folds it in place, axis by axis in increasing order, so
// that every pass reads contiguous slices; a single axis is folded straight from the input.
#pragma once

#include <cstdint>

#include "default_module.h"
#include "op_common.h"
#include "pool_norm.h"

#define DEFAULT_REDUCE_OPS(X) X(reducemin) X(reducemax) X(reducemean) X(reduceprod) X(reducesum) X(reducel2)

#define DEFAULT_REDUCE_RECORD(name)                                                     \
  typedef struct op_##name##_t {                                                       \
    op_t head;                                                                         \
    int32_t *axes;       /* the axis list in the op's own settings */                  \
    mem_t *reduce_buffer; /* the working copy of the input */                          \
  } op_##name##_t;                                                                     \
  bool op_##name##_forward(op_t *op);

DEFAULT_REDUCE_OPS(DEFAULT_REDUCE_RECORD)
DEFAULT_REDUCE_OPS(DEFAULT_DECLARE_OP)
DEFAULT_DECLARE_OP(argmax)

typedef struct op_argmax_t {
  op_t head;
  int32_t axis;
  int32_t keepdims;
  int32_t select_last_index;
  mem_t *max_buffer;  // the running maxima of one outer block
} op_argmax_t;

bool op_argmax_forward_first(op_t *op);
bool op_argmax_forward_last(op_t *op);

enum reduce_kind { REDUCE_MIN, REDUCE_MAX, REDUCE_MEAN, REDUCE_PROD, REDUCE_SUM, REDUCE_L2 };

// Why a reduction's axes are refused, or NULL when they are accepted: every entry (negative ones
// count from the end of rank) names an axis below rank, and none twice. marked[k] tells whether
// axis k is listed.
const char *reduce_axes_fault(const int32_t *axes, uint64_t len, int32_t rank, bool *marked);

// The reduction of in (shape `shape`, count n) over the marked axes (none marked: over every
// element) into out's m values, through buffer (room for n floats).
void reduce_run(reduce_kind kind, const float *in, const shape_t &shape, uint64_t n,
                const bool *marked, bool any_marked, float *buffer, float *out, uint64_t m);

// reduce_run's copy and passes, axis by axis, whatever the axes: its own path for two or more
// marked axes, and the oracle of its one-axis shortcut.
void reduce_passes(reduce_kind kind, const float *in, const shape_t &shape, uint64_t n,
                   const bool *marked, bool any_marked, float *buffer, float *out, uint64_t m);

// The axis list as the forward reads it again (len, axes, marked), refused when an axis lies
// outside the rank or repeats, and the input's shape and count n.
#define DEFAULT_REDUCE_AXES(op)                                                            \
  uint64_t len, n;                                                                        \
  int32_t *axes;                                                                          \
  bool marked[LOOM_MAX_DIMS];                                                             \
  LOOM_CHECK(op_setting_array_get(op, 1, 3,&len,&axes));                                  \
  const shape_t &shape = op->input_tensors[0]->shape;                                     \
  const char *fault = reduce_axes_fault(axes, len, shape.dim_size, marked);               \
  if (fault) return LOOM_REJECT(fault);                                                   \
  LOOM_CHECK(default_count(&shape, &n))

// Table functions and forward of reduction `name`, expanded in its own source so that its checks
// name that file.
#define DEFAULT_REDUCE_OP(name, kind)                                                      \
  op_t *op_##name##_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {               \
    return default_record_new<op_##name##_t>();                                           \
  }                                                                                       \
  bool op_##name##_config(op_t *op) {                                                     \
    uint64_t len;                                                                         \
    LOOM_CHECK(op_setting_array_get(op, 1, 3,&len, &((op_##name##_t*)op)->axes));         \
    return true;                                                                          \
  }                                                                                       \
  void op_##name##_destroy(op_t *op) {                                                    \
    op_##name##_t *r = (op_##name##_t *)op;                                               \
    mem_drop(r->reduce_buffer);                                                           \
    r->reduce_buffer = nullptr;                                                           \
  }                                                                                       \
  void op_##name##_free(op_t *op) { std::free(op); }                                      \
  bool op_##name##_prepare(op_t *op) {                                                    \
    DEFAULT_PREPARE_FLOAT32(op);                                                          \
    LOOM_CHECK_EQ(1, op->output_size);                                                    \
    DEFAULT_REDUCE_AXES(op);                                                              \
    op_##name##_t *r = (op_##name##_t *)op;                                               \
    LOOM_CHECK(default_float_scratch(&r->reduce_buffer, n));                                    \
    op->forward = op_##name##_forward;                                                    \
    return true;                                                                          \
  }                                                                                       \
  bool op_##name##_forward(op_t *op) {                                                    \
    LOOM_CHECK_EQ(1, op->input_size);                                                     \
    LOOM_CHECK_EQ(1, op->output_size);                                                    \
    DEFAULT_REDUCE_AXES(op);                                                              \
    uint64_t m;                                                                           \
    LOOM_CHECK(default_count(&op->output_tensors[0].shape, &m));                          \
    if (m == 0) return true;                                                              \
    op_##name##_t *r = (op_##name##_t *)op;                                               \
    const float *x = n ? default_floats(op->input_tensors[0], n) : nullptr;               \
    float *y = default_floats(&op->output_tensors[0], m);                                 \
    LOOM_CHECK(y && (n == 0 || x));                                                       \
    LOOM_CHECK(r->reduce_buffer && r->reduce_buffer->tp->size(r->reduce_buffer) >= n * 4); \
    /* The result is read from the working copy, which holds n values. */                \
    LOOM_CHECK(n == 0 || m <= n);                                                         \
    reduce_run(kind, x, shape, n, marked, len != 0, (float *)mem_host_data(r->reduce_buffer), \
               y, m);                                                                     \
    return true;                                                                          \
  }
