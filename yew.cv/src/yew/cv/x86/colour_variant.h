// The YUV to RGB variant of the level this file is compiled for: the build generates one source
// per row of colour_variants.inc ("simd/level_<set>.h", then this file), and the row whose flag
// is that level's defines its variant here (see yew.cv/CMakeLists.txt). Each level's vector
// block converts the start of each row pair and the pixel equations finish it, so every level
// writes the same bytes: no block on baseline x86-64; YU12 to the 3- and 4-channel orders in
// blocks of 8 chroma pairs on 4-lane vectors with AVX (256-bit integer lanes need AVX2); NV12,
// NV21 and YU12 to RGB24 and BGR24 in blocks of 8 pixels on the level's 8 lanes with AVX2.
#ifndef YEW_CV_X86_COLOUR_VARIANT_H
#define YEW_CV_X86_COLOUR_VARIANT_H

#ifdef __AVX__
#include "colour_simd.h"
#else
#include "colour_impl.h"
#endif

namespace yew::cv::x86 {
namespace {

#if defined(__AVX2__)
struct Block {
  using Lanes = yew::simd::level::Lanes<int32_t>;
  static constexpr bool covers(int layout, int cn) { return cn == 3; }
  static int32_t vectorPairs(int32_t w) { return (w / 8) * 4; }
};
#elif defined(__AVX__)
struct Block {
  using Lanes = yew::simd::Sse<int32_t>;
  static constexpr bool covers(int layout, int cn) { return layout == kYu12; }
  // Blocks of 8 pairs while more than 8 remain; the last 1 to 8 pairs go by the equations.
  static int32_t vectorPairs(int32_t w) {
    const int32_t p = w / 2;
    return p > 0 ? 8 * ((p - 1) / 8) : 0;
  }
};
#else
template <int Layout, int Bgr, int CN>
struct Portable {
  static constexpr bool covered = true;
  static void run(int32_t h, int32_t w, int32_t ys, const uint8_t *y, int32_t us,
                  const uint8_t *u, int32_t vs, const uint8_t *v, int32_t os, uint8_t *out) {
    cimpl::yuvToRgbPortable<Layout, Bgr, CN>(h, w, ys, y, us, u, vs, v, os, out);
  }
};
#endif

}  // namespace

#ifdef __AVX__
#define COLOUR_KERNEL cimpl::VectorYuv<Block>::Kernel
#else
#define COLOUR_KERNEL Portable
#endif
#define COLOUR_VARIANT(name, flag)                                   \
  YEW_CV_AT_FLAG(flag, extern const ColourVariant kColour_##name = \
                           cimpl::makeColourVariant<COLOUR_KERNEL>(kColourRow_##name);)
#include "colour_variants.inc"
#undef COLOUR_VARIANT
#undef COLOUR_KERNEL

}  // namespace yew::cv::x86

#endif
