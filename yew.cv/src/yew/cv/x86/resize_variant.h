// The float vertical blend's wide part for the level this file is compiled for: the build
// generates one source per row of resize_variants.inc ("simd/level_<set>.h", then this file),
// and the row whose flag is that level's defines its variant here (see yew.cv/CMakeLists.txt).
// Products and their sum are rounded separately (no fused multiply-add), as in every other path
// of the blend; on baseline x86-64 the shared SSE2 steps of resize.cc do the whole row.
#ifndef YEW_CV_X86_RESIZE_VARIANT_H
#define YEW_CV_X86_RESIZE_VARIANT_H

#include "resize.h"

namespace yew::cv::x86 {
namespace {

#ifdef __AVX__
template <class K>
int32_t blendRowsWide(const float *const rows[2], float *dst, const float beta[2], int32_t n) {
  using V = typename K::V;
  constexpr int32_t W = static_cast<int32_t>(K::W);
  if (n < W) return 0;
  const float *r0 = rows[0], *r1 = rows[1];
  const V b0 = K::set1(beta[0]), b1 = K::set1(beta[1]);
  const int32_t end = n - n % W;
  for (int32_t j = 0; j < end; j += W) {
    const V p = K::mul(b1, K::load(r1 + j));
    const V q = K::mul(b0, K::load(r0 + j));
    K::store(dst + j, K::add(p, q));
  }
  return end;
}
constexpr auto kBlendRowsWide = blendRowsWide<yew::simd::level::Lanes<float>>;
#else
int32_t blendRowsNone(const float *const *, float *, const float *, int32_t) { return 0; }
constexpr auto kBlendRowsWide = blendRowsNone;
#endif

}  // namespace

// Parameters (row, bits): a parameter called name or flag would replace the row's own fields.
#define RESIZE_VARIANT(row, bits)                                                           \
  YEW_CV_AT_FLAG(bits, extern const ResizeVariant kResize_##row = {kResizeRow_##row.name,    \
                                                                   kResizeRow_##row.flag,    \
                                                                   kBlendRowsWide};)
#include "resize_variants.inc"
#undef RESIZE_VARIANT

}  // namespace yew::cv::x86

#endif
