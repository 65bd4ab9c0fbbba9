// Transform estimation from point pairs: the exact affine and the four-parameter fits on Eigen,
// the homography through the kernel set's Householder estimator.
#include <Eigen/Dense>

#include <new>

#include "aux_internal.h"
#include "yew/cv/x86/homography.h"

namespace pelora::aux {
namespace {

// Fits 3x3 transforms to point pairs and writes them as nine floats in row order. The affine fit
// solves three pairs directly; the rigid and similarity entry points share four_parameter_fit; the
// homography goes to the kernel set. Eigen stores matrices by column by default, so the row-major
// helpers copy element by element at the boundary.
void write_row_major(const Eigen::Matrix3f &m, float *out) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[3 * r + c] = m(r, c);
}

Eigen::Matrix3f read_row_major(const float *in) {
  Eigen::Matrix3f m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = in[3 * r + c];
  return m;
}

// [a, b, tx, ty] of u = a x + b y + tx, v = -b x + a y + ty, least squares (minimum norm when
// rank-deficient). False when memory runs out.
bool four_parameter_fit(const pelora_point2f_t *src, const pelora_point2f_t *dst, int count,
                        float *m) {
  try {
    const Eigen::Index n = count;
    Eigen::MatrixXf a(2 * n, 4);
    Eigen::VectorXf r(2 * n);
    for (Eigen::Index k = 0; k < n; ++k) {
      // Each pair gives two equations: the u rows fill the first half of the system and the v rows
      // the second. The row (y, -x, 0, 1) times (a, b, tx, ty) is v = a y - b x + ty.
      a.row(k) << src[k].x, src[k].y, 1.f, 0.f;
      a.row(n + k) << src[k].y, -src[k].x, 0.f, 1.f;
      r(k) = dst[k].x;
      r(n + k) = dst[k].y;
    }
    const Eigen::VectorXf p =
        a.jacobiSvd(Eigen::ComputeThinU | Eigen::ComputeThinV).solve(r);
    // Expands the four parameters to a full matrix. The pairs (0,0) to (2,3) and (1,0) to (2,4)
    // give a = 0, b = -1, tx = 2, ty = 3, so the rows are (0, -1, 2), (1, 0, 3) and (0, 0, 1), a
    // quarter turn plus a shift.
    const float out[9] = {p(0), p(1), p(2), -p(1), p(0), p(3), 0.f, 0.f, 1.f};
    // The output is written only after the solve, so it is unchanged when memory runs out.
    for (int i = 0; i < 9; ++i) m[i] = out[i];
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

}  // namespace
}  // namespace pelora::aux

using namespace pelora::aux;

PELORA_EXTERN_C PELORA_API void pelora_find_affine_transform(const pelora_point2f_t *src,
                                                             const pelora_point2f_t *dst,
                                                             float *matrix, float *inverse) {
  if (!src || !dst || !matrix || !inverse) return;
  // Six unknowns from exactly three pairs, so both arrays must hold three points. The source
  // points must not lie on one line, or the system is singular and has no unique solution.
  Eigen::Matrix<float, 6, 6> a = Eigen::Matrix<float, 6, 6>::Zero();
  Eigen::Matrix<float, 6, 1> r;
  for (int i = 0; i < 3; ++i) {
    a.row(i) << src[i].x, src[i].y, 1.f, 0.f, 0.f, 0.f;
    a.row(3 + i) << 0.f, 0.f, 0.f, src[i].x, src[i].y, 1.f;
    r(i) = dst[i].x;
    r(3 + i) = dst[i].y;
  }
  // For (0,0), (1,0), (0,1) going to (5,7), (7,7), (5,10), the solution is (2, 0, 5, 0, 3, 7):
  // scales 2 and 3 with shift (5, 7).
  const Eigen::Matrix<float, 6, 1> p = a.fullPivLu().solve(r);
  Eigen::Matrix3f m;
  m << p(0), p(1), p(2), p(3), p(4), p(5), 0.f, 0.f, 1.f;
  write_row_major(m, matrix);
  write_row_major(m.inverse(), inverse);
}

PELORA_EXTERN_C PELORA_API void pelora_find_rigid_transform(const pelora_point2f_t *src,
                                                            const pelora_point2f_t *dst,
                                                            int count, float *matrix) {
  if (!src || !dst || !matrix) return;
  // Two pairs give the four equations that four unknowns need. The fit includes a uniform scale:
  // points moved to twice their distance give a = 2, not a pure rotation.
  if (count < 2) {
    AUX_LOG(ERR, "pelora_find_rigid_transform needs at least 2 point pairs, got %d\n", count);
    return;
  }
  if (!four_parameter_fit(src, dst, count, matrix)) {
    AUX_LOG(ERR, "pelora_find_rigid_transform: out of memory for %d point pairs\n", count);
  }
}

PELORA_EXTERN_C PELORA_API void pelora_find_similarity_transform(const pelora_point2f_t *src,
                                                                 const pelora_point2f_t *dst,
                                                                 float *matrix, float *inverse) {
  if (!src || !dst || !matrix || !inverse) return;
  // Fitted into a local array first, so a failure leaves both matrix and inverse untouched.
  float m[9];
  if (!four_parameter_fit(src, dst, 3, m)) {
    AUX_LOG(ERR, "pelora_find_similarity_transform: out of memory\n");
    return;
  }
  for (int i = 0; i < 9; ++i) matrix[i] = m[i];
  write_row_major(read_row_major(m).inverse(), inverse);
}

PELORA_EXTERN_C PELORA_API int pelora_find_homography(int count, const pelora_point2f_t *dst,
                                                      const pelora_point2f_t *src, int similarity,
                                                      float *matrix) {
  if (!dst || !src || !matrix) return kOk;
  // The estimator receives the points as flat x, y floats, which holds only if the struct has no
  // padding.
  static_assert(sizeof(pelora_point2f_t) == 2 * sizeof(float), "points are float pairs");
  const bool four = similarity != 0;
  // Each pair supplies two equations: two pairs cover the four-parameter form, and four cover the
  // eight unknowns of a homography.
  if (count < (four ? 2 : 4)) {
    AUX_LOG(ERR, "pelora_find_homography needs at least %d point pairs, got %d\n", four ? 2 : 4,
            count);
    return kOk;
  }
  if (!yew::cv::x86::findHomography(count, &dst[0].x, &src[0].x, four, matrix)) {
    AUX_LOG(ERR, "pelora_find_homography: no workspace for %d point pairs\n", count);
  }
  return kOk;
}
