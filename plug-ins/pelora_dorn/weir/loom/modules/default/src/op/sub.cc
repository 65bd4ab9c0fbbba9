// sub (0x12): out = a - b, broadcast; no shortcut beside equal shapes.
#include "binary.h"

bool op_sub_forward(op_t *op) {
  binary_view_t v;
  LOOM_CHECK(binary_view(op, &v));
  if (v.n == 0) return true;
  if (v.same_shape)
    binary_same(v, binary_sub());
  else
    binary_general(v, binary_sub());
  return true;
}

DEFAULT_BINARY_OP(sub)
