// Shared by the transform-estimation tests of the kernels and of the front end's exports, so both
// meet the same oracle on the same pairs: closeness relative to the largest entry, inverse times
// matrix against the identity, the four-parameter least squares in double by OpenCV's SVD solver
// and the three-pair shapes.
#ifndef YEW_CV_TESTS_ESTIMATION_REFERENCE_H
#define YEW_CV_TESTS_ESTIMATION_REFERENCE_H

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace estimation_reference {

inline void expect_rel(const float *got, const double *want, int n, double tol, const char *what) {
  double scale = 0;
  for (int i = 0; i < n; ++i) scale = std::max(scale, std::fabs(want[i]));
  for (int i = 0; i < n; ++i) EXPECT_NEAR(got[i], want[i], tol * std::max(scale, 1.0)) << what << i;
}

inline void expect_identity(const float *m, const float *inv) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += double(inv[3 * r + k]) * m[3 * k + c];
      EXPECT_NEAR(v, r == c ? 1.0 : 0.0, 1e-5) << r << c;
    }
}

// [a, b, tx, -b, a, ty, 0, 0, 1] of u = a x + b y + tx, v = -b x + a y + ty over n pairs of
// interleaved (x, y) floats.
inline std::vector<double> four_parameter_reference(const float *src, const float *dst, int n) {
  cv::Mat a(2 * n, 4, CV_64F), r(2 * n, 1, CV_64F), x;
  for (int k = 0; k < n; ++k) {
    const double sx = src[2 * k], sy = src[2 * k + 1];
    const double row1[4] = {sx, sy, 1, 0}, row2[4] = {sy, -sx, 0, 1};
    for (int c = 0; c < 4; ++c) a.at<double>(k, c) = row1[c], a.at<double>(n + k, c) = row2[c];
    r.at<double>(k) = dst[2 * k];
    r.at<double>(n + k) = dst[2 * k + 1];
  }
  cv::solve(a, r, x, cv::DECOMP_SVD);
  const double p[4] = {x.at<double>(0), x.at<double>(1), x.at<double>(2), x.at<double>(3)};
  return {p[0], p[1], p[2], -p[1], p[0], p[3], 0, 0, 1};
}

struct ThreePairCase {
  const char *what;
  float src[6];  // (x, y) pairs
  double map[6];
};

inline constexpr ThreePairCase kThreePairCases[] = {
    {"shear and shift", {10, 20, 200, 35, 40, 180}, {1.3, -0.2, 15, 0.4, 0.9, -7}},
    {"rotation with scale, unit triangle", {0, 0, 1, 0, 0, 1}, {1.6, 1.2, 5, -1.2, 1.6, -2}},
    {"near zero first point", {0, 0.5f, -300, 2, 7, -250}, {0.5, 0.25, -3, -0.1, 2, 100}},
};

// A fit of three (x, y) pairs: the row-major matrix and its inverse.
using ThreePairFit = std::function<void(const float *src, const float *dst, float *m, float *inv)>;

// Both fits on every shape: the affine against cv::getAffineTransform, the four-parameter one
// against four_parameter_reference.
inline void expect_three_pair_fits_match_opencv(const ThreePairFit &affine,
                                                const ThreePairFit &similarity) {
  for (const ThreePairCase &c : kThreePairCases) {
    SCOPED_TRACE(c.what);
    float dst[6];
    cv::Point2f cs[3], cd[3];
    for (int i = 0; i < 3; ++i) {
      const double x = c.src[2 * i], y = c.src[2 * i + 1];
      dst[2 * i] = float(c.map[0] * x + c.map[1] * y + c.map[2]);
      dst[2 * i + 1] = float(c.map[3] * x + c.map[4] * y + c.map[5]);
      cs[i] = {c.src[2 * i], c.src[2 * i + 1]};
      cd[i] = {dst[2 * i], dst[2 * i + 1]};
    }
    const cv::Mat want = cv::getAffineTransform(cs, cd);
    double w[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 6; ++i) w[i] = want.at<double>(i / 3, i % 3);
    float m[9], inv[9];
    affine(c.src, dst, m, inv);
    if (::testing::Test::HasFatalFailure()) return;
    expect_rel(m, w, 9, 1e-4, c.what);
    EXPECT_EQ(m[6], 0.f);
    EXPECT_EQ(m[7], 0.f);
    EXPECT_EQ(m[8], 1.f);
    expect_identity(m, inv);
    float s[9], sinv[9];
    similarity(c.src, dst, s, sinv);
    if (::testing::Test::HasFatalFailure()) return;
    expect_rel(s, four_parameter_reference(c.src, dst, 3).data(), 9, 1e-4, c.what);
    EXPECT_EQ(s[8], 1.f);
    expect_identity(s, sinv);
  }
}

}  // namespace estimation_reference

#endif
