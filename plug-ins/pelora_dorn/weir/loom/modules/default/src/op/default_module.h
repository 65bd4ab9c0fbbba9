// The default module of loom: reference operators on host memory, reached by the framework
// through the op table of default_module_tp (module id 0, workspaces "default:%d", memory type
// "cpu_mem").
//
// Every operator <name> supplies op_<name>_create (a zeroed record of its own size),
// op_<name>_config (settings into the record), op_<name>_destroy (what the record owns beyond
// the head), op_<name>_free (the record; NULL allowed) and op_<name>_prepare (storage, element
// type, forward). A failed check prints the framework's check report naming the operator's
// source and makes the function fail: config and prepare return false (prepare then installs no
// forward), a forward returns false and writes nothing further.
#pragma once

#include <cstdint>

#include "loom_op.h"

extern const module_type_t default_module_tp;

// The five table functions of operator `name`.
#define DEFAULT_DECLARE_OP(name)                                                               \
  op_t *op_##name##_create(workspace_t *ws, uint64_t typecode, uint8_t input_count,           \
                           tensor_t **inputs);                                                  \
  bool op_##name##_config(op_t *op);                                                           \
  void op_##name##_destroy(op_t *op);                                                          \
  void op_##name##_free(op_t *op);                                                             \
  bool op_##name##_prepare(op_t *op);

#define DEFAULT_ELEMENTWISE_OPS(X)                                                          \
  X(sqrt) X(abs) X(floor) X(relu) X(relu6) X(tanh) X(sigmoid) X(exp) X(log) X(erf)         \
  X(hardsigmoid) X(add) X(sub) X(mul) X(div) X(pow) X(eltwise) X(scale) X(prelu)

DEFAULT_ELEMENTWISE_OPS(DEFAULT_DECLARE_OP)

/* Element-wise unary operators */

bool op_sqrt_forward(op_t *op);
bool op_abs_forward(op_t *op);
bool op_floor_forward(op_t *op);
bool op_relu_forward(op_t *op);
bool op_relu6_forward(op_t *op);
bool op_tanh_forward(op_t *op);
bool op_sigmoid_forward(op_t *op);
bool op_exp_forward(op_t *op);
bool op_log_forward(op_t *op);
bool op_erf_forward(op_t *op);
bool op_hardsigmoid_forward(op_t *op);

typedef struct op_hardsigmoid_t {
  op_t head;
  float alpha;  // item 1, default 0.2
  float beta;   // item 2, default 0.5
} op_hardsigmoid_t;

/* Element-wise binary operators */

bool op_add_forward(op_t *op);
bool op_sub_forward(op_t *op);
bool op_mul_forward(op_t *op);
bool op_div_forward(op_t *op);
bool op_pow_forward(op_t *op);

typedef struct op_eltwise_t {
  op_t head;
  uint32_t operation;  // 0 product, 1 weighted sum, 2 maximum
  float *coeff;        // one weight per input, in the op's own settings; NULL: every weight 1
} op_eltwise_t;

bool op_eltwise_forward_prod(op_t *op);
bool op_eltwise_forward_sum(op_t *op);
bool op_eltwise_forward_max(op_t *op);

typedef struct op_scale_t {
  op_t head;
  bool bias_term;
} op_scale_t;

bool op_scale_forward(op_t *op);
bool op_scale_forward_bias(op_t *op);

typedef struct op_prelu_t {
  op_t head;
  bool share;  // one slope for every element
} op_prelu_t;

bool op_prelu_forward(op_t *op);
bool op_prelu_forward_shared(op_t *op);
