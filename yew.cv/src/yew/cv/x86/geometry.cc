// Entries of the rotate and flip families: the angle or flip code picks the kernel, the CPU
// flag word (read on every call) picks the variant.
#include "geometry.h"

namespace yew::cv::x86 {

namespace {

// The include expands to one pointer per row of the .inc file, in that file's order, so a new
// variant needs only a new row there and a definition of its constant.
const GeometryVariant *const kGeometryVariants[] = {
#define GEOMETRY_VARIANT(name, flag) &kGeometry_##name,
#include "geometry_variants.inc"
#undef GEOMETRY_VARIANT
};

}  // namespace

// The reference is to one of the namespace-scope constants, so callers may hold it without owning
// anything.
const GeometryVariant &geometryVariant() { return *bestFor(kGeometryVariants, cpuFlags()); }

namespace {

// The unnamed pointer is never read; its type alone selects the overload, which lets the macros
// below use the same call for bytes and floats. The result is the row of three kernels for 90, 180
// and 270 degrees. cn must be 1 to 4, as the index is not checked here.
inline const auto &rotateRow(const GeometryVariant &v, const uint8_t *, int cn) {
  return v.rotate_u8[cn - 1];
}
inline const auto &rotateRow(const GeometryVariant &v, const float *, int cn) {
  return v.rotate_f32[cn - 1];
}
// Same overload selection for flips; the row is indexed by the direction that flipDirection
// returns.
inline const auto &flipRow(const GeometryVariant &v, const uint8_t *, int cn) {
  return v.flip_u8[cn - 1];
}
inline const auto &flipRow(const GeometryVariant &v, const float *, int cn) {
  return v.flip_f32[cn - 1];
}

// 0: vertical, 1: horizontal, 2: both.
inline int flipDirection(int32_t code) { return code == 0 ? 0 : code > 0 ? 1 : 2; }

// Shared end of every flip entry. dir must be 0, 1 or 2, which holds for both kinds of caller: one
// passes the result of flipDirection, the other a literal. Sizes and strides go to the kernel as
// given.
template <typename T>
void flipAny(int dir, const T *src, int32_t cn, int32_t h, int32_t w, int32_t ss, int32_t ds,
             T *dst) {
  // The channel count can be a run-time argument here, and a value outside 1 to 4 would index past
  // the kernel table. Returning leaves dst untouched.
  if (cn < 1 || cn > 4) return;
  flipRow(geometryVariant(), src, cn)[dir](src, h, w, ss, ds, dst);
}

}  // namespace

// Defines the five entries for each element type and channel count listed in geometry_types.inc.
// The fixed-angle entries use kernel slots 0, 1 and 2 directly. The entry taking an angle compares
// exact values, so 0, 360 or -90 writes nothing. A flip accepts every code, since flipDirection
// maps any negative one to both directions.
#define GEOMETRY_TYPE(name, T, CN)                                                             \
  void rotate90##name(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh,            \
                      int32_t dw, int32_t ds, T *dst) {                                        \
    rotateRow(geometryVariant(), src, CN)[0](sh, sw, ss, src, dh, dw, ds, dst);                \
  }                                                                                            \
  void rotate180##name(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh,           \
                       int32_t dw, int32_t ds, T *dst) {                                       \
    rotateRow(geometryVariant(), src, CN)[1](sh, sw, ss, src, dh, dw, ds, dst);                \
  }                                                                                            \
  void rotate270##name(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh,           \
                       int32_t dw, int32_t ds, T *dst) {                                       \
    rotateRow(geometryVariant(), src, CN)[2](sh, sw, ss, src, dh, dw, ds, dst);                \
  }                                                                                            \
  void rotate##name(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh, int32_t dw,  \
                    int32_t ds, T *dst, int32_t angle) {                                       \
    if (angle == 90) {                                                                         \
      rotate90##name(sh, sw, ss, src, dh, dw, ds, dst);                                        \
    } else if (angle == 180) {                                                                 \
      rotate180##name(sh, sw, ss, src, dh, dw, ds, dst);                                       \
    } else if (angle == 270) {                                                                 \
      rotate270##name(sh, sw, ss, src, dh, dw, ds, dst);                                       \
    }                                                                                          \
  }                                                                                            \
  void flip##name(int32_t h, int32_t w, int32_t ss, const T *src, int32_t ds, T *dst,          \
                  int32_t code) {                                                              \
    flipAny(flipDirection(code), src, CN, h, w, ss, ds, dst);                                  \
  }
#include "geometry_types.inc"
#undef GEOMETRY_TYPE

// Here the direction is fixed by the name and the channel count comes at run time, the reverse of
// the flip entries above. The dir literals must match the slot order vertical, horizontal, both.
#define FLIP_KERNEL(name, T, dir)                                                           \
  void name(const T *src, int32_t cn, int32_t h, int32_t w, int32_t ss, int32_t ds, T *dst) { \
    flipAny(dir, src, cn, h, w, ss, ds, dst);                                                 \
  }
FLIP_KERNEL(flipVerticalU8, uint8_t, 0)
FLIP_KERNEL(flipHorizontalU8, uint8_t, 1)
FLIP_KERNEL(flipBothU8, uint8_t, 2)
FLIP_KERNEL(flipVerticalF32, float, 0)
FLIP_KERNEL(flipHorizontalF32, float, 1)
FLIP_KERNEL(flipBothF32, float, 2)
#undef FLIP_KERNEL

void rotateYU12(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy, int32_t sus,
                const uint8_t *su, int32_t svs, const uint8_t *sv, int32_t dh, int32_t dw,
                int32_t dys, uint8_t *dy, int32_t dus, uint8_t *du, int32_t dvs, uint8_t *dv,
                int32_t angle) {
  // Rejects other angles once for the whole image, before any plane is touched.
  if (angle != 90 && angle != 180 && angle != 270) return;
  rotateU8C1(sh, sw, sys, sy, dh, dw, dys, dy, angle);
  // Chroma halves round down: a 640 x 480 luma plane goes with 320 x 240 U and V planes. Each
  // plane has its own stride, which is passed on unhalved.
  rotateU8C1(sh / 2, sw / 2, sus, su, dh / 2, dw / 2, dus, du, angle);
  rotateU8C1(sh / 2, sw / 2, svs, sv, dh / 2, dw / 2, dvs, dv, angle);
}

// The chroma plane is handled as two-channel pixels, so its width is sw / 2 pairs while scs and
// dcs still count bytes. For sw = 640 a source chroma row is 320 pairs, or 640 bytes.
void rotateNV12(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy, int32_t scs,
                const uint8_t *sc, int32_t dh, int32_t dw, int32_t dys, uint8_t *dy, int32_t dcs,
                uint8_t *dc, int32_t angle) {
  if (angle != 90 && angle != 180 && angle != 270) return;
  rotateU8C1(sh, sw, sys, sy, dh, dw, dys, dy, angle);
  // Each chroma pair moves as one pixel, so its stored order is kept.
  rotateU8C2(sh / 2, sw / 2, scs, sc, dh / 2, dw / 2, dcs, dc, angle);
}

// NV21 differs from NV12 only in the order of the two bytes within a chroma pair. The rotation
// moves pairs whole and never looks inside them, so the same code serves both.
void rotateNV21(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy, int32_t scs,
                const uint8_t *sc, int32_t dh, int32_t dw, int32_t dys, uint8_t *dy, int32_t dcs,
                uint8_t *dc, int32_t angle) {
  rotateNV12(sh, sw, sys, sy, scs, sc, dh, dw, dys, dy, dcs, dc, angle);
}

}  // namespace yew::cv::x86
