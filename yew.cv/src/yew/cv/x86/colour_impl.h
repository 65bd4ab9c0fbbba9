// The YUV to RGB family written once over layout, channel order and output channels. Each
// variant source includes this and supplies a block routine for the start of each row pair; the
// pixel equations below finish every row, so all variants write the same bytes.
//
// Everything here has internal linkage: each variant source compiles it for its own instruction
// set, and the linker must never merge a wider copy into the portable variant.
#ifndef YEW_CV_X86_COLOUR_IMPL_H
#define YEW_CV_X86_COLOUR_IMPL_H

#include <stdint.h>

#include "colour.h"

namespace yew::cv::x86 {
namespace {
namespace cimpl {

// Video-range BT.601 in Q20; 524288 rounds the final shift half up.
constexpr int32_t kYScale = 1220542, kVr = 1673527, kVg = 852492, kUg = 409993, kUb = 2116026;
constexpr int32_t kHalf = 524288;

struct ChromaTerms {
  int32_t r, g, b;
};

inline ChromaTerms chromaTerms(int32_t u, int32_t v) {
  u -= 128;
  v -= 128;
  return {kVr * v + kHalf, -kVg * v - kUg * u + kHalf, kUb * u + kHalf};
}

inline uint8_t sat8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

template <int Bgr, int CN>
inline void yuvPixel(uint8_t *o, int32_t luma, const ChromaTerms &c) {
  const int32_t y = (luma > 16 ? luma - 16 : 0) * kYScale;
  const uint8_t r = sat8((y + c.r) >> 20), g = sat8((y + c.g) >> 20), b = sat8((y + c.b) >> 20);
  o[0] = Bgr ? b : r;
  o[1] = g;
  o[2] = Bgr ? r : b;
  if constexpr (CN == 4) o[3] = 255;
}

// Chroma pairs k0 .. k1 - 1 of one row pair; cv is the V row of YU12 (unused otherwise).
template <int Layout, int Bgr, int CN>
inline void yuvPairs(const uint8_t *y0, const uint8_t *y1, const uint8_t *cu, const uint8_t *cv,
                     uint8_t *o0, uint8_t *o1, int32_t k0, int32_t k1) {
  for (int32_t k = k0; k < k1; ++k) {
    int32_t u, v;
    if constexpr (Layout == kNv12) {
      u = cu[2 * k];
      v = cu[2 * k + 1];
    } else if constexpr (Layout == kNv21) {
      v = cu[2 * k];
      u = cu[2 * k + 1];
    } else {
      u = cu[k];
      v = cv[k];
    }
    const ChromaTerms c = chromaTerms(u, v);
    yuvPixel<Bgr, CN>(o0 + 2 * k * CN, y0[2 * k], c);
    yuvPixel<Bgr, CN>(o0 + (2 * k + 1) * CN, y0[2 * k + 1], c);
    yuvPixel<Bgr, CN>(o1 + 2 * k * CN, y1[2 * k], c);
    yuvPixel<Bgr, CN>(o1 + (2 * k + 1) * CN, y1[2 * k + 1], c);
  }
}

// Row pairs in order; block(y0, y1, cu, cv, o0, o1, w) converts the first pairs of a row pair
// and returns how many it did, the pixel equations do the rest.
template <int Layout, int Bgr, int CN, class Block>
inline void yuvRows(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t us,
                    const uint8_t *u, int32_t vs, const uint8_t *v, int32_t os, uint8_t *out,
                    Block block) {
  for (int32_t r = 0; r < h / 2; ++r) {
    const uint8_t *y0 = y + int64_t{2 * r} * ys, *y1 = y0 + ys;
    const uint8_t *cu = u + int64_t{r} * us;
    const uint8_t *cv = Layout == kYu12 ? v + int64_t{r} * vs : nullptr;
    uint8_t *o0 = out + int64_t{2 * r} * os, *o1 = o0 + os;
    const int32_t done = block(y0, y1, cu, cv, o0, o1, w);
    yuvPairs<Layout, Bgr, CN>(y0, y1, cu, cv, o0, o1, done, w / 2);
  }
}

template <int Layout, int Bgr, int CN>
void yuvToRgbPortable(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t us,
                      const uint8_t *u, int32_t vs, const uint8_t *v, int32_t os, uint8_t *out) {
  yuvRows<Layout, Bgr, CN>(h, w, ys, y, us, u, vs, v, os, out,
                           [](const uint8_t *, const uint8_t *, const uint8_t *, const uint8_t *,
                              uint8_t *, uint8_t *, int32_t) { return 0; });
}

// Fills a variant's table with Kernel<Layout, Bgr, CN> wherever Covers(Layout, CN) holds.
template <template <int, int, int> class Kernel>
constexpr ColourVariant makeColourVariant(VariantRow row) {
  ColourVariant v{};
  v.name = row.name;
  v.flag = row.flag;
#define COLOUR_MEMBER(L, B, F)                                  \
  v.yuv_to_rgb[L][B][F] = Kernel<L, B, F ? 4 : 3>::covered      \
                              ? &Kernel<L, B, F ? 4 : 3>::run   \
                              : nullptr;
  COLOUR_MEMBER(kNv12, 0, 0) COLOUR_MEMBER(kNv12, 0, 1) COLOUR_MEMBER(kNv12, 1, 0)
  COLOUR_MEMBER(kNv12, 1, 1) COLOUR_MEMBER(kNv21, 0, 0) COLOUR_MEMBER(kNv21, 0, 1)
  COLOUR_MEMBER(kNv21, 1, 0) COLOUR_MEMBER(kNv21, 1, 1) COLOUR_MEMBER(kYu12, 0, 0)
  COLOUR_MEMBER(kYu12, 0, 1) COLOUR_MEMBER(kYu12, 1, 0) COLOUR_MEMBER(kYu12, 1, 1)
#undef COLOUR_MEMBER
  return v;
}

}  // namespace cimpl
}  // namespace
}  // namespace yew::cv::x86

#endif
