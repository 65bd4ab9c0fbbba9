// The operands of the 256-bit probes: a = 1..8, b = 8..1, c = 0, 1, 0, 3, 0, 5, 0, 7, hidden from
// the optimiser so that the probe's instructions really run. Included only by the probe files,
// each compiled for its own level.
#ifndef YEW_COMMON_CPU_PROBE_H
#define YEW_COMMON_CPU_PROBE_H

#include <immintrin.h>

namespace yew::common {

template <class Op>
inline float probeOnVectors(Op op) {
  __m256 a = _mm256_setr_ps(1, 2, 3, 4, 5, 6, 7, 8);
  __m256 b = _mm256_setr_ps(8, 7, 6, 5, 4, 3, 2, 1);
  __m256 c = _mm256_setr_ps(0, 1, 0, 3, 0, 5, 0, 7);
  __asm__ volatile("" : "+x"(a), "+x"(b), "+x"(c));
  alignas(32) float r[8];
  _mm256_store_ps(r, op(a, b, c));
  return r[3];
}

}  // namespace yew::common

#endif
