// Planar transform estimation: the homography by Householder least squares and the three-pair
// affine and four-parameter fits on the dense solvers. Points are (x, y) float pairs.
#ifndef YEW_CV_X86_HOMOGRAPHY_H
#define YEW_CV_X86_HOMOGRAPHY_H

#include <stddef.h>
#include <stdint.h>

#include "variant_dispatch.h"

namespace yew::cv::x86 {

// The 3x3 row-major matrix mapping each src point onto the dst point of the same index: the
// four-parameter model [a, b, tx, -b, a, ty, 0, 0, 1] when similarityOnly, else a normalised
// direct linear fit (last entry not rescaled to 1). False, with matrix untouched, for too few
// pairs (2 for the four-parameter model, 4 for the perspective one) or when the workspace
// cannot be had.
bool findHomography(int32_t count, const float *dst, const float *src, bool similarityOnly,
                    float *matrix);

// Householder factorisation of the column-major m x n matrix a (column length m): R on and
// above the diagonal, the reflection vectors below; q (m x m, column-major) receives the
// product of the reflections.
void householderQR(float *a, int32_t m, int32_t n, float *q);
// The least-squares solution x (n) of the factored system for right-hand side r (m).
void solveQR(int32_t m, int32_t n, const float *a, const float *q, const float *r, float *x);
// householderQR then solveQR in one without forming q (equal up to rounding: each reflection is
// applied to a copy of r as it is made): a (m x n, n <= 8) is factored in place; scratch holds m
// floats. The estimator's solver.
void solveLeastSquaresQR(float *a, int32_t m, int32_t n, const float *r, float *scratch,
                         float *x);

// The affine matrix [a, b, c, d, e, f, 0, 0, 1] mapping the three src points onto dst, by LU, and
// its inverse. Collinear points give non-finite entries. False, nothing written, when no
// workspace can be had.
bool getAffineTransform(const float *src, const float *dst, float *matrix, float *inverse);
// The least-squares four-parameter matrix [a, b, tx, -b, a, ty, 0, 0, 1] for three pairs, by SVD,
// and its inverse by LU. False, nothing written, when no workspace can be had.
bool getSimilarityTransform(const float *src, const float *dst, float *matrix, float *inverse);

// The least squares' reflection kernel per instruction-set variant: Q <- H_(count-1)...H_0 Q for
// the reflections vs[s] on rows first[s]..m-1 of the row-major q (leading dimension ld, cols
// columns).
struct HomographyVariant {
  const char *name;
  uint32_t flag;  // CPU flag bits the variant needs; 0 for none
  void (*reflect)(const float *const *vs, const size_t *first, int count, size_t m, float *q,
                  size_t ld, size_t cols);
};
#define HOMOGRAPHY_VARIANT(name, flag)                 \
  extern const HomographyVariant kHomography_##name; \
  inline constexpr VariantRow kHomographyRow_##name{#name, flag};
#include "homography_variants.inc"
#undef HOMOGRAPHY_VARIANT
// The widest variant the flag word admits.
const HomographyVariant &homographyVariant();

}  // namespace yew::cv::x86

#endif
