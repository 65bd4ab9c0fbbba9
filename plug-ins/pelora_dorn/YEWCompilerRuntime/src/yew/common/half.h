// IEEE half precision (binary16 bit patterns in uint16) to and from single precision: exact
// widening, narrowing to nearest with ties to even. F16C where the processor has it, else an
// exact software conversion with the same results; nothing beyond count is read or written.
#ifndef YEW_COMMON_HALF_H
#define YEW_COMMON_HALF_H

#include <stdint.h>

namespace yew::common {

void halfToFloat(const uint16_t *src, float *dst, uint64_t count);
void floatToHalf(const float *src, uint16_t *dst, uint64_t count);
float halfToFloatScalar(uint16_t h);
uint16_t floatToHalfScalar(float f);

// For tests: false keeps the conversions off F16C even where the processor has it.
void setHalfHardwareAllowed(bool allowed);

}  // namespace yew::common

#endif
