// Rotate and flip for the AVX level: 16-byte vectors, reversal by one byte shuffle.
#include <immintrin.h>

#include "geometry_impl.h"

namespace yew::cv::x86 {
namespace {

struct Avx : impl::Vec128 {
  static constexpr bool kByteShuffle = true;
  static __m128i shuffle8(__m128i v, __m128i idx) { return _mm_shuffle_epi8(v, idx); }
  static V rev8(V v) {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  }
};

}  // namespace

const GeometryVariant kGeometry_avx = impl::makeVariant<Avx>(kGeometryRow_avx);

}  // namespace yew::cv::x86
