// Dilation (maximum) and erosion (minimum) over a structuring element. Samples outside the
// image read as the border value whatever the border type; a mask of all ones takes the
// separable path, a uint8 cross with more than nine taps two separable passes (its arms), any
// other mask the general one, with equal results. Source and destination must not overlap; the
// caller keeps the size bounds.
#ifndef YEW_CV_X86_MORPH_H
#define YEW_CV_X86_MORPH_H

#include <stdint.h>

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

// The two paths on their own, for the tests that hold them equal. Max selects dilation.
template <typename T, int CN, bool Max>
void morphGeneral(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,
                  int32_t kernelWidth, int32_t kernelHeight, const uint8_t *mask,
                  int32_t outWidthStride, T *outData, T borderValue);
// False when its scratch image cannot be allocated; nothing is written then.
template <typename T, int CN, bool Max>
bool morphRect(int32_t height, int32_t width, int32_t inWidthStride, const T *inData,
               int32_t kernelWidth, int32_t kernelHeight, int32_t outWidthStride, T *outData,
               T borderValue);

}  // namespace yew::cv::x86

#endif
