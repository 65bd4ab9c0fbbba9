// div (0x14): out = a / b, broadcast. The forward runs the vectorised blocks of binary_fast; in
// the reference a one-element divisor takes the scalar shortcut.
#include "binary.h"
#include "yew_x86.h"

DEFAULT_BINARY_FAST_FORWARD(div, nullptr, nullptr)

// The reference: the oracle of the fast path.
bool op_div_forward_reference(op_t *op) {
  binary_view_t v;
  LOOM_CHECK(binary_view(op, &v));
  if (v.n == 0) return true;
  if (v.same_shape)
    binary_same(v, binary_div());
  else if (v.nb == 1)
    binary_scalar(v, binary_div());
  else
    binary_general(v, binary_div());
  return true;
}

DEFAULT_BINARY_OP(div)
