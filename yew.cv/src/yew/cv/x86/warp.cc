// Affine and perspective warps: the entries, the planar entries and the scalar kernels, one
// template per interpolation over element type, channel count, border rule and matrix kind.
// The scalar kernels multiply and add in separate roundings under the caller's rounding mode;
// the 256-bit kernels are in warp_fma.cc.
#include "warp.h"
#include "warp_impl.h"

#include <string.h>

#include <algorithm>
#include <cmath>


namespace yew::cv::x86 {
namespace {

// NaN and values outside the int32 range become INT32_MIN, which every inside test refuses.
inline int32_t toInt32(float v) {
  // 2147483648.0f is exactly 2^31, so the upper test must be strict: INT32_MAX itself has no float
  // value, and the largest float that passes is 2147483520. NaN fails both comparisons. Testing
  // before the cast matters because converting an out-of-range float to an integer is undefined.
  return v >= -2147483648.0f && v < 2147483648.0f ? static_cast<int32_t>(v) : INT32_MIN;
}

// Source positions of one destination row: the row terms once, then two (affine) or three
// (perspective) products and sums per pixel, and for the perspective warp two divisions.
template <bool Perspective>
struct RowMap {
  // Borrowed, not copied: the matrix must outlive the map.
  const float *m;
  float rx, ry, rw;
  // For an affine map rw is a constant and m[6] to m[8] are never read, so six floats are enough
  // behind the pointer.
  RowMap(const float *matrix, int32_t y) : m(matrix) {
    const float fy = static_cast<float>(y);
    rx = fy * m[1] + m[2];
    ry = fy * m[4] + m[5];
    rw = Perspective ? fy * m[7] + m[8] : 1.0f;
  }
  // Each position is computed from x itself rather than by adding a step to the last one, so
  // rounding error does not build up along a row.
  void at(int32_t x, float *sx, float *sy) const {
    const float fx = static_cast<float>(x);
    if constexpr (Perspective) {
      // w may be zero: the divisions then give an infinity or NaN, which toInt32 later turns into
      // INT32_MIN.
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

// Converts a blended value to the element type: one-byte types are clamped to 0..255 and
// truncated, others pass through unchanged. The negated test in the byte branch also sends NaN to
// 0, and 254.9 becomes 254.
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
    // Strides count elements of T, not bytes. The product is taken in 64 bits because y * ds can
    // pass the int32 range, as 50000 * 50000 does.
    T *d = dst + int64_t{y} * ds;
    for (int32_t x = 0; x < dw; ++x) {
      float sx, sy;
      map.at(x, &sx, &sy);
      sample(d + int64_t{x} * cn, sx, sy);
    }
  }
}

// Bilinear sampling: the floor of the position picks the top-left of four neighbours,
// linearNeighbours resolves them under the border rule, and the fractions weight them. Each
// channel is blended separately with the same four weights.
template <typename T, int CN, int Border, bool Perspective>
void linearSse(int32_t sh, int32_t sw, int32_t ss, int32_t dh, int32_t dw, int32_t ds, T *dst,
               const T *src, const float *m, T border_value) {
  // An empty source has no edge pixel to repeat, so the destination is left untouched.
  if (Border == kWarpReplicate && (sh < 1 || sw < 1)) return;
  forEachPosition<Perspective>(m, dh, dw, ds, dst, CN, [&](T *o, float sx, float sy) {
    const int32_t ix = toInt32(std::floor(sx)), iy = toInt32(std::floor(sy));
    const T *p[4];
    // A false return skips the pixel, which keeps whatever the destination already held.
    if (!warp_impl::linearNeighbours<T, CN, Border>(src, ss, sw, sh, ix, iy, p)) return;
    // Floor, not truncation, keeps the fractions in range left of the origin: sx = -0.25 gives ix
    // = -1 and ax = 0.75. With sx = 2.25 and sy = 1.5 the weights are 0.375, 0.125, 0.375 and
    // 0.125, so neighbours 10, 20, 30 and 40 blend to 22.5, stored as 22 in a byte.
    const float ax = sx - static_cast<float>(ix), ay = sy - static_cast<float>(iy);
    const float bx = 1.0f - ax, by = 1.0f - ay;
    const float w00 = bx * by, w01 = ax * by, w10 = bx * ay, w11 = ax * ay;
    for (int k = 0; k < CN; ++k) {
      // A null neighbour stands for a pixel replaced by the border; the one border value serves
      // every channel.
      const float v00 = p[0] ? p[0][k] : border_value, v01 = p[1] ? p[1][k] : border_value;
      const float v10 = p[2] ? p[2][k] : border_value, v11 = p[3] ? p[3][k] : border_value;
      const float s0 = w00 * v00, s1 = w01 * v01, s2 = w10 * v10, s3 = w11 * v11;
      // The order of the sums is part of the result: float addition is not associative, so
      // regrouping can change the last bit.
      const float v = ((s0 + s1) + s2) + s3;
      // Under the default rounding, adding 0.0f turns a negative zero into a positive one, which
      // shows only for float elements.
      o[k] = store<T>(v + 0.0f);
    }
  });
}

template <typename T, int CN, int Border, bool Perspective>
void nearestSse(int32_t sh, int32_t sw, int32_t ss, int32_t dh, int32_t dw, int32_t ds, T *dst,
                const T *src, const float *m, T border_value) {
  if (Border == kWarpReplicate && (sh < 1 || sw < 1)) return;
  forEachPosition<Perspective>(m, dh, dw, ds, dst, CN, [&](T *o, float sx, float sy) {
    // std::round takes halves away from zero whatever the rounding mode: 2.5 goes to 3 and -0.5 to
    // -1.
    const int32_t cy = toInt32(std::round(sy)), cx = toInt32(std::round(sx));
    warp_impl::nearestPixel<T, CN, Border>(o, src, ss, sw, sh, cx, cy, border_value);
  });
}

// Puts both interpolations behind one template, so that makeVariant can be handed the template
// itself and instantiate the kernels it needs.
template <typename T, int CN, int Border, bool Perspective, bool Linear>
struct SseKernel {
  static constexpr WarpKernel<T> run = Linear ? linearSse<T, CN, Border, Perspective>
                                              : nearestSse<T, CN, Border, Perspective>;
};

}  // namespace

const WarpVariant kWarp_sse = warp_impl::makeVariant<SseKernel>(kWarpRow_sse);

namespace {

// The order of the rows does not matter, since bestFor ranks them by flag. A row without a
// matching kWarp_ record fails the build.
const WarpVariant *const kWarpVariants[] = {
#define WARP_VARIANT(name, flag) &kWarp_##name,
#include "warp_variants.inc"
#undef WARP_VARIANT
};

}  // namespace

// The result is dereferenced unchecked, so the table must keep a row with flag 0, which every flag
// word admits. With flags 0x40, for example, a row of 0x100 is refused and the choice falls to the
// largest flag below it that is admitted.
const WarpVariant &warpVariant() { return *bestFor(kWarpVariants, cpuFlags()); }

namespace {

// The matrix travels as a local copy; kernels are [constant, replicate, transparent] of the
// variant the flag word (read on every call) admits.
template <typename T, bool Perspective>
void entry(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh, int32_t dw, int32_t ds,
           T *dst, const float *matrix, int32_t border, T border_value,
           const WarpKernel<T> (&kernels)[3]) {
  // An affine caller may pass just six floats, so only six are copied; the last three then stay
  // uninitialised and an affine kernel must not read them.
  float m[9];
  memcpy(m, matrix, sizeof(float) * (Perspective ? 9 : 6));
  const int rule = border == kWarpConstant      ? 0
                   : border == kWarpReplicate   ? 1
                   : border == kWarpTransparent ? 2
                                                : -1;
  // An unknown border code matches no kernel and leaves the destination unwritten.
  if (rule >= 0) kernels[rule](sh, sw, ss, dh, dw, ds, dst, src, m, border_value);
}

}  // namespace

// Each use defines a dispatching entry and three scalar functions, one per border rule, that
// bypass the flag word and read the caller's matrix directly. Fn is 0 for linear and 1 for
// nearest, and P doubles as the first index of the kernel table. In warpVariant().name the macro
// parameter is replaced, so it selects the member for the element type. Note that src comes before
// the destination sizes in the entry but after dst in the kernels.
#define WARP_KERNELS(kind, method, name, T, CN, P, Fn)                                         \
  void warp##kind##method##name(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh,  \
                                int32_t dw, int32_t ds, T *dst, const float *m, int32_t border,\
                                T border_value) {                                              \
    entry<T, P>(sh, sw, ss, src, dh, dw, ds, dst, m, border, border_value,                     \
                warpVariant().name[P][Fn]);                                           \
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
  // Check with m0 = 1 and m2 = 10: luma x = 8 samples 18, and chroma x = 4 samples 4 + 5 = 9, its
  // half.
  memcpy(c, m, sizeof(float) * (Perspective ? 9 : 6));
  c[2] = m[2] * 0.5f;
  c[5] = m[5] * 0.5f;
  if constexpr (Perspective) {
    // Chroma x is half of luma x, so doubling keeps the divisor equal: 0.01 * 8 and 0.02 * 4 add
    // the same amount to it.
    c[6] = m[6] * 2.0f;
    c[7] = m[7] * 2.0f;
  }
}

}  // namespace

// The planes are warped one after another, each through the dispatching entry. Under the constant
// border, luma fills with 0 and chroma with 128, its neutral value. Halving truncates, so a 5 x 7
// luma plane goes with 2 x 3 chroma. NV21 can forward to NV12 because the interleaved pair is
// warped as two channels treated alike, whichever comes first.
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
// The flag must agree with the kind: it decides only how chromaMatrix reads and scales the matrix,
// and true with an affine matrix would read nine floats where six may exist.
WARP_PLANAR(Affine, Linear, false)
WARP_PLANAR(Affine, Nearest, false)
WARP_PLANAR(Perspective, Linear, true)
WARP_PLANAR(Perspective, Nearest, true)
#undef WARP_PLANAR

}  // namespace yew::cv::x86
