// The AVX member of default_kernels.inc; compiled with -mavx alone, chosen at run time.
#include <immintrin.h>

#include "default_kernels_body.h"

namespace {

// Maps the lane operations of the shared kernel body to 256-bit AVX intrinsics, eight floats per
// vector, and instantiates the kernel set with them.
struct avx_lanes {
  using V = __m256;
  static constexpr uint64_t W = 8;
  // Unaligned access, because the kernels step through rows at offsets that need not be multiples
  // of 32 bytes.
  static V load(const float *p) { return _mm256_loadu_ps(p); }
  static void store(float *p, V v) { _mm256_storeu_ps(p, v); }
  static V set1(float x) { return _mm256_set1_ps(x); }
  static V zero() { return _mm256_setzero_ps(); }
  static V add(V x, V y) { return _mm256_add_ps(x, y); }
  static V sub(V x, V y) { return _mm256_sub_ps(x, y); }
  static V mul(V x, V y) { return _mm256_mul_ps(x, y); }
  static V div(V x, V y) { return _mm256_div_ps(x, y); }
};

}  // namespace

const default_kernel_set_t default_kernels_avx =
    default_kernels_body::kernel_set<avx_lanes>("avx", DEFAULT_KERNELS_AVX);
