// What the scalar and the 256-bit warp kernels share: the border rules that turn an integer
// source position into the pixels a destination pixel takes, written once over element type,
// channel count and border rule. The paths differ only in how they find the positions and
// weights and how they blend (each source adds its own).
//
// Everything here has internal linkage: each source compiles it for its own instruction set,
// and the linker must never merge a wider copy into the baseline build.
#ifndef YEW_CV_X86_WARP_IMPL_H
#define YEW_CV_X86_WARP_IMPL_H

#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "warp.h"

namespace yew::cv::x86 {
namespace {
namespace warp_impl {

// Positions are tested in 64 bits, so x0 + 1 never overflows; indices of pixels that pass stay
// below 2^31 as the callers guarantee.
inline bool inside(int64_t c, int64_t r, int32_t sw, int32_t sh) {
  return c >= 0 && c < sw && r >= 0 && r < sh;
}

// Minimum with the last index first, then maximum with 0: any value at or below 0 (INT32_MIN,
// the mark of a position that was not a number or out of range, included) becomes 0.
inline int64_t clampTo(int64_t v, int32_t n) {
  return std::max<int64_t>(std::min<int64_t>(v, int64_t{n} - 1), 0);
}

// Nearest neighbour: copy source pixel (cx, cy) under the border rule (transparent, outside:
// nothing is written).
template <typename T, int CN, int Border>
inline void nearestPixel(T *o, const T *src, int32_t ss, int32_t sw, int32_t sh, int32_t cx,
                         int32_t cy, T border_value) {
  int64_t c = cx, r = cy;
  if constexpr (Border == kWarpReplicate) {
    c = clampTo(c, sw), r = clampTo(r, sh);
  } else if (!inside(c, r, sw, sh)) {
    if constexpr (Border == kWarpConstant) {
      for (int k = 0; k < CN; ++k) o[k] = border_value;
    }
    return;
  }
  memcpy(o, src + r * ss + c * CN, sizeof(T) * CN);
}

// The four neighbours of (x0, y0) in the order top left, top right, bottom left, bottom right.
// A null pointer stands for an outside neighbour (constant rule: the border value). Returns
// false when the transparent rule leaves the pixel unwritten.
template <typename T, int CN, int Border>
inline bool linearNeighbours(const T *src, int32_t ss, int32_t sw, int32_t sh, int32_t x0,
                             int32_t y0, const T *p[4]) {
  if (x0 >= 0 && x0 < sw - 1 && y0 >= 0 && y0 < sh - 1) {
    p[0] = src + int64_t{y0} * ss + int64_t{x0} * CN;
    p[1] = p[0] + CN;
    p[2] = p[0] + ss;
    p[3] = p[2] + CN;
    return true;
  }
  if constexpr (Border == kWarpTransparent) {
    return false;
  } else {
    int64_t c0 = x0, c1 = int64_t{x0} + 1, r0 = y0, r1 = int64_t{y0} + 1;
    if constexpr (Border == kWarpReplicate) {
      c0 = clampTo(c0, sw), c1 = clampTo(c1, sw), r0 = clampTo(r0, sh), r1 = clampTo(r1, sh);
    }
    const int64_t cols[4] = {c0, c1, c0, c1}, rows[4] = {r0, r0, r1, r1};
    for (int i = 0; i < 4; ++i) {
      p[i] = inside(cols[i], rows[i], sw, sh) ? src + rows[i] * ss + cols[i] * CN : nullptr;
    }
    return true;
  }
}

// A variant's record from its kernel template: K<T, CN, Border, Perspective, Linear>::run.
template <template <typename, int, int, bool, bool> class K, typename T, int CN, bool P>
constexpr void fillKernels(WarpKernel<T> (&k)[2][3]) {
  k[0][0] = K<T, CN, kWarpConstant, P, true>::run;
  k[0][1] = K<T, CN, kWarpReplicate, P, true>::run;
  k[0][2] = K<T, CN, kWarpTransparent, P, true>::run;
  k[1][0] = K<T, CN, kWarpConstant, P, false>::run;
  k[1][1] = K<T, CN, kWarpReplicate, P, false>::run;
  k[1][2] = K<T, CN, kWarpTransparent, P, false>::run;
}

template <template <typename, int, int, bool, bool> class K>
constexpr WarpVariant makeVariant(VariantRow row) {
  WarpVariant v{};
  v.name = row.name;
  v.flag = row.flag;
#define WARP_TYPE(name, T, CN)                 \
  fillKernels<K, T, CN, false>(v.name[0]);     \
  fillKernels<K, T, CN, true>(v.name[1]);
#include "warp_types.inc"
#undef WARP_TYPE
  return v;
}

}  // namespace warp_impl
}  // namespace
}  // namespace yew::cv::x86

#endif
