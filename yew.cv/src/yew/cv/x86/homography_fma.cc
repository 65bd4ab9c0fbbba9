// The homography's reflection kernel for the 256-bit level: eight columns per AVX vector.
#include <immintrin.h>

#include "homography_impl.h"
#include "yew/cv/x86/homography.h"

namespace yew::cv::x86 {
namespace {

struct AvxLanes {
  using V = __m256;
  static constexpr size_t kWidth = 8;
  static V load(const float *p) { return _mm256_loadu_ps(p); }
  static void store(float *p, V v) { _mm256_storeu_ps(p, v); }
  static V set1(float f) { return _mm256_set1_ps(f); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
};

}  // namespace

const HomographyVariant kHomography_fma = {kHomographyRow_fma.name, kHomographyRow_fma.flag,
                                           homography_impl::reflectRowMajorColumns<AvxLanes>};

}  // namespace yew::cv::x86
