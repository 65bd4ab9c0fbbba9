// The processor's 256-bit reciprocal estimate, for the model of the wide perspective warps (its
// bits differ between processors, so the model asks this one). Compiled for AVX alone.
#include <immintrin.h>

float warpTestReciprocalEstimate(float w) {
  const float r = _mm256_cvtss_f32(_mm256_rcp_ps(_mm256_set1_ps(w)));
  _mm256_zeroupper();
  return r;
}
