// floor (0x135): through a truncation to a signed 32-bit integer, one less for negative inputs
// that are not whole; a negative whole number is its own floor. Zeros give +0. Values at or past
// 2^31 in magnitude are whole already and pass unchanged, as do NaN and the infinities (the
// conversion would be undefined for them).
#include <cmath>
#include <cstdint>

#include "unary.h"

namespace {

inline float floor_through_int32(float x) {
  if (!(std::fabs(x) < 2147483648.0f)) return x;
  const int32_t t = int32_t(x);
  if (x >= 0 || float(t) == x) return float(t);
  return float(t - 1);
}

}  // namespace

DEFAULT_UNARY_OP(floor, floor_through_int32)
