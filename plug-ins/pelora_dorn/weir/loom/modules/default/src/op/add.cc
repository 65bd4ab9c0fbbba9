// add (0x11): out = a + b, broadcast; a one-element B and a B of (N, 1, 1, W) rows take
// shortcuts.
#include "binary.h"

bool op_add_forward(op_t *op) {
  binary_view_t v;
  LOOM_CHECK(binary_view(op, &v));
  if (v.n == 0) return true;
  if (v.same_shape)
    binary_same(v, binary_add());
  else if (v.nb == 1)
    binary_scalar(v, binary_add());
  else if (binary_rows_apply(v))
    binary_rows(v, binary_add());
  else
    binary_general(v, binary_add());
  return true;
}

DEFAULT_BINARY_OP(add)
