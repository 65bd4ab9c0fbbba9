// The colour family (YUV to RGB, RGB to YUV, colour to gray) written once over layout, channel
// order and channels. Each variant source includes this and supplies block routines for the
// start of each row or row pair; the pixel equations below finish every row, so all variants
// write the same bytes.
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

// ---- Packed RGB orders to YUV 4:2:0 and to gray ----

// Q20 BT.601 video range; 17301504 is 16.5 and 134742016 is 128.5 in Q20.
constexpr int32_t kLr = 269484, kLg = 528482, kLb = 102760, kLuma0 = 17301504;
constexpr int32_t kUr = -155188, kUgn = -305135, kUbp = 460324;
constexpr int32_t kVrp = 460324, kVgn = -385875, kVbn = -74448, kChroma0 = 134742016;

inline uint8_t lumaOf(int32_t r, int32_t g, int32_t b) {
  return sat8((kLr * r + kLg * g + kLb * b + kLuma0) >> 20);
}
inline uint8_t uOf(int32_t r, int32_t g, int32_t b) {
  return sat8((kUbp * b + kUgn * g + kUr * r + kChroma0) >> 20);
}
inline uint8_t vOf(int32_t r, int32_t g, int32_t b) {
  return sat8((kVrp * r + kVgn * g + kVbn * b + kChroma0) >> 20);
}

// Row pairs in order; block(s0, s1, y0, y1, cu, cv, w) converts the first pairs of a row pair
// and returns how many it did, the pixel equations do the rest. Chroma comes from the top-left
// pixel of each 2x2 block alone; kNv12/kNv21 write pairs into the u plane, kYu12/kYv12 write U
// and V planes.
template <int Bgr, int CN, int Layout, class Block>
inline void rgbToYuvRows(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t ys,
                         uint8_t *y, int32_t us, uint8_t *u, int32_t vs, uint8_t *v,
                         Block block) {
  constexpr int R = Bgr ? 2 : 0, B = Bgr ? 0 : 2;
  for (int32_t r = 0; r < h / 2; ++r) {
    const uint8_t *s0 = in + int64_t{2 * r} * is, *s1 = s0 + is;
    uint8_t *y0 = y + int64_t{2 * r} * ys, *y1 = y0 + ys;
    uint8_t *cu = u + int64_t{r} * us;
    uint8_t *cv = (Layout == kYu12 || Layout == kYv12) ? v + int64_t{r} * vs : nullptr;
    for (int32_t k = block(s0, s1, y0, y1, cu, cv, w); k < w / 2; ++k) {
      const uint8_t *p = s0 + 2 * k * CN;
      y0[2 * k] = lumaOf(p[R], p[1], p[B]);
      y0[2 * k + 1] = lumaOf(p[CN + R], p[CN + 1], p[CN + B]);
      const uint8_t *q = s1 + 2 * k * CN;
      y1[2 * k] = lumaOf(q[R], q[1], q[B]);
      y1[2 * k + 1] = lumaOf(q[CN + R], q[CN + 1], q[CN + B]);
      const uint8_t cb = uOf(p[R], p[1], p[B]), cr = vOf(p[R], p[1], p[B]);
      if constexpr (Layout == kNv12) {
        cu[2 * k] = cb;
        cu[2 * k + 1] = cr;
      } else if constexpr (Layout == kNv21) {
        cu[2 * k] = cr;
        cu[2 * k + 1] = cb;
      } else {
        cu[k] = cb;
        cv[k] = cr;
      }
    }
  }
}

// 14-bit gray weights by colour; 8192 rounds the final shift half up.
constexpr int32_t kGrayR = 4899, kGrayG = 9617, kGrayB = 1868, kGrayHalf = 8192;

