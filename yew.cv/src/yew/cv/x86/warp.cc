// Affine and perspective warps: the entries, the planar entries and the scalar kernels, one
// template per interpolation over element type, channel count, border rule and matrix kind.
// The scalar kernels multiply and add in separate roundings under the caller's rounding mode.
#include "warp.h"

#include <string.h>

#include <algorithm>
#include <cmath>

#include "yew_common/cpu_info.h"

namespace yew::cv::x86 {
namespace {

// NaN and values outside the int32 range become INT32_MIN, which every inside test refuses.
inline int32_t toInt32(float v) {
  return v >= -2147483648.0f && v < 2147483648.0f ? static_cast<int32_t>(v) : INT32_MIN;
}

// Source positions of one destination row: the row terms once, then two (affine) or three
// (perspective) products and sums per pixel, and for the perspective warp two divisions.
template <bool Perspective>
struct RowMap {
  const float *m;
  float rx, ry, rw;
  RowMap(const float *matrix, int32_t y) : m(matrix) {
    const float fy = static_cast<float>(y);
    rx = fy * m[1] + m[2];
    ry = fy * m[4] + m[5];
    rw = Perspective ? fy * m[7] + m[8] : 1.0f;
  }
  void at(int32_t x, float *sx, float *sy) const {
    const float fx = static_cast<float>(x);
    if constexpr (Perspective) {
      const float w = fx * m[6] + rw;
      const float X = fx * m[0] + rx, Y = fx * m[3] + ry;
      *sx = X / w;
      *sy = Y / w;
    } else {
      *sx = fx * m[0] + rx;
      *sy = fx * m[3] + ry;
    }
  }
};

inline bool inside(int64_t c, int64_t r, int32_t sw, int32_t sh) {
  return c >= 0 && c < sw && r >= 0 && r < sh;
}

inline int64_t clampTo(int64_t v, int32_t n) { return std::min<int64_t>(std::max<int64_t>(v, 0), n - 1); }

template <typename T>
inline T store(float v) {
  if constexpr (sizeof(T) == 1) {
    // Truncation; the clamps only act for positions outside the int32 range.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<T>(static_cast<int32_t>(v));
  } else {
    return v;
  }
}

// Visits the destination pixels in order with the source position each samples.
template <bool Perspective, typename T, class Sample>
inline void forEachPosition(const float *m, int32_t dh, int32_t dw, int32_t ds, T *dst, int cn,
                            Sample sample) {
  for (int32_t y = 0; y < dh; ++y) {
    const RowMap<Perspective> map(m, y);
    T *d = dst + int64_t{y} * ds;
    for (int32_t x = 0; x < dw; ++x) {
      float sx, sy;
      map.at(x, &sx, &sy);
      sample(d + int64_t{x} * cn, sx, sy);
    }
  }
}

template <typename T, int CN, int Border, bool Perspective>
void linearSse(int32_t sh, int32_t sw, int32_t ss, int32_t dh, int32_t dw, int32_t ds, T *dst,
               const T *src, const float *m, T border_value) {
  if (Border == kWarpReplicate && (sh < 1 || sw < 1)) return;
  forEachPosition<Perspective>(m, dh, dw, ds, dst, CN, [&](T *o, float sx, float sy) {
    const int32_t ix = toInt32(std::floor(sx)), iy = toInt32(std::floor(sy));
    const float ax = sx - static_cast<float>(ix), ay = sy - static_cast<float>(iy);
    const float bx = 1.0f - ax, by = 1.0f - ay;
    const float w00 = bx * by, w01 = ax * by, w10 = bx * ay, w11 = ax * ay;
    int64_t c0 = ix, c1 = int64_t{ix} + 1, r0 = iy, r1 = int64_t{iy} + 1;
    const T *p[4] = {nullptr, nullptr, nullptr, nullptr};
    if constexpr (Border == kWarpReplicate) {
      c0 = clampTo(c0, sw), c1 = clampTo(c1, sw), r0 = clampTo(r0, sh), r1 = clampTo(r1, sh);
    }
    const int64_t cols[4] = {c0, c1, c0, c1}, rows[4] = {r0, r0, r1, r1};
    bool all = true;
    for (int i = 0; i < 4; ++i) {
      if (inside(cols[i], rows[i], sw, sh)) {
        p[i] = src + rows[i] * ss + cols[i] * CN;
      } else {
        all = false;
      }
    }
    if (Border == kWarpTransparent && !all) return;
    for (int k = 0; k < CN; ++k) {
      const float v00 = p[0] ? p[0][k] : border_value, v01 = p[1] ? p[1][k] : border_value;
      const float v10 = p[2] ? p[2][k] : border_value, v11 = p[3] ? p[3][k] : border_value;
      const float s0 = w00 * v00, s1 = w01 * v01, s2 = w10 * v10, s3 = w11 * v11;
      const float v = ((s0 + s1) + s2) + s3;
      o[k] = store<T>(v + 0.0f);
    }
  });
}

template <typename T, int CN, int Border, bool Perspective>
void nearestSse(int32_t sh, int32_t sw, int32_t ss, int32_t dh, int32_t dw, int32_t ds, T *dst,
                const T *src, const float *m, T border_value) {
  if (Border == kWarpReplicate && (sh < 1 || sw < 1)) return;
  forEachPosition<Perspective>(m, dh, dw, ds, dst, CN, [&](T *o, float sx, float sy) {
    const int32_t cy = toInt32(std::round(sy)), cx = toInt32(std::round(sx));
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
  });
}

// The matrix travels as a local copy; the scalar kernels serve every flag word until a wide
// path exists.
template <typename T, int CN, bool Linear, bool Perspective>
void entry(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh, int32_t dw, int32_t ds,
           T *dst, const float *matrix, int32_t border, T border_value) {
  float m[9];
  memcpy(m, matrix, sizeof(float) * (Perspective ? 9 : 6));
  (void)yew::common::getCpuInfo();
  auto run = [&](auto kernel) { kernel(sh, sw, ss, dh, dw, ds, dst, src, m, border_value); };
  if (border == kWarpConstant) {
    run(Linear ? linearSse<T, CN, kWarpConstant, Perspective> : nearestSse<T, CN, kWarpConstant, Perspective>);
  } else if (border == kWarpReplicate) {
    run(Linear ? linearSse<T, CN, kWarpReplicate, Perspective> : nearestSse<T, CN, kWarpReplicate, Perspective>);
  } else if (border == kWarpTransparent) {
    run(Linear ? linearSse<T, CN, kWarpTransparent, Perspective>
               : nearestSse<T, CN, kWarpTransparent, Perspective>);
  }
}

}  // namespace

#define WARP_KERNELS(kind, method, name, T, CN, P, Fn)                                         \
  void warp##kind##method##name(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh,  \
                                int32_t dw, int32_t ds, T *dst, const float *m, int32_t border,\
                                T border_value) {                                              \
    entry<T, CN, Fn == 0, P>(sh, sw, ss, src, dh, dw, ds, dst, m, border, border_value);       \
  }                                                                                            \
  void warp##kind##method##Sse##name##Constant(int32_t sh, int32_t sw, int32_t ss, int32_t dh, \
                                               int32_t dw, int32_t ds, T *dst, const T *src,   \
                                               const float *m, T border_value) {               \
    (Fn == 0 ? linearSse<T, CN, kWarpConstant, P> : nearestSse<T, CN, kWarpConstant, P>)(      \
        sh, sw, ss, dh, dw, ds, dst, src, m, border_value);                                    \
  }                                                                                            \
  void warp##kind##method##Sse##name##Replicate(int32_t sh, int32_t sw, int32_t ss,            \
                                                int32_t dh, int32_t dw, int32_t ds, T *dst,    \
                                                const T *src, const float *m) {                \
    (Fn == 0 ? linearSse<T, CN, kWarpReplicate, P> : nearestSse<T, CN, kWarpReplicate, P>)(    \
        sh, sw, ss, dh, dw, ds, dst, src, m, T{});                                             \
  }                                                                                            \
  void warp##kind##method##Sse##name##Transparent(int32_t sh, int32_t sw, int32_t ss,          \
                                                  int32_t dh, int32_t dw, int32_t ds, T *dst,  \
                                                  const T *src, const float *m) {              \
    (Fn == 0 ? linearSse<T, CN, kWarpTransparent, P> : nearestSse<T, CN, kWarpTransparent, P>)(\
        sh, sw, ss, dh, dw, ds, dst, src, m, T{});                                             \
  }
