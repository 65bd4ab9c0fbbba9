// The shape of every element-wise unary operator: one FLOAT32 input, one output of its shape,
// out[i] = f(in[i]). Element i is read before it is written, so the output may share the
// input's memory.
#pragma once

#include "default_module.h"
#include "op_common.h"

// out[i] = f(in[i]) for i < n.
template <typename F>
inline void unary_map(const float *in, float *out, uint64_t n, F f) {
  for (uint64_t i = 0; i < n; ++i) out[i] = f(in[i]);
}

// The prepare and forward of unary operator `name` over the element function F (a lambda or
// functor expression taking `op`, for operators with settings). Expanded in the operator's own
// source, so that its checks name that file.
#define DEFAULT_UNARY_RUN(name, F) \
  DEFAULT_UNARY_RUN_ARRAY(name, [&](const float *x, float *y, uint64_t n) { unary_map(x, y, n, F); })

// The same over an array function G(in, out, n) that maps a whole run at once.
#define DEFAULT_UNARY_RUN_ARRAY(name, G)                                             \
  bool op_##name##_prepare(op_t *op) {                                               \
    DEFAULT_PREPARE_FLOAT32(op);                                                     \
    LOOM_CHECK_EQ(1, op->output_size);                                               \
    op->forward = op_##name##_forward;                                               \
    return true;                                                                     \
  }                                                                                  \
  bool op_##name##_forward(op_t *op) {                                               \
    LOOM_CHECK_EQ(1, op->input_size);                                                \
    LOOM_CHECK_EQ(1, op->output_size);                                               \
    tensor_t *out = &op->output_tensors[0];                                          \
    uint64_t n;                                                                      \
    LOOM_CHECK(default_count(&out->shape, &n));                                      \
    if (n == 0) return true;                                                         \
    const float *x = default_floats(op->input_tensors[0], n);                        \
    float *y = default_floats(out, n);                                               \
    LOOM_CHECK(x && y);                                                              \
    G(x, y, n);                                                                      \
    return true;                                                                     \
  }

// The table functions of a unary operator without settings.
#define DEFAULT_UNARY_TABLE(name)                                                    \
  op_t *op_##name##_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {          \
    return default_record_new<op_t>();                                               \
  }                                                                                  \
  bool op_##name##_config(op_t *) { return true; }                                   \
  void op_##name##_destroy(op_t *) {}                                                \
  void op_##name##_free(op_t *op) { std::free(op); }
#define DEFAULT_UNARY_OP(name, F) DEFAULT_UNARY_TABLE(name) DEFAULT_UNARY_RUN(name, F)
#define DEFAULT_UNARY_ARRAY_OP(name, G) DEFAULT_UNARY_TABLE(name) DEFAULT_UNARY_RUN_ARRAY(name, G)