// Rows in order; block(s, d, w) converts the first pixels of a row and returns how many, three
// tables of i x weight per memory position (the rounding term in the third) do the rest.
template <int Bgr, int CN, class Block>
inline void grayRows(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os,
                     uint8_t *out, Block block) {
  int32_t t0[256], t1[256], t2[256];
  for (int32_t i = 0; i < 256; ++i) {
    t0[i] = i * (Bgr ? kGrayB : kGrayR);
    t1[i] = i * kGrayG;
    t2[i] = i * (Bgr ? kGrayR : kGrayB) + kGrayHalf;
  }
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t *s = in + int64_t{r} * is;
    uint8_t *d = out + int64_t{r} * os;
    const int32_t done = block(s, d, w);
    s += int64_t{done} * CN;
    for (int32_t x = done; x < w; ++x, s += CN) {
      const int32_t g = (t0[s[0]] + t1[s[1]] + t2[s[2]]) >> 14;
      d[x] = static_cast<uint8_t>(g > 255 ? 255 : g);
    }
  }
}

template <int Layout, int Bgr, int CN>
struct PortableRgbToYuv {
  static constexpr bool covered = true;
  static void run(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t ys, uint8_t *y,
                  int32_t us, uint8_t *u, int32_t vs, uint8_t *v) {
    rgbToYuvRows<Bgr, CN, Layout>(h, w, is, in, ys, y, us, u, vs, v,
                                  [](const uint8_t *, const uint8_t *, uint8_t *, uint8_t *,
                                     uint8_t *, uint8_t *, int32_t) { return 0; });
  }
};

template <int Bgr, int CN>
struct PortableGray {
  static constexpr bool covered = true;
  static void run(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os,
                  uint8_t *out) {
    grayRows<Bgr, CN>(h, w, is, in, os, out,
                      [](const uint8_t *, uint8_t *, int32_t) { return 0; });
  }
};

template <class Fn, class K>
constexpr Fn member() {
  if constexpr (K::covered) {
    return &K::run;
  } else {
    return nullptr;
  }
}

// A member a variant lacks: its entry falls to a narrower variant.
template <int, int, int>
struct Absent3 {
  static constexpr bool covered = false;
};
template <int, int>
struct Absent2 {
  static constexpr bool covered = false;
};

// Fills a variant's table with the members' Kernel<...>::run wherever Kernel<...>::covered.
template <template <int, int, int> class Yuv, template <int, int, int> class Rgb,
          template <int, int> class Gray>
constexpr ColourVariant makeColourVariant(VariantRow row) {
  ColourVariant v{};
  v.name = row.name;
  v.flag = row.flag;
#define COLOUR_MEMBER(L, B, F)                                                               \
  v.yuv_to_rgb[L][B][F] = member<YuvToRgbKernel, Yuv<L, B, F ? 4 : 3>>();               \
  v.rgb_to_yuv[L][B][F] = member<RgbToYuvKernel, Rgb<L, B, F ? 4 : 3>>();
  COLOUR_MEMBER(kNv12, 0, 0) COLOUR_MEMBER(kNv12, 0, 1) COLOUR_MEMBER(kNv12, 1, 0)
  COLOUR_MEMBER(kNv12, 1, 1) COLOUR_MEMBER(kNv21, 0, 0) COLOUR_MEMBER(kNv21, 0, 1)
  COLOUR_MEMBER(kNv21, 1, 0) COLOUR_MEMBER(kNv21, 1, 1) COLOUR_MEMBER(kYu12, 0, 0)
  COLOUR_MEMBER(kYu12, 0, 1) COLOUR_MEMBER(kYu12, 1, 0) COLOUR_MEMBER(kYu12, 1, 1)
#undef COLOUR_MEMBER
#define GRAY_MEMBER(B, F) v.to_gray_u8[B][F] = member<GrayKernel, Gray<B, F ? 4 : 3>>();
  GRAY_MEMBER(0, 0) GRAY_MEMBER(0, 1) GRAY_MEMBER(1, 0) GRAY_MEMBER(1, 1)
#undef GRAY_MEMBER
  return v;
}

}  // namespace cimpl
}  // namespace
}  // namespace yew::cv::x86

#endif
