#include "rules_common.h"

int32_t rule_first_free_axis(const shape_t *shape) {
  int32_t a = 0;
  while (a == shape->batch_axis || a == shape->channel_axis) ++a;
  return a;
}

int32_t rule_last_free_axis(const shape_t *shape) {
  int32_t a = 3;
  while (a == shape->batch_axis || a == shape->channel_axis) --a;
  return a;
}

bool rule_window_extent(uint32_t x, uint32_t pad, uint32_t kernel, uint32_t stride, uint32_t hole,
                        uint32_t *out) {
  LOOM_CHECK_LT(0, stride);
  // Signed and wide, the formula gives the unsigned one's value wherever that one does not wrap
  // (a kernel or hole of 0 included).
  const wide_t padded = wide_t(x) + 2 * wide_t(pad);
  const wide_t dilated = wide_t(hole) * (wide_t(kernel) - 1) + 1;
  LOOM_CHECK_LE(dilated, padded);
  return rule_extent((padded - dilated) / stride + 1, out);
}

bool rule_extent(wide_t value, uint32_t *out) {
  LOOM_CHECK_LE(0, value);
  LOOM_CHECK_LE(value, max_extent);
  *out = uint32_t(value);
  return true;
}
