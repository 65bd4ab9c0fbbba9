// Transform estimation: exact data from known maps, least squares against OpenCV's solvers,
// the homography against cv::findHomography, refused counts and degenerate input; the three-pair
// exports on the shapes the kernel set's own estimators are held to.
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "aux_test_support.h"
#include "estimation_reference.h"

namespace {

using pelora::testing::TraceCapture;

using estimation_reference::expect_identity;
using estimation_reference::expect_rel;

// Least squares of the four-parameter system in double, by OpenCV's SVD solver.
std::vector<double> four_parameter_reference(const std::vector<pelora_point2f_t> &src,
                                             const std::vector<pelora_point2f_t> &dst) {
  return estimation_reference::four_parameter_reference(&src[0].x, &dst[0].x,
                                                        static_cast<int>(src.size()));
}

TEST(Estimation, AffineFromThreePairsMatchesOpenCv) {
  const pelora_point2f_t src[3] = {{10, 20}, {200, 35}, {40, 180}};
  const double map[6] = {1.3, -0.2, 15, 0.4, 0.9, -7};
  pelora_point2f_t dst[3];
  for (int i = 0; i < 3; ++i)
    dst[i] = {float(map[0] * src[i].x + map[1] * src[i].y + map[2]),
              float(map[3] * src[i].x + map[4] * src[i].y + map[5])};
  float m[9], inv[9];
  pelora_find_affine_transform(src, dst, m, inv);
  const cv::Point2f cs[3] = {{10, 20}, {200, 35}, {40, 180}};
  const cv::Point2f cd[3] = {{dst[0].x, dst[0].y}, {dst[1].x, dst[1].y}, {dst[2].x, dst[2].y}};
  const cv::Mat want = cv::getAffineTransform(cs, cd);
  double w[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 6; ++i) w[i] = want.at<double>(i / 3, i % 3);
  expect_rel(m, w, 9, 1e-4, "affine ");
  EXPECT_EQ(m[6], 0.f);
  EXPECT_EQ(m[7], 0.f);
  EXPECT_EQ(m[8], 1.f);
  expect_identity(m, inv);
  // Collinear points make the system singular: no crash, whatever comes out.
  const pelora_point2f_t line[3] = {{0, 0}, {1, 1}, {2, 2}};
  pelora_find_affine_transform(line, dst, m, inv);
}

// The kernel set's three-pair estimators meet these oracles on the same pairs in yew.cv's tests.
TEST(Estimation, ThreePairExportsMatchOpenCvOnTheKernelShapes) {
  // The exports take points: the shapes' interleaved floats are copied into them.
  using Export = void (*)(const pelora_point2f_t *, const pelora_point2f_t *, float *, float *);
  auto on_points = [](Export fit) {
    return [fit](const float *src, const float *dst, float *m, float *inv) {
      pelora_point2f_t from[3], to[3];
      for (int i = 0; i < 3; ++i) {
        from[i] = {src[2 * i], src[2 * i + 1]};
        to[i] = {dst[2 * i], dst[2 * i + 1]};
      }
      fit(from, to, m, inv);
    };
  };
  estimation_reference::expect_three_pair_fits_match_opencv(
      on_points(pelora_find_affine_transform), on_points(pelora_find_similarity_transform));
}

TEST(Estimation, FourParameterFitsRecoverKnownMapsAndLeastSquares) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> coord(0, 500), noise(-0.5f, 0.5f);
  const double k = 1.7, theta = 0.3, tx = 12, ty = -40;
  for (int n : {2, 3, 10, 200}) {
    for (bool noisy : {false, true}) {
      std::vector<pelora_point2f_t> src(n), dst(n);
      for (int i = 0; i < n; ++i) {
        src[i] = {coord(rng), coord(rng)};
        const double x = src[i].x, y = src[i].y;
        dst[i] = {float(k * (x * std::cos(theta) + y * std::sin(theta)) + tx +
                        (noisy ? noise(rng) : 0)),
                  float(k * (y * std::cos(theta) - x * std::sin(theta)) + ty +
                        (noisy ? noise(rng) : 0))};
      }
      const auto want = four_parameter_reference(src, dst);
      if (!noisy) {
        EXPECT_NEAR(want[0], k * std::cos(theta), 1e-4);
        EXPECT_NEAR(want[1], k * std::sin(theta), 1e-4);
      }
      float m[9];
      pelora_find_rigid_transform(src.data(), dst.data(), n, m);
      expect_rel(m, want.data(), 9, 1e-4, "rigid ");
      float h[9];
      EXPECT_EQ(pelora_find_homography(n, dst.data(), src.data(), 1, h), 0);
      expect_rel(h, want.data(), 9, 1e-3, "similarity homography ");
      EXPECT_EQ(h[6], 0.f);
      EXPECT_EQ(h[7], 0.f);
      EXPECT_EQ(h[8], 1.f);
      if (n == 3) {
        float s[9], inv[9];
        pelora_find_similarity_transform(src.data(), dst.data(), s, inv);
        expect_rel(s, want.data(), 9, 1e-4, "similarity ");
        expect_identity(s, inv);
      }
    }
  }
}

