// pow (0x16): out = a raised to the power b (the math library's single-precision power),
// broadcast; no shortcut beside equal shapes.
#include "binary.h"

bool op_pow_forward(op_t *op) {
  binary_view_t v;
  LOOM_CHECK(binary_view(op, &v));
  if (v.n == 0) return true;
  if (v.same_shape)
    binary_same(v, binary_pow());
  else
    binary_general(v, binary_pow());
  return true;
}

DEFAULT_BINARY_OP(pow)
