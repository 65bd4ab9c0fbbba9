// Affine and perspective warps of interleaved uint8 and float images and of the 4:2:0 planar
// layouts, bilinear or nearest neighbour, with the border rules constant (0), replicate (1) and
// transparent (5); any other border type writes nothing. The matrix maps each destination pixel
// to the source position it samples (2x3 or 3x3, row-major); nothing inverts or normalises it.
// Kernels check nothing: images are valid, do not overlap and hold fewer than 2^31 elements.
#ifndef YEW_CV_X86_WARP_H
#define YEW_CV_X86_WARP_H

#include <stdint.h>

#include "variant_dispatch.h"

namespace yew::cv::x86 {

enum WarpBorder : int32_t { kWarpConstant = 0, kWarpReplicate = 1, kWarpTransparent = 5 };

#define WARP_ENTRY(kind, method, name, T)                                                     \
  void warp##kind##method##name(int32_t sh, int32_t sw, int32_t ss, const T *src, int32_t dh, \
                                int32_t dw, int32_t ds, T *dst, const float *m,               \
                                int32_t border, T border_value);
#define WARP_SSE_KERNELS(kind, method, name, T)                                                \
  void warp##kind##method##Sse##name##Constant(int32_t sh, int32_t sw, int32_t ss, int32_t dh, \
                                               int32_t dw, int32_t ds, T *dst, const T *src,   \
                                               const float *m, T border_value);               \
  void warp##kind##method##Sse##name##Replicate(int32_t sh, int32_t sw, int32_t ss,            \
                                                int32_t dh, int32_t dw, int32_t ds, T *dst,    \
                                                const T *src, const float *m);                 \
  void warp##kind##method##Sse##name##Transparent(int32_t sh, int32_t sw, int32_t ss,          \
                                                  int32_t dh, int32_t dw, int32_t ds, T *dst,  \
                                                  const T *src, const float *m);
// The 256-bit kernels (FMA and AVX2): all ten arguments for every border rule. Each sets the
// thread's rounding control for its run (bilinear: toward minus infinity, nearest: to nearest
// even) and writes back only that field.
#define WARP_FMA_KERNELS(kind, method, name, T)                                                \
  void warp##kind##method##Fma##name##Constant(int32_t sh, int32_t sw, int32_t ss, int32_t dh, \
                                               int32_t dw, int32_t ds, T *dst, const T *src,   \
                                               const float *m, T border_value);               \
  void warp##kind##method##Fma##name##Replicate(int32_t sh, int32_t sw, int32_t ss,            \
                                                int32_t dh, int32_t dw, int32_t ds, T *dst,    \
                                                const T *src, const float *m, T border_value); \
  void warp##kind##method##Fma##name##Transparent(int32_t sh, int32_t sw, int32_t ss,          \
                                                  int32_t dh, int32_t dw, int32_t ds, T *dst,  \
                                                  const T *src, const float *m,                \
                                                  T border_value);
#define WARP_TYPE(name, T, CN)                  \
  WARP_ENTRY(Affine, Linear, name, T)           \
  WARP_ENTRY(Affine, Nearest, name, T)          \
  WARP_ENTRY(Perspective, Linear, name, T)      \
  WARP_ENTRY(Perspective, Nearest, name, T)     \
  WARP_SSE_KERNELS(Affine, Linear, name, T)     \
  WARP_SSE_KERNELS(Affine, Nearest, name, T)    \
  WARP_SSE_KERNELS(Perspective, Linear, name, T) \
  WARP_SSE_KERNELS(Perspective, Nearest, name, T) \
  WARP_FMA_KERNELS(Affine, Linear, name, T)     \
  WARP_FMA_KERNELS(Affine, Nearest, name, T)    \
  WARP_FMA_KERNELS(Perspective, Linear, name, T) \
  WARP_FMA_KERNELS(Perspective, Nearest, name, T)
#include "warp_types.inc"
#undef WARP_TYPE
#undef WARP_FMA_KERNELS
#undef WARP_SSE_KERNELS
#undef WARP_ENTRY

// The kernels of one instruction-set variant, all with the ten arguments of the 256-bit ones
// (the scalar kernels of the replicate and transparent rules ignore the border value), by
// [affine, perspective][bilinear, nearest][constant, replicate, transparent].
template <typename T>
using WarpKernel = void (*)(int32_t sh, int32_t sw, int32_t ss, int32_t dh, int32_t dw,
                            int32_t ds, T *dst, const T *src, const float *m, T border_value);
struct WarpVariant {
  const char *name;
  uint32_t flag;  // CPU flag bits the variant needs; 0 for none
#define WARP_TYPE(name, T, CN) WarpKernel<T> name[2][2][3];
#include "warp_types.inc"
#undef WARP_TYPE
};
#define WARP_VARIANT(name, flag)           \
  extern const WarpVariant kWarp_##name; \
  inline constexpr VariantRow kWarpRow_##name{#name, flag};
#include "warp_variants.inc"
#undef WARP_VARIANT
// The widest variant the flag word admits.
const WarpVariant &warpVariant();

// Planar entries: luma with border value 0, chroma at the halved sizes with border value 128
// (NV12/NV21 chroma as pairs) and the matrix adjusted to the chroma grid.
#define WARP_PLANAR(kind, method)                                                              \
  void warp##kind##method##YU12(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy,        \
                                int32_t sus, const uint8_t *su, int32_t svs, const uint8_t *sv,\
                                int32_t dh, int32_t dw, int32_t dys, uint8_t *dy, int32_t dus, \
                                uint8_t *du, int32_t dvs, uint8_t *dv, const float *m,         \
                                int32_t border);                                               \
  void warp##kind##method##NV12(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy,        \
                                int32_t scs, const uint8_t *sc, int32_t dh, int32_t dw,        \
                                int32_t dys, uint8_t *dy, int32_t dcs, uint8_t *dc,            \
                                const float *m, int32_t border);                               \
  void warp##kind##method##NV21(int32_t sh, int32_t sw, int32_t sys, const uint8_t *sy,        \
                                int32_t scs, const uint8_t *sc, int32_t dh, int32_t dw,        \
                                int32_t dys, uint8_t *dy, int32_t dcs, uint8_t *dc,            \
                                const float *m, int32_t border);
WARP_PLANAR(Affine, Linear)
WARP_PLANAR(Affine, Nearest)
WARP_PLANAR(Perspective, Linear)
WARP_PLANAR(Perspective, Nearest)
#undef WARP_PLANAR

}  // namespace yew::cv::x86

#endif
