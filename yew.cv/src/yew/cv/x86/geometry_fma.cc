// Rotate and flip for the 256-bit level: 32-byte AVX2 vectors for reversals and row moves.
#include <immintrin.h>

#include "geometry_impl.h"

namespace yew::cv::x86 {
namespace {

struct Avx2 {
  using V = __m256i;
  static constexpr int kBytes = 32;
  static V load(const void *p) { return _mm256_loadu_si256(static_cast<const V *>(p)); }
  static void store(void *p, V v) { _mm256_storeu_si256(static_cast<V *>(p), v); }
  static V rev32(V v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
  static constexpr bool kByteShuffle = true;
  static __m128i shuffle8(__m128i v, __m128i idx) { return _mm_shuffle_epi8(v, idx); }
  static V rev8(V v) {
    const V in_lane = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15,
                                       14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, in_lane), _MM_SHUFFLE(1, 0, 3, 2));
  }
};

}  // namespace

const GeometryVariant kGeometry_avx2 = impl::makeVariant<Avx2>(kGeometryRow_avx2);

}  // namespace yew::cv::x86
