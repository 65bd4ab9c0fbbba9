// The inner step of the local convolution, one body per level (the plain one and the rows of
// local_conv_levels.inc): for one filter tap (i, j), out(y, x) += padded(y + i, x + j) x
// plane(y, x) over the H x W output.
#ifndef PELORA_DORN_X86_OPERATORS_CONV_LOCAL_LOCAL_CONV_KERNELS_H
#define PELORA_DORN_X86_OPERATORS_CONV_LOCAL_LOCAL_CONV_KERNELS_H

#include <cstdint>

#include "isa_dispatch.h"
#include "simd/lanes_scalar.h"

namespace yew_x86 {
namespace local_conv {

using TapFn = void (*)(const float *padded, int64_t Wp, const float *plane, float *out, int64_t H,
                       int64_t W, int64_t i, int64_t j);

void tapPlain(const float *, int64_t, const float *, float *, int64_t, int64_t, int64_t, int64_t);
#define YEW_LOCAL_CONV_TAP(name, level)                                                   \
  void tap_##name(const float *, int64_t, const float *, float *, int64_t, int64_t, int64_t, \
                  int64_t);
#include "conv/local/local_conv_levels.inc"
#undef YEW_LOCAL_CONV_TAP

// The body of the best row at or below the level (tapPlain below every row).
TapFn tapFor(Level level);

// Every output in the same order at every width: the lane count changes only the grouping.
template <class K, class MP>
void tap(const float *padded, int64_t Wp, const float *plane, float *out, int64_t H, int64_t W,
         int64_t i, int64_t j) {
  using S = Scalar<float>;
  for (int64_t y = 0; y < H; ++y) {
    const float *src = padded + (y + i) * Wp + j;
    const float *w = plane + y * W;
    float *o = out + y * W;
    int64_t x = 0;
    for (; x + int64_t(K::W) <= W; x += int64_t(K::W))
      K::store(o + x, MP::template madd<K>(K::load(src + x), K::load(w + x), K::load(o + x)));
    for (; x < W; ++x) o[x] = MP::template madd<S>(src[x], w[x], o[x]);
  }
}

}  // namespace local_conv
}  // namespace yew_x86

#endif
