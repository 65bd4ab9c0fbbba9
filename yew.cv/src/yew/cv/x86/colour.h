// Colour conversions: YUV 4:2:0 to packed RGB orders, packed orders among themselves and to and
// from gray, packed RGB orders to YUV 4:2:0, and rearrangements between the YUV layouts.
// Kernels check nothing: sides of 4:2:0 images are even, strides cover a row, and a plane holds
// fewer than 2^31 bytes (the front end refuses everything else first).
#ifndef YEW_CV_X86_COLOUR_H
#define YEW_CV_X86_COLOUR_H

#include <stdint.h>

#include "variant_dispatch.h"

namespace yew::cv::x86 {

// 4:2:0 layouts of the YUV to RGB family. YV12 has the planes of YU12; only its single-buffer
// placement differs (V before U).
enum YuvLayout : int { kNv12 = 0, kNv21 = 1, kYu12 = 2, kYv12 = 3 };

// One YUV to RGB kernel: planes Y, then U (NV12/NV21: the chroma plane) and V (unused by the
// two-plane layouts), then the packed output.
using YuvToRgbKernel = void (*)(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t us,
                                const uint8_t *u, int32_t vs, const uint8_t *v, int32_t os,
                                uint8_t *out);

// One packed RGB order to YUV 4:2:0 kernel: the packed input, then planes Y, U (NV12/NV21: the
// chroma plane) and V (unused by the two-plane layouts).
using RgbToYuvKernel = void (*)(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t ys,
                                uint8_t *y, int32_t us, uint8_t *u, int32_t vs, uint8_t *v);

// One 8-bit colour to gray kernel: (h, w, in stride, in, out stride, out).
using GrayKernel = void (*)(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os,
                            uint8_t *out);

// The members one instruction-set variant has, by layout (NV12, NV21, YU12), order (0 RGB, 1
// BGR) and colour channels (0: three, 1: four); NULL where the variant has no such member.
struct ColourVariant {
  const char *name;
  uint32_t flag;  // CPU flag bit the variant needs; 0 for none
  YuvToRgbKernel yuv_to_rgb[3][2][2];
  RgbToYuvKernel rgb_to_yuv[3][2][2];
  GrayKernel to_gray_u8[2][2];
};

#define COLOUR_VARIANT(name, flag)             \
  extern const ColourVariant kColour_##name; \
  inline constexpr VariantRow kColourRow_##name{#name, flag};
#include "colour_variants.inc"
#undef COLOUR_VARIANT

// The kernel an entry runs now: the widest variant whose flag bit is set and which has the
// member. The flag word is read on every call.
YuvToRgbKernel yuvToRgbKernel(int layout, int bgr, int four);
RgbToYuvKernel rgbToYuvKernel(int layout, int bgr, int four);
GrayKernel toGrayKernel(int bgr, int four);

// YUV to packed RGB orders: the plane form and the single-buffer form of every name.
#define YUV_TO_RGB(name, layout, bgr, cn)                                                     \
  void name(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t us, const uint8_t *u, \
            int32_t vs, const uint8_t *v, int32_t os, uint8_t *out);                           \
  void name(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os, uint8_t *out);
#define YUV2_TO_RGB(name, layout, bgr, cn)                                                    \
  void name(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t cs, const uint8_t *c, \
            int32_t os, uint8_t *out);                                                         \
  void name(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os, uint8_t *out);
#include "colour_yuv_to_rgb.inc"
#undef YUV_TO_RGB
#undef YUV2_TO_RGB

// Packed RGB orders to YUV 4:2:0 (plane form and single-buffer form).
#define RGB_TO_YUV3(name, bgr, cn, layout)                                                    \
  void name(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t ys, uint8_t *y,      \
            int32_t us, uint8_t *u, int32_t vs, uint8_t *v);                                   \
  void name(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os, uint8_t *out);
#define RGB_TO_YUV2(name, bgr, cn, layout)                                                    \
  void name(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t ys, uint8_t *y,      \
            int32_t cs, uint8_t *c);                                                           \
  void name(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os, uint8_t *out);
#include "colour_rgb_to_yuv.inc"
#undef RGB_TO_YUV3
#undef RGB_TO_YUV2

// Rearrangements between the 4:2:0 layouts and to packed YUYV.
void yu12ToNv12U8(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t us,
                  const uint8_t *u, int32_t vs, const uint8_t *v, int32_t oys, uint8_t *oy,
                  int32_t ocs, uint8_t *oc);
void yu12ToNv21U8(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t us,
                  const uint8_t *u, int32_t vs, const uint8_t *v, int32_t oys, uint8_t *oy,
                  int32_t ocs, uint8_t *oc);
void nv12ToYu12U8(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t cs,
                  const uint8_t *c, int32_t oys, uint8_t *oy, int32_t ous, uint8_t *ou,
                  int32_t ovs, uint8_t *ov);
void nv21ToYu12U8(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t cs,
                  const uint8_t *c, int32_t oys, uint8_t *oy, int32_t ous, uint8_t *ou,
                  int32_t ovs, uint8_t *ov);
void nv12ToYuyvU8(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t cs,
                  const uint8_t *c, int32_t os, uint8_t *out);
void nv21ToYuyvU8(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t cs,
                  const uint8_t *c, int32_t os, uint8_t *out);

// Packed orders among themselves and to and from gray: (h, w, in stride, in, out stride, out),
// strides in elements.
#define PACKED_CONVERSION(name, T, kind, scn, dcn, bgr) \
  void name(int32_t h, int32_t w, int32_t is, const T *in, int32_t os, T *out);
#include "colour_packed.inc"
#undef PACKED_CONVERSION

// NV12 with the chroma plane right after the luma plane, one stride for both.
void cvtColorBgr24ToNv12Contiguous(int32_t h, int32_t w, int32_t is, const uint8_t *in,
                                   int32_t os, uint8_t *out);

}  // namespace yew::cv::x86

#endif
