// hardsigmoid (0x137): alpha x + beta in single precision (product rounded, then the sum),
// clamped to [0, 1]. A NaN input gives NaN.
#include "unary.h"

op_t *op_hardsigmoid_create(workspace_t *, uint64_t, uint8_t, tensor_t **) {
  return default_record_new<op_hardsigmoid_t>();
}

bool op_hardsigmoid_config(op_t *op) {
  LOOM_CHECK(op_setting_single_get(op, 1, 10, &((op_hardsigmoid_t*)op)->alpha));
  LOOM_CHECK(op_setting_single_get(op, 2, 10, &((op_hardsigmoid_t*)op)->beta));
  return true;
}

void op_hardsigmoid_destroy(op_t *) {}

void op_hardsigmoid_free(op_t *op) { std::free(op); }

namespace {

struct hard_sigmoid {
  float alpha, beta;
  float operator()(float x) const {
    const float ax = alpha * x;
    const float y = ax + beta;
    if (y > 1.0f) return 1.0f;
    if (y < 0.0f) return 0.0f;
    return y;
  }
};

}  // namespace

DEFAULT_UNARY_RUN(hardsigmoid, (hard_sigmoid{((op_hardsigmoid_t *)op)->alpha,
                                             ((op_hardsigmoid_t *)op)->beta}))
