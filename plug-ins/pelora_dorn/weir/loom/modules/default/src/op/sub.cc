// sub (0x12): out = a - b, broadcast. The forward runs the vectorised blocks of binary_fast; the
// reference has no shortcut beside equal shapes.
#include "binary.h"
#include "yew_x86.h"

DEFAULT_BINARY_FAST_FORWARD(sub, yew_x86_vec_sub, nullptr)

// The reference: the oracle of the fast path.
bool op_sub_forward_reference(op_t *op) {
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
