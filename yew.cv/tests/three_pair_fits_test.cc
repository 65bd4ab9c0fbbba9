// The kernel set's three-pair estimators: the exact affine against cv::getAffineTransform and
// the four-parameter fit against the least squares the exports compute (OpenCV's SVD solve of
// it, the reference the exports' own tests hold them to).
#include <gtest/gtest.h>

#include <cmath>

#include "estimation_reference.h"
#include "yew/cv/x86/homography.h"

namespace {

TEST(Estimation, KernelThreePairFitsMatchOpenCvAndTheExports) {
  estimation_reference::expect_three_pair_fits_match_opencv(
      [](const float *src, const float *dst, float *m, float *inv) {
        ASSERT_TRUE(yew::cv::x86::getAffineTransform(src, dst, m, inv));
      },
      [](const float *src, const float *dst, float *m, float *inv) {
        ASSERT_TRUE(yew::cv::x86::getSimilarityTransform(src, dst, m, inv));
      });
  if (HasFatalFailure()) return;
  // Collinear points: the system is singular and nothing is detected: non-finite, no crash.
  const float line[6] = {0, 0, 1, 1, 2, 2}, to[6] = {3, 1, 4, 5, 9, 2};
  float m[9], inv[9];
  ASSERT_TRUE(yew::cv::x86::getAffineTransform(line, to, m, inv));
  bool finite = true;
  for (float v : m) finite &= std::isfinite(v);
  EXPECT_FALSE(finite);
  ASSERT_TRUE(yew::cv::x86::getSimilarityTransform(line, to, m, inv));
}

}  // namespace
