// Bilinear interpolation on n16chw: 16 lanes per pixel in two 256-bit fused chains (FMA level
// alone).
#include <immintrin.h>

#include "yew/neuron/runtime/x86/generated/interp.h"
#include "yew/neuron/runtime/x86/generated/interp_body.h"

namespace {

namespace interp = yew::neuron::runtime::x86::interp;

struct Blocks {
  static constexpr int64_t kLanes = 16;
  // Rounds a partial block up: c = 20 gives 2 blocks per image, and the 12 padding lanes of the
  // second are read and written too, so both buffers must hold whole blocks.
  static int64_t planes(int64_t n, int64_t c) { return n * ((c + 15) / 16); }
  static void combine(float *out, const float *p00, const float *p01, const float *p10,
                      const float *p11, float w00, float w01, float w10, float w11) {
    const __m256 a = _mm256_set1_ps(w00), b = _mm256_set1_ps(w01);
    const __m256 c = _mm256_set1_ps(w10), d = _mm256_set1_ps(w11);
    // Unaligned loads and stores let input and output start at any float.
    for (int half = 0; half < 16; half += 8) {
      __m256 s = _mm256_mul_ps(a, _mm256_loadu_ps(p00 + half));
      // Each fused step rounds once, after its add, so only the w00 product is rounded by itself;
      // reordering the terms can change the last bits.
      s = _mm256_fmadd_ps(b, _mm256_loadu_ps(p01 + half), s);
      s = _mm256_fmadd_ps(c, _mm256_loadu_ps(p10 + half), s);
      s = _mm256_fmadd_ps(d, _mm256_loadu_ps(p11 + half), s);
      _mm256_storeu_ps(out + half, s);
    }
  }
};

}  // namespace

extern "C" {

YNCR_INTERP_DEFINE_BODY(interp_fp32_n16chw_half_pixel_fma, Blocks, false)
YNCR_INTERP_DEFINE_BODY(interp_fp32_n16chw_align_corners_fma, Blocks, true)

YNCR_INTERP_ENTRY(interp_fp32_n16chw_fma) {
  interp::run(interp_fp32_n16chw_half_pixel_fma, interp_fp32_n16chw_align_corners_fma, input, n,
              c, h, w, out_h, out_w, pad_beg, pad_end, align_corners, output);
}

}  // extern "C"
