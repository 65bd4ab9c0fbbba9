// One spatial output extent of pooling, shared by the operator library and the compiled-graph
// runtime: the single-precision quotient, rounded down or up, plus one; then, when any pad is
// set, one fewer where the last window would start past the input and its leading pad.
#ifndef PELORA_DORN_X86_OPERATORS_POOL_POOLED_EXTENT_H
#define PELORA_DORN_X86_OPERATORS_POOL_POOLED_EXTENT_H

#include <math.h>
#include <stdint.h>

namespace yew_x86::pool {

// -1 for a zero stride or window, or a window that does not fit the padded input.
inline int64_t pooledExtent(uint64_t n, uint64_t k, uint64_t pad, uint64_t stride, bool ceil_mode,
                            bool any_pad) {
  if (stride == 0 || k == 0 || k > n + 2 * pad) return -1;
  const float q = float(2 * pad + n - k) / float(stride);
  int64_t out = int64_t(ceil_mode ? ceilf(q) : floorf(q)) + 1;
  if (any_pad && uint64_t(out - 1) * stride >= pad + n) --out;
  return out;
}

}  // namespace yew_x86::pool

#endif
