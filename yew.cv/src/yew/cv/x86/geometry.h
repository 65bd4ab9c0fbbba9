// Rotate by right angles and flip: the entries the front end calls, their per-angle and
// per-direction kernels, and the variant tables behind them. Kernels check nothing: the caller
// keeps the size bounds (a plane holds fewer than 2^31 elements, strides of at least a row).
#ifndef YEW_CV_X86_GEOMETRY_H
#define YEW_CV_X86_GEOMETRY_H

#include <stdint.h>

#include "variant_dispatch.h"

namespace yew::cv::x86 {

// Kernels of one variant, by channel count (index cn - 1) and angle (90, 180, 270) or flip
// direction (vertical, horizontal, both).
template <typename T>
using RotateKernel = void (*)(int32_t sh, int32_t sw, int32_t sstride, const T *src, int32_t dh,
                              int32_t dw, int32_t dstride, T *dst);
template <typename T>
using FlipKernel = void (*)(const T *src, int32_t h, int32_t w, int32_t sstride,
                            int32_t dstride, T *dst);

struct GeometryVariant {
  const char *name;
  uint32_t flag;  // CPU flag bit the variant needs; 0 for none
  RotateKernel<uint8_t> rotate_u8[4][3];
  RotateKernel<float> rotate_f32[4][3];
  FlipKernel<uint8_t> flip_u8[4][3];
  FlipKernel<float> flip_f32[4][3];
};

#define GEOMETRY_VARIANT(name, flag)               \
  extern const GeometryVariant kGeometry_##name; \
  inline constexpr VariantRow kGeometryRow_##name{#name, flag};
#include "geometry_variants.inc"
#undef GEOMETRY_VARIANT

// The variant the current CPU flag word selects; read on every call.
const GeometryVariant &geometryVariant();

#define GEOMETRY_TYPE(name, T, CN)                                                             \
  void rotate##name(int32_t sh, int32_t sw, int32_t sstride, const T *src, int32_t dh,         \
                    int32_t dw, int32_t dstride, T *dst, int32_t angle);                       \
  void rotate90##name(int32_t sh, int32_t sw, int32_t sstride, const T *src, int32_t dh,       \
                      int32_t dw, int32_t dstride, T *dst);                                    \
  void rotate180##name(int32_t sh, int32_t sw, int32_t sstride, const T *src, int32_t dh,      \
                       int32_t dw, int32_t dstride, T *dst);                                   \
  void rotate270##name(int32_t sh, int32_t sw, int32_t sstride, const T *src, int32_t dh,      \
                       int32_t dw, int32_t dstride, T *dst);                                   \
  void flip##name(int32_t h, int32_t w, int32_t sstride, const T *src, int32_t dstride,        \
                  T *dst, int32_t code);
#include "geometry_types.inc"
#undef GEOMETRY_TYPE

// Flip kernels of any channel count (1 to 4; others write nothing).
void flipVerticalU8(const uint8_t *src, int32_t cn, int32_t h, int32_t w, int32_t sstride,
                    int32_t dstride, uint8_t *dst);
void flipHorizontalU8(const uint8_t *src, int32_t cn, int32_t h, int32_t w, int32_t sstride,
                      int32_t dstride, uint8_t *dst);
void flipBothU8(const uint8_t *src, int32_t cn, int32_t h, int32_t w, int32_t sstride,
                int32_t dstride, uint8_t *dst);
void flipVerticalF32(const float *src, int32_t cn, int32_t h, int32_t w, int32_t sstride,
                     int32_t dstride, float *dst);
void flipHorizontalF32(const float *src, int32_t cn, int32_t h, int32_t w, int32_t sstride,
                       int32_t dstride, float *dst);
void flipBothF32(const float *src, int32_t cn, int32_t h, int32_t w, int32_t sstride,
                 int32_t dstride, float *dst);

// 4:2:0 planes: luma at full size, chroma at the halved sizes (NV12 and NV21 chroma as pairs).
void rotateYU12(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy, int32_t sus,
                const uint8_t *su, int32_t svs, const uint8_t *sv, int32_t dh, int32_t dw,
                int32_t dys, uint8_t *dy, int32_t dus, uint8_t *du, int32_t dvs, uint8_t *dv,
                int32_t angle);
void rotateNV12(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy, int32_t scs,
                const uint8_t *sc, int32_t dh, int32_t dw, int32_t dys, uint8_t *dy, int32_t dcs,
                uint8_t *dc, int32_t angle);
void rotateNV21(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy, int32_t scs,
                const uint8_t *sc, int32_t dh, int32_t dw, int32_t dys, uint8_t *dy, int32_t dcs,
                uint8_t *dc, int32_t angle);

}  // namespace yew::cv::x86

#endif
