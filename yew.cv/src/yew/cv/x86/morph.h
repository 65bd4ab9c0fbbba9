// Dilation (maximum) and erosion (minimum) over a structuring element. Samples outside the
// image read as the border value whatever the border type; a mask of all ones takes the
// separable path, a uint8 cross one pass folding its column window with its reduced row, any
// other mask the general one, with equal results. Source and destination must not overlap; the
// caller keeps the size bounds.
#ifndef YEW_CV_X86_MORPH_H
#define YEW_CV_X86_MORPH_H

#include <stdint.h>

#include "variant_dispatch.h"

namespace yew::cv::x86 {

#define MORPH_TYPE(name, T, CN, B)                                                             \
  void dilate##name(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,     \
                    int32_t kernelWidth, int32_t kernelHeight, const uint8_t *mask,           \
                    int32_t outWidthStride, T *outData, int32_t borderType, B borderValue);   \
  void erode##name(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,      \
                   int32_t kernelWidth, int32_t kernelHeight, const uint8_t *mask,            \
                   int32_t outWidthStride, T *outData, int32_t borderType, B borderValue);
#include "morph_types.inc"
#undef MORPH_TYPE

// The two paths on their own, for the tests that hold them equal. Max selects dilation. Like
// the entries they run the variant the CPU flags choose.
template <typename T, int CN, bool Max>
void morphGeneral(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,
                  int32_t kernelWidth, int32_t kernelHeight, const uint8_t *mask,
                  int32_t outWidthStride, T *outData, T borderValue);
// False when its scratch image cannot be allocated; nothing is written then.
template <typename T, int CN, bool Max>
bool morphRect(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,
               int32_t kernelWidth, int32_t kernelHeight, int32_t outWidthStride, T *outData,
               T borderValue);

// One instruction-set variant of every kernel, indexed [Max] (0 erosion, 1 dilation).
template <typename T>
using MorphFn = void (*)(int32_t, int32_t, int32_t, const T *, int32_t, int32_t,
                         const uint8_t *, int32_t, T *, T);
template <typename T>
using MorphRectFn = bool (*)(int32_t, int32_t, int32_t, const T *, int32_t, int32_t, int32_t,
                             T *, T);
struct MorphVariant {
  const char *name;
  uint32_t flag;  // CPU flag bits the variant needs; 0 for none
#define MORPH_TYPE(nm, T, CN, B) \
  MorphFn<T> morph##nm[2];       \
  MorphRectFn<T> rect##nm[2];    \
  MorphFn<T> general##nm[2];
#include "morph_types.inc"
#undef MORPH_TYPE
};
#define MORPH_VARIANT(name, flag)            \
  extern const MorphVariant kMorph_##name; \
  inline constexpr VariantRow kMorphRow_##name{#name, flag};
#include "morph_variants.inc"
#undef MORPH_VARIANT

// The variant the CPU flag word (read on every call) selects.
const MorphVariant &morphVariant();

}  // namespace yew::cv::x86

#endif
