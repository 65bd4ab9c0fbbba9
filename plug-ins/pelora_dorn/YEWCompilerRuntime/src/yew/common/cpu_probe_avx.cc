// Compiled for AVX alone: the 256-bit multiply-and-add probe and the VEX 128-bit probe.
#include "yew/common/cpu_info.h"
#include "yew/common/cpu_probe.h"

namespace yew::common {

float probeAvx() {
  return probeOnVectors(
      [](__m256 a, __m256 b, __m256 c) { return _mm256_add_ps(_mm256_mul_ps(a, b), c); });
}

float probeVex128() {
  __m128 z = _mm_setzero_ps();  // vxorps when compiled for AVX
  __asm__ volatile("" : "+x"(z));
  return _mm_cvtss_f32(z);
}

}  // namespace yew::common
