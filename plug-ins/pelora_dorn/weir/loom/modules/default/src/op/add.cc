// add (0x11): out = a + b, broadcast. The forward runs the vectorised blocks of binary_fast; the
// reference keeps its shortcuts (a one-element B, a B of (N, 1, 1, W) rows).
#include "binary.h"
#include "yew_x86.h"

DEFAULT_BINARY_FAST_FORWARD(add, yew_x86_vec_add, yew_x86_vec_add_scalar)

// The reference: the oracle of the fast path.
bool op_add_forward_reference(op_t *op) {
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
