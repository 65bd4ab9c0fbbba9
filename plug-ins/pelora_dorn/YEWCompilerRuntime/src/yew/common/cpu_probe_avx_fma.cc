// Compiled for AVX and FMA alone (no AVX2), so that the probe needs exactly what its bit admits.
#include "yew/common/cpu_info.h"
#include "yew/common/cpu_probe.h"

namespace yew::common {

float probeFma() {
  return probeOnVectors([](__m256 a, __m256 b, __m256 c) { return _mm256_fmadd_ps(a, b, c); });
}

}  // namespace yew::common
