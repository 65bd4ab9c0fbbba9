// The 256-bit bodies of the single-precision ReLU and PReLU (AVX instructions only, so they
// serve the AVX and the FMA level alike): 8 lanes, then 4, then single elements.
#include <immintrin.h>

#include "yew_x86.h"

namespace {

// (in > 0 ? in : 0): max with the zero second, so a NaN input gives 0 on every path.
inline __m256 relu8(__m256 v) { return _mm256_max_ps(v, _mm256_setzero_ps()); }
inline __m128 relu4(__m128 v) { return _mm_max_ps(v, _mm_setzero_ps()); }
inline float relu1(float v) { return v > 0.0f ? v : 0.0f; }

}  // namespace

extern "C" {

void yew_x86_relu_avx(size_t n, float alpha, const float *in, float beta, float *out) {
  if (!n || !in || !out) return;
  size_t i = 0;
  if (yew_x86_nearly_equal(alpha, 1.0f) && yew_x86_nearly_equal(beta, 0.0f)) {
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, relu8(_mm256_loadu_ps(in + i)));
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, relu4(_mm_loadu_ps(in + i)));
    for (; i < n; ++i) out[i] = relu1(in[i]);
    return;
  }
  const bool blend = beta != 0.0f;
  const __m256 a8 = _mm256_set1_ps(alpha), b8 = _mm256_set1_ps(beta);
  const __m128 a4 = _mm_set1_ps(alpha), b4 = _mm_set1_ps(beta);
  for (; i + 8 <= n; i += 8) {
    __m256 v = _mm256_mul_ps(relu8(_mm256_loadu_ps(in + i)), a8);
    if (blend) v = _mm256_add_ps(v, _mm256_mul_ps(b8, _mm256_loadu_ps(out + i)));
    _mm256_storeu_ps(out + i, v);
  }
  for (; i + 4 <= n; i += 4) {
    __m128 v = _mm_mul_ps(relu4(_mm_loadu_ps(in + i)), a4);
    if (blend) v = _mm_add_ps(v, _mm_mul_ps(b4, _mm_loadu_ps(out + i)));
    _mm_storeu_ps(out + i, v);
  }
  for (; i < n; ++i) {
    float v = relu1(in[i]) * alpha;
    if (blend) v = v + beta * out[i];
    out[i] = v;
  }
}

void yew_x86_prelu_avx(bool channel_shared, size_t dim, size_t channels, size_t images,
                       const float *in, const float *slopes, float *out) {
  if (!in || !slopes || !out) return;
  const __m256 zero = _mm256_setzero_ps();
  for (size_t img = 0; img < images; ++img)
    for (size_t c = 0; c < channels; ++c) {
      const float s = channel_shared ? slopes[0] : slopes[c];
      const __m256 s8 = _mm256_set1_ps(s);
      size_t i = 0;
      // The input second in min and max: a NaN input gives NaN in the 8-lane body.
      for (; i + 8 <= dim; i += 8) {
        const __m256 v = _mm256_loadu_ps(in + i);
        _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_mul_ps(_mm256_min_ps(zero, v), s8),
                                                _mm256_max_ps(zero, v)));
      }
      for (; i < dim; ++i) {
        const float v = in[i];
        out[i] = (v <= 0.0f ? v : 0.0f) * s + (v >= 0.0f ? v : 0.0f);
      }
      in += dim;
      out += dim;
    }
}

}  // extern "C"
