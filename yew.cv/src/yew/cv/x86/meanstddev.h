// Mean and population standard deviation of an image's values, over the pixels a mask selects
// (non-zero mask bytes; NULL counts every pixel), per channel or over all channel values at
// once. Sums are kept in single precision in pixel order, so large images lose low-order digits
// as that arithmetic does. No counted pixel gives NaN in every written result.
#ifndef YEW_CV_X86_MEANSTDDEV_H
#define YEW_CV_X86_MEANSTDDEV_H

#include <stdint.h>

namespace yew::cv::x86 {

// The instances: entry suffix, element type, channels. Strides in elements; the mask stride in
// bytes. Results: cn entries per channel, or entry 0 alone in combined mode (perChannel 0).
//               name   element  channels
#define MEAN_STDDEV_TYPES(X) \
  X(U8C1,  uint8_t, 1)       \
  X(U8C3,  uint8_t, 3)       \
  X(U8C4,  uint8_t, 4)       \
  X(F32C1, float,   1)       \
  X(F32C3, float,   3)       \
  X(F32C4, float,   4)

#define MEAN_STDDEV_DECLARE(name, T, CN)                                                      \
  int meanStdDev##name(int32_t height, int32_t width, int32_t inWidthStride, const T *inData, \
                       float *mean, float *stddev, int32_t maskStride, const uint8_t *mask    \
                           MEAN_STDDEV_FLAG_##CN);
#define MEAN_STDDEV_FLAG_1
#define MEAN_STDDEV_FLAG_3 , uint8_t perChannel
#define MEAN_STDDEV_FLAG_4 , uint8_t perChannel
MEAN_STDDEV_TYPES(MEAN_STDDEV_DECLARE)
#undef MEAN_STDDEV_DECLARE

// Fills width bytes of each of the height rows with the low byte of value.
void setValueU8C1(int32_t height, int32_t width, int32_t stride, uint8_t *data, int32_t value);

}  // namespace yew::cv::x86

#endif
