// relu6 (0x11e): relu, then capped at 6 (NaN gives +0).
#include "unary.h"

DEFAULT_UNARY_OP(relu6, [](float x) {
  const float r = x > 0 ? x : 0.0f;
  return r < 6.0f ? r : 6.0f;
})
