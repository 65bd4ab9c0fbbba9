// mul (0x13): out = a x b, broadcast. The forward runs the vectorised blocks of binary_fast; the
// reference has no shortcut beside equal shapes.
#include "binary.h"
#include "yew_x86.h"

DEFAULT_BINARY_FAST_FORWARD(mul, yew_x86_vec_mul, yew_x86_vec_scale)

// The reference: the oracle of the fast path.
bool op_mul_forward_reference(op_t *op) {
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
