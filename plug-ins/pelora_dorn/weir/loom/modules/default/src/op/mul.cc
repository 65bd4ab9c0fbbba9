// mul (0x13): out = a x b, broadcast; no shortcut beside equal shapes.
#include "binary.h"

bool op_mul_forward(op_t *op) {
  binary_view_t v;
  LOOM_CHECK(binary_view(op, &v));
  if (v.n == 0) return true;
  if (v.same_shape)
    binary_same(v, binary_mul());
  else
    binary_general(v, binary_mul());
  return true;
}

DEFAULT_BINARY_OP(mul)
