// Rotate and flip for baseline x86-64: 16-byte SSE2 vectors, reversal by word shuffles.
#include "geometry_impl.h"

namespace yew::cv::x86 {
namespace {

struct Sse2 : impl::Vec128 {
  static V rev8(V v) {
    v = rev32(v);
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)),
                            _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  }
};

}  // namespace

const GeometryVariant kGeometry_portable = impl::makeVariant<Sse2>(kGeometryRow_portable);

}  // namespace yew::cv::x86
