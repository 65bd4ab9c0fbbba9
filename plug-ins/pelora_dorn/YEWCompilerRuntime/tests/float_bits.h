// Bit patterns of single-precision values, for the runtime's tests.
#ifndef YEW_RUNTIME_TESTS_FLOAT_BITS_H
#define YEW_RUNTIME_TESTS_FLOAT_BITS_H

#include <stdint.h>
#include <string.h>

namespace yew_runtime_test {

inline uint32_t bitsOf(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

inline float floatOf(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

}  // namespace yew_runtime_test

#endif
