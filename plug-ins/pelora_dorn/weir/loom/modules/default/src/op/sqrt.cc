// sqrt (0x1): the square root taken in double precision and rounded once, which equals the
// correctly rounded single-precision root; negative inputs give NaN.
#include <emmintrin.h>

#include <cmath>

#include "unary.h"

namespace {

// A double holds more than twice a float's digits plus two, so rounding the double root to
// float gives the float root itself: SSE's root, four at a time, has the same bits (NaNs too:
// the conversions keep a payload's leading bits and both quiet it alike).
void sqrt_array(const float *x, float *y, uint64_t n) {
  uint64_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(y + i, _mm_sqrt_ps(_mm_loadu_ps(x + i)));
  for (; i < n; ++i) y[i] = float(std::sqrt(double(x[i])));
}

}  // namespace

DEFAULT_UNARY_ARRAY_OP(sqrt, sqrt_array)