#define WARP_TYPE(name, T, CN)                                \
  WARP_KERNELS(Affine, Linear, name, T, CN, false, 0)         \
  WARP_KERNELS(Affine, Nearest, name, T, CN, false, 1)        \
  WARP_KERNELS(Perspective, Linear, name, T, CN, true, 0)     \
  WARP_KERNELS(Perspective, Nearest, name, T, CN, true, 1)
#include "warp_types.inc"
#undef WARP_TYPE
#undef WARP_KERNELS

namespace {

// Chroma samples the luma geometry at half scale: a chroma pixel (x, y) stands for luma
// (2x, 2y), and its source position is half the luma one, so the translation halves and, for a
// perspective matrix, the projective row doubles: [m0 m1 m2/2; m3 m4 m5/2; 2m6 2m7 m8]. For an
// affine matrix this is the usual halved translation.
template <bool Perspective>
void chromaMatrix(const float *m, float *c) {
  memcpy(c, m, sizeof(float) * (Perspective ? 9 : 6));
  c[2] = m[2] * 0.5f;
  c[5] = m[5] * 0.5f;
  if constexpr (Perspective) {
    c[6] = m[6] * 2.0f;
    c[7] = m[7] * 2.0f;
  }
}

}  // namespace

#define WARP_PLANAR(kind, method, P)                                                           \
  void warp##kind##method##YU12(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy,        \
                                int32_t sus, const uint8_t *su, int32_t svs, const uint8_t *sv,\
                                int32_t dh, int32_t dw, int32_t dys, uint8_t *dy, int32_t dus, \
                                uint8_t *du, int32_t dvs, uint8_t *dv, const float *m,         \
                                int32_t border) {                                              \
    warp##kind##method##U8C1(sh, sw, sys, sy, dh, dw, dys, dy, m, border, 0);                  \
    float c[9];                                                                                \
    chromaMatrix<P>(m, c);                                                                     \
    warp##kind##method##U8C1(sh / 2, sw / 2, sus, su, dh / 2, dw / 2, dus, du, c, border, 128);\
    warp##kind##method##U8C1(sh / 2, sw / 2, svs, sv, dh / 2, dw / 2, dvs, dv, c, border, 128);\
  }                                                                                            \
  void warp##kind##method##NV12(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy,        \
                                int32_t scs, const uint8_t *sc, int32_t dh, int32_t dw,        \
                                int32_t dys, uint8_t *dy, int32_t dcs, uint8_t *dc,            \
                                const float *m, int32_t border) {                              \
    warp##kind##method##U8C1(sh, sw, sys, sy, dh, dw, dys, dy, m, border, 0);                  \
    float c[9];                                                                                \
    chromaMatrix<P>(m, c);                                                                     \
    warp##kind##method##U8C2(sh / 2, sw / 2, scs, sc, dh / 2, dw / 2, dcs, dc, c, border, 128);\
  }                                                                                            \
  void warp##kind##method##NV21(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy,        \
                                int32_t scs, const uint8_t *sc, int32_t dh, int32_t dw,        \
                                int32_t dys, uint8_t *dy, int32_t dcs, uint8_t *dc,            \
                                const float *m, int32_t border) {                              \
    warp##kind##method##NV12(sh, sw, sys, sy, scs, sc, dh, dw, dys, dy, dcs, dc, m, border);   \
  }
WARP_PLANAR(Affine, Linear, false)
WARP_PLANAR(Affine, Nearest, false)
WARP_PLANAR(Perspective, Linear, true)
WARP_PLANAR(Perspective, Nearest, true)
#undef WARP_PLANAR

}  // namespace yew::cv::x86
