// Histogram equalisation and the 256-bin histogram of single-channel 8-bit images (both in
// equalizehist.cc). The equalisation checks nothing; the histogram checks its arguments and logs
// a failed check through the stream logger.
#ifndef YEW_CV_X86_HISTOGRAM_H
#define YEW_CV_X86_HISTOGRAM_H

#include <stdint.h>

namespace yew::cv::x86 {

// The darkest value present maps to 0, the brightest to 255; an image of one value becomes all
// 0. Source and destination may be the same image. Sides below 1 write nothing.
void equalizeHistU8C1(int32_t height, int32_t width, int32_t inWidthStride, const uint8_t *inData,
                      int32_t outWidthStride, uint8_t *outData);

// 256 counts of the pixels whose mask byte is non-zero (all pixels for a NULL mask).
// outWidthStride is the number of int32 entries hist holds. After a failed check nothing is
// counted: the first 256 entries are zeroed when hist is set and holds them, else untouched.
void calcHistU8C1(int32_t height, int32_t width, int32_t inWidthStride, const uint8_t *inData,
                  int32_t outWidthStride, int32_t *hist, int32_t maskStride,
                  const uint8_t *mask);

}  // namespace yew::cv::x86

#endif
