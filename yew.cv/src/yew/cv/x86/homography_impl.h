// The reflection kernel of the homography's least squares, written once over the shared lane
// traits; the portable and 256-bit sources instantiate it, each for its own instruction set.
//
// Everything here has internal linkage (and the lane traits carry their instruction set in their
// names): the linker must never merge a wider copy into the portable build.
#ifndef YEW_CV_X86_HOMOGRAPHY_IMPL_H
#define YEW_CV_X86_HOMOGRAPHY_IMPL_H

#include <cstddef>

#include "simd/lanes_sse.h"
#include "yew/cv/x86/homography.h"

namespace yew::cv::x86 {
namespace {
namespace homography_impl {

using yew::simd::Scalar;
using yew::simd::Sse;

// Q <- H_(count-1)···H_0·Q for the reflections x <- x - 2(v_s·x)v_s, v_s = vs[s] on rows
// first[s]..m-1 (first rising), on kVectors lane groups of columns from c of the row-major
// matrix q with m rows and row stride ld (element (r, c) at q[r·ld + c]). Each lane is one
// column summing its rows in order, so the values are those of reflecting one column at a time,
// bit for bit; the update of reflection s and the products of reflection s + 1 share one pass
// over the rows, each row updated before it is multiplied.
template <class P, int kVectors>
void reflectColumns(const float *const *vs, const size_t *first, int count, size_t m, float *q,
                    size_t ld, size_t c) {
  using V = typename P::V;
  constexpr size_t w = P::W;
  V dot[kVectors], twice[kVectors];
#pragma GCC unroll 8
  for (int l = 0; l < kVectors; ++l) dot[l] = P::set1(0.f);
  for (size_t r = first[0]; r < m; ++r) {
    const V vr = P::set1(vs[0][r]);
    const float *row = q + r * ld + c;
#pragma GCC unroll 8
    for (int l = 0; l < kVectors; ++l) dot[l] = P::add(dot[l], P::mul(vr, P::load(row + w * l)));
  }
  for (int s = 0; s < count; ++s) {
#pragma GCC unroll 8
    for (int l = 0; l < kVectors; ++l) {
      twice[l] = P::mul(P::set1(2.f), dot[l]);
      dot[l] = P::set1(0.f);
    }
    const float *v = vs[s], *vn = s + 1 < count ? vs[s + 1] : nullptr;
    const size_t next = vn ? first[s + 1] : m;
    size_t r = first[s];
    for (; r < next; ++r) {
      const V vr = P::set1(v[r]);
      float *row = q + r * ld + c;
#pragma GCC unroll 8
      for (int l = 0; l < kVectors; ++l)
        P::store(row + w * l, P::sub(P::load(row + w * l), P::mul(twice[l], vr)));
    }
    for (; r < m; ++r) {
      const V vr = P::set1(v[r]), vnr = P::set1(vn[r]);
      float *row = q + r * ld + c;
#pragma GCC unroll 8
      for (int l = 0; l < kVectors; ++l) {
        const V x = P::sub(P::load(row + w * l), P::mul(twice[l], vr));
        P::store(row + w * l, x);
        dot[l] = P::add(dot[l], P::mul(vnr, x));
      }
    }
  }
}

// Columns 0..cols-1 of q (row stride ld, m rows): groups of four Wide vectors, then single
// Wide vectors, then SSE2 vectors, then single columns.
template <class Wide>
void reflectRowMajorColumns(const float *const *vs, const size_t *first, int count, size_t m,
                            float *q, size_t ld, size_t cols) {
  size_t c = 0;
  for (; c + 4 * Wide::W <= cols; c += 4 * Wide::W)
    reflectColumns<Wide, 4>(vs, first, count, m, q, ld, c);
  for (; c + Wide::W <= cols; c += Wide::W) reflectColumns<Wide, 1>(vs, first, count, m, q, ld, c);
  for (; c + 4 <= cols; c += 4) reflectColumns<Sse<float>, 1>(vs, first, count, m, q, ld, c);
  for (; c < cols; ++c) reflectColumns<Scalar<float>, 1>(vs, first, count, m, q, ld, c);
}

template <class Wide>
constexpr HomographyVariant makeVariant(VariantRow row) {
  return {row.name, row.flag, reflectRowMajorColumns<Wide>};
}

}  // namespace homography_impl
}  // namespace
}  // namespace yew::cv::x86

#endif