TEST(Estimation, PerspectiveFitMatchesOpenCvFindHomography) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> coord(0, 640), noise(-0.3f, 0.3f);
  const double H[9] = {0.9, 0.1, 30, -0.05, 1.1, 12, 1e-4, -2e-4, 1};
  for (int n : {4, 5, 30, 500}) {
    for (bool noisy : {false, true}) {
      std::vector<pelora_point2f_t> src(n), dst(n);
      std::vector<cv::Point2f> cs(n), cd(n);
      for (int i = 0; i < n; ++i) {
        src[i] = {coord(rng), coord(rng)};
        const double x = src[i].x, y = src[i].y, w = H[6] * x + H[7] * y + H[8];
        dst[i] = {float((H[0] * x + H[1] * y + H[2]) / w + (noisy ? noise(rng) : 0)),
                  float((H[3] * x + H[4] * y + H[5]) / w + (noisy ? noise(rng) : 0))};
        cs[i] = {src[i].x, src[i].y};
        cd[i] = {dst[i].x, dst[i].y};
      }
      const cv::Mat want = cv::findHomography(cs, cd, 0);
      ASSERT_FALSE(want.empty());
      double w[9];
      for (int i = 0; i < 9; ++i) w[i] = want.at<double>(i / 3, i % 3) / want.at<double>(2, 2);
      float m[9];
      EXPECT_EQ(pelora_find_homography(n, dst.data(), src.data(), 0, m), 0);
      float norm[9];
      for (int i = 0; i < 9; ++i) norm[i] = m[i] / m[8];
      if (!noisy) {
        // Entries differ by orders of magnitude: each within 1e-3 of itself, the perspective
        // terms within 1e-3 of the largest of them. (OpenCV refines noisy fits by geometric
        // error, this fit stays algebraic: only exact data share one answer.)
        for (int i = 0; i < 6; ++i)
          EXPECT_NEAR(norm[i], w[i], 1e-3 * std::max(1.0, std::fabs(w[i]))) << n << " " << i;
        for (int i = 6; i < 8; ++i) EXPECT_NEAR(norm[i], w[i], 1e-3 * 2e-4) << n << " " << i;
      }
      double worst = 0;
      for (int i = 0; i < n; ++i) {
        const float x = src[i].x, y = src[i].y, d = m[6] * x + m[7] * y + m[8];
        worst = std::max(worst, double(std::fabs((m[0] * x + m[1] * y + m[2]) / d - dst[i].x)));
        worst = std::max(worst, double(std::fabs((m[3] * x + m[4] * y + m[5]) / d - dst[i].y)));
      }
      EXPECT_LT(worst, noisy ? 1.5 : 2e-2) << n;
    }
  }
}

// Point sets far larger than a squared workspace would allow (200,000 pairs: 640 GB for an
// explicit orthogonal factor) fit in memory linear in the count and give the map that made them.
TEST(Estimation, LargePointSetsFitInLinearMemory) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> coord(0, 640);
  const double H[9] = {0.9, 0.1, 30, -0.05, 1.1, 12, 1e-4, -2e-4, 1};
  const int n = 200000;
  std::vector<pelora_point2f_t> src(n), dst(n), sim(n);
  for (int i = 0; i < n; ++i) {
    src[i] = {coord(rng), coord(rng)};
    const double x = src[i].x, y = src[i].y, w = H[6] * x + H[7] * y + H[8];
    dst[i] = {float((H[0] * x + H[1] * y + H[2]) / w), float((H[3] * x + H[4] * y + H[5]) / w)};
    sim[i] = {float(0.8 * x + 0.6 * y + 5), float(-0.6 * x + 0.8 * y - 7)};
  }
  float m[9] = {};
  EXPECT_EQ(pelora_find_homography(n, dst.data(), src.data(), 0, m), 0);
  ASSERT_NE(m[8], 0.f);
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(m[i] / m[8], H[i], 2e-3 * std::max(1.0, std::fabs(H[i])) * (i >= 6 ? 1e-3 : 1)) << i;
  float s[9] = {};
  EXPECT_EQ(pelora_find_homography(n, sim.data(), src.data(), 1, s), 0);
  const double want[9] = {0.8, 0.6, 5, -0.6, 0.8, -7, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(s[i], want[i], 1e-3 * std::max(1.0, std::fabs(want[i]))) << i;
}

TEST(Estimation, TooFewPairsAndHugeCountsLeaveTheMatrixAlone) {
  const pelora_point2f_t pts[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  struct Case {
    int count, similarity;
    bool refused;
  } cases[] = {{3, 0, true}, {4, 0, false}, {1, 1, true}, {2, 1, false}, {0, 0, true},
               {-5, 1, true}, {1 << 30, 0, true}, {1 << 30, 1, true}};
  for (const Case &c : cases) {
    if (!c.refused) continue;  // the workspace sizes of huge counts do not fit 64 bits
    TraceCapture log;
    float m[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(pelora_find_homography(c.count, pts, pts, c.similarity, m), 0);
    for (float v : m) EXPECT_EQ(v, 7.f) << c.count;
    bool err = false;
    for (const auto &l : log.lines()) err |= l.level == PELORA_LOG_ERR && l.tag == "aux";
    EXPECT_TRUE(err) << c.count;
  }
  float m[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
  pelora_find_rigid_transform(pts, pts, 1, m);
  EXPECT_EQ(m[0], 7.f);
  EXPECT_EQ(pelora_find_homography(4, nullptr, pts, 0, m), 0);
  EXPECT_EQ(m[0], 7.f);
  // Exact fits at the smallest accepted counts, and equal x values: no crash.
  EXPECT_EQ(pelora_find_homography(4, pts, pts, 0, m), 0);
  EXPECT_NEAR(m[0] / m[8], 1.f, 1e-5);
  const pelora_point2f_t column[4] = {{3, 0}, {3, 1}, {3, 2}, {3, 5}};
  EXPECT_EQ(pelora_find_homography(4, column, column, 0, m), 0);
  pelora_find_rigid_transform(column, column, 4, m);
}

}  // namespace
