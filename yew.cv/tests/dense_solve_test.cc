// The kernel set's LU and Jacobi SVD solvers against OpenCV's cv::solve, cv::invert and cv::SVD
// and against a plain double-precision partial-pivoting reference, over shapes and strides with
// NaN padding that must never be read; singular and rank-deficient systems must not crash.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "yew/cv/x86/dense_solve.h"

namespace {

using yew::cv::x86::decomposeLU;
using yew::cv::x86::invertLU;
using yew::cv::x86::jacobiSVD;
using yew::cv::x86::solveLU;
using yew::cv::x86::solveSVD;

// Arithmetic on a NaN gives NaN, so a padding entry that slips into a computation spoils the
// result and fails the closeness checks.
constexpr float kNaN = NAN;

// A row-major rows x cols matrix in a buffer of `stride` floats per row, NaN in the padding.
struct Padded {
  int rows, cols, stride;
  std::vector<float> data;
  Padded(int r, int c, int s) : rows(r), cols(c), stride(s), data(size_t(r) * s, kNaN) {}
  float &at(int i, int j) { return data[size_t(i) * stride + j]; }
  // Returns a packed copy without the padding, so OpenCV never sees the NaNs.
  cv::Mat mat() const {
    cv::Mat m(rows, cols, CV_32F);
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) m.at<float>(i, j) = data[size_t(i) * stride + j];
    return m;
  }
};

// Random entries in [-1, 1] plus a permuted diagonal of 3: well conditioned, yet every column
// needs a row interchange somewhere.
Padded pivoting_matrix(int n, int stride, std::mt19937 &rng) {
  std::uniform_real_distribution<float> e(-1, 1);
  std::vector<int> perm(n);
  // The 3 of row i goes to column i + 1, and that of the last row to column 0. For n = 4 they sit
  // at (0,1), (1,2), (2,3) and (3,0), so column 0 finds its pivot in the last row. For n = 1 it
  // stays on the diagonal.
  for (int i = 0; i < n; ++i) perm[i] = (i + 1) % n;
  Padded a(n, n, stride);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a.at(i, j) = e(rng) + (perm[i] == j ? 3.f : 0.f);
  return a;
}

void expect_close(const std::vector<float> &got, const cv::Mat &want, double tol,
                  const std::string &what) {
  ASSERT_EQ(got.size(), want.total());
  // The tolerance is relative to the largest expected magnitude but never tighter than tol itself:
  // a largest entry of 20 with tol 1e-5 allows 2e-4. The single index into want requires a one-row
  // or one-column matrix.
  double scale = 1;
  for (size_t i = 0; i < got.size(); ++i)
    scale = std::max(scale, double(std::fabs(want.at<float>(int(i)))));
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want.at<float>(int(i)), tol * scale) << what << " entry " << i;
}

// pad is the number of unused floats between the end of one row, or column in the column-major
// tests, and the start of the next.
struct Shape {
  int n, pad;
};
const Shape kSquare[] = {{1, 0}, {2, 1}, {3, 0}, {4, 3}, {6, 0}, {7, 2}, {16, 1}, {33, 5}};

TEST(DenseSolve, LuSolveMatchesOpenCv) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> e(-5, 5);
  for (const Shape &s : kSquare) {
    Padded a = pivoting_matrix(s.n, s.n + s.pad, rng);
    // The extra element of x holds a marker of 7 that must survive the solve.
    std::vector<float> b(s.n), x(s.n + 1, 7.f);
    for (float &v : b) v = e(rng);
    ASSERT_TRUE(solveLU(s.n, s.n, a.data.data(), a.stride, x.data(), 1, b.data()));
    EXPECT_EQ(x[s.n], 7.f) << "wrote past the solution, n " << s.n;
    x.resize(s.n);
    cv::Mat want;
    ASSERT_TRUE(cv::solve(a.mat(), cv::Mat(b), want, cv::DECOMP_LU));
    expect_close(x, want, 1e-5, "n " + std::to_string(s.n));
  }
}

TEST(DenseSolve, LuInverseMatchesOpenCvAndLeavesPaddingAlone) {
  std::mt19937 rng(12);
  for (const Shape &s : kSquare) {
    Padded a = pivoting_matrix(s.n, s.n + s.pad, rng);
    const int out_stride = s.n + 2;
    std::vector<float> inv(size_t(s.n) * out_stride, 7.f);
    ASSERT_TRUE(invertLU(s.n, a.data.data(), a.stride, inv.data(), out_stride));
    cv::Mat want;
    cv::invert(a.mat(), want, cv::DECOMP_LU);
    std::vector<float> got;
    for (int i = 0; i < s.n; ++i) {
      for (int j = 0; j < s.n; ++j) got.push_back(inv[size_t(i) * out_stride + j]);
      for (int j = s.n; j < out_stride; ++j)
        EXPECT_EQ(inv[size_t(i) * out_stride + j], 7.f) << "padding written, n " << s.n;
    }
    // The inverse is flattened to one row because expect_close reads it with a single index.
    expect_close(got, want.reshape(1, 1), 1e-5, "n " + std::to_string(s.n));
    for (int i = 0; i < s.n; ++i)
      for (int j = 0; j < s.n; ++j) {
        // Multiplying the inverse by the matrix checks the result without relying on OpenCV's
        // inverse.
        double v = 0;
        for (int k = 0; k < s.n; ++k) v += double(got[size_t(i) * s.n + k]) * a.at(k, j);
        EXPECT_NEAR(v, i == j ? 1 : 0, 1e-5) << "n " << s.n << " at " << i << "," << j;
      }
  }
}

// Partial pivoting in double on the same column-major data: the pivot rows and factors the
// float factorisation must reproduce while no two candidates are close.
std::vector<int> reference_pivots(int n, std::vector<double> a) {
  // Pivots are 1-based, as decomposeLU reports them. The strict comparison keeps the first of
  // equal magnitudes. Whole rows are swapped, including the multipliers already stored to the
  // left, so the factors stay consistent with the final row order. A zero pivot ends the loop and
  // leaves the later entries 0.
  std::vector<int> piv(n);
  for (int j = 0; j < n; ++j) {
    int p = j;
    for (int i = j + 1; i < n; ++i)
      if (std::fabs(a[i + j * n]) > std::fabs(a[p + j * n])) p = i;
    piv[j] = p + 1;
    if (a[p + j * n] == 0) break;
    for (int c = 0; c < n; ++c) std::swap(a[j + c * n], a[p + c * n]);
    for (int i = j + 1; i < n; ++i) a[i + j * n] /= a[j + j * n];
    for (int c = j + 1; c < n; ++c)
      for (int i = j + 1; i < n; ++i) a[i + c * n] -= a[i + j * n] * a[j + c * n];
  }
  return piv;
}

TEST(DenseSolve, DecompositionPivotsAndReconstructs) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> e(-1, 1);
  for (const Shape &s : kSquare) {
    const int n = s.n, ld = n + s.pad;
    std::vector<float> a(size_t(ld) * n, kNaN);
    // ref is packed with n entries per column, while a has ld per column and NaN below each one.
    std::vector<double> ref(size_t(n) * n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        a[i + size_t(j) * ld] = e(rng), ref[i + j * n] = a[i + size_t(j) * ld];
    std::vector<float> lu = a;
    std::vector<int32_t> piv(n, -1);
    // A result of 0 means that no zero pivot was met.
    EXPECT_EQ(decomposeLU(n, lu.data(), ld, piv.data()), 0);
    const std::vector<int> want = reference_pivots(n, ref);
    for (int j = 0; j < n; ++j) EXPECT_EQ(piv[j], want[j]) << "n " << n << " column " << j;
    // P·A = L·U, with every multiplier at most 1 in magnitude.
    std::vector<double> pa(ref);
    // The interchanges must be applied in ascending order, since each one refers to the row order
    // left by those before it.
    for (int j = 0; j < n; ++j)
      for (int c = 0; c < n; ++c) std::swap(pa[j + c * n], pa[(piv[j] - 1) + c * n]);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < n; ++c) {
        double v = 0;
        // Both factors share one array: L lies below the diagonal with its unit diagonal implied,
        // U on and above it. Terms past min(i, c) are zero in one of the two.
        for (int k = 0; k <= std::min(i, c); ++k) {
          const double l = k == i ? 1.0 : lu[i + size_t(k) * ld];
          v += l * lu[k + size_t(c) * ld];
        }
        EXPECT_NEAR(v, pa[i + c * n], 1e-5) << "n " << n << " at " << i << "," << c;
        if (c < i) {
          EXPECT_LE(std::fabs(lu[i + size_t(c) * ld]), 1.f);
        }
      }
  }
}

TEST(DenseSolve, TiesZeroPivotsAndSingularSystems) {
  struct Case {
    const char *what;
    std::vector<float> column_major;
    // The 1-based column of the first zero pivot, or 0 if there is none. For {1, 2, 2, 4} the rows
    // swap, the multiplier is 0.5 and the second pivot is 2 - 0.5 * 4 = 0, which gives 2.
    int stop;
    std::vector<int32_t> pivots;
  } cases[] = {
      {"equal magnitudes take the first row", {-2, 2, 1, 5}, 0, {1, 2}},
      {"larger later row", {1, -3, 4, 2}, 0, {2, 2}},
      {"rank one stops at its second column", {1, 2, 2, 4}, 2, {2, 2}},
      {"zero matrix stops at once, the rest swap nothing", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 1,
       {1, 2, 3}},
      {"zero first column", {0, 0, 1, 2}, 1, {1, 2}},
  };
  for (const Case &c : cases) {
    const int n = c.pivots.size();
    std::vector<float> a = c.column_major;
    // Starting from -1 shows that every pivot is written. After a stop the remaining ones name
    // their own row: the zero first column gives {1, 2}, although the second column has its larger
    // entry in row 2.
    std::vector<int32_t> piv(n, -1);
    EXPECT_EQ(decomposeLU(n, a.data(), n, piv.data()), c.stop) << c.what;
    EXPECT_EQ(piv, c.pivots) << c.what;
  }
  // Singular systems solve and invert to non-finite values, without a crash.
  const float singular[4] = {1, 2, 2, 4}, b[2] = {1, 1};
  float x[2], inv[4];
  // Elimination leaves 0 * y = 1 - 0.5 * 1, and dividing 0.5 by the zero pivot gives infinity. The
  // call still returns true, so the return value does not signal a singular matrix.
  ASSERT_TRUE(solveLU(2, 2, singular, 2, x, 1, b));
  EXPECT_FALSE(std::isfinite(x[0]) && std::isfinite(x[1]));
  ASSERT_TRUE(invertLU(2, singular, 2, inv, 2));
  bool finite = true;
  for (float v : inv) finite &= std::isfinite(v);
  EXPECT_FALSE(finite);
  const float zero[9] = {};
  float inv3[9];
  ASSERT_TRUE(invertLU(3, zero, 3, inv3, 3));
}

struct SvdShape {
  int rows, cols;
};
const SvdShape kSvdShapes[] = {{1, 1}, {2, 1}, {3, 3}, {5, 2}, {6, 4}, {7, 7}, {10, 3}, {40, 7}};

// Column-major work copy of a random rows x cols matrix, with room for rows columns.
std::vector<float> random_columns(int rows, int cols, std::mt19937 &rng) {
  std::uniform_real_distribution<float> e(-2, 2);
  // Columns beyond cols stay NaN. For 40x7 the buffer holds 1600 floats of which 280 are set, and
  // the full decomposition has to fill the rest.
  std::vector<float> a(size_t(rows) * std::max(rows, cols), kNaN);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) a[i + size_t(j) * rows] = e(rng);
  return a;
}

// The first k columns (length len) are orthonormal.
void expect_orthonormal(const float *q, int len, int k, const std::string &what) {
  // Dot products are symmetric, so pairs with j <= i are enough; the case i == j checks unit
  // length. Vectors must lie one after another, len floats each.
  for (int i = 0; i < k; ++i)
    for (int j = 0; j <= i; ++j) {
      double d = 0;
      for (int t = 0; t < len; ++t) d += double(q[t + size_t(i) * len]) * q[t + size_t(j) * len];
      EXPECT_NEAR(d, i == j ? 1 : 0, 1e-5) << what << " vectors " << i << "," << j;
    }
}

TEST(DenseSolve, JacobiSvdMatchesOpenCvAndReconstructs) {
  std::mt19937 rng(14);
  for (const SvdShape &s : kSvdShapes) {
    for (bool all_left : {false, true}) {
      const std::string what = std::to_string(s.rows) + "x" + std::to_string(s.cols) +
                               (all_left ? " full" : " thin");
      std::vector<float> a = random_columns(s.rows, s.cols, rng), u = a;
      std::vector<float> w(s.cols), v(size_t(s.cols) * s.cols);
      // The decomposition works in place: u goes in as the matrix and comes out as the left
      // vectors, which is why a is kept for the reconstruction. Row k of v is the k-th right
      // vector.
      jacobiSVD(s.rows, s.cols, u.data(), w.data(), v.data(), all_left);
      cv::Mat m(s.rows, s.cols, CV_32F);
      for (int i = 0; i < s.rows; ++i)
        for (int j = 0; j < s.cols; ++j) m.at<float>(i, j) = a[i + size_t(j) * s.rows];
      cv::Mat cw, cu, cvt;
      cv::SVD::compute(m, cw, cu, cvt);
      for (int k = 0; k < s.cols; ++k) {
        // The error is measured against the largest singular value, so small values are not held
        // to a tighter relative bound. The order must be descending for the index k to match
        // OpenCV's.
        EXPECT_NEAR(w[k], cw.at<float>(k), 1e-5 * cw.at<float>(0)) << what << " value " << k;
        if (k > 0) {
          EXPECT_GE(w[k - 1], w[k]) << what;
        }
        // Distinct values: the same vectors up to sign.
        double du = 0, dv = 0;
        for (int i = 0; i < s.rows; ++i)
          du += double(u[i + size_t(k) * s.rows]) * cu.at<float>(i, k);
        for (int j = 0; j < s.cols; ++j)
          dv += double(v[size_t(k) * s.cols + j]) * cvt.at<float>(k, j);
        // Two unit vectors have a dot product of 1 or -1 only when they are equal or opposite,
        // hence the absolute value.
        EXPECT_NEAR(std::fabs(du), 1, 1e-4) << what << " left " << k;
        EXPECT_NEAR(std::fabs(dv), 1, 1e-4) << what << " right " << k;
      }
      expect_orthonormal(u.data(), s.rows, all_left ? s.rows : s.cols, what + " left");
      expect_orthonormal(v.data(), s.cols, s.cols, what + " right");
      for (int i = 0; i < s.rows; ++i)
        for (int j = 0; j < s.cols; ++j) {
          double r = 0;
          // The sum stops at cols in full mode too, because the extra left vectors have no
          // singular value.
          for (int k = 0; k < s.cols; ++k)
            r += double(u[i + size_t(k) * s.rows]) * w[k] * v[size_t(k) * s.cols + j];
          EXPECT_NEAR(r, a[i + size_t(j) * s.rows], 1e-5 * w[0]) << what << " at " << i << "," << j;
        }
    }
  }
}

TEST(DenseSolve, JacobiSvdCompletesNullSpacesTheSameWayEveryCall) {
  // Exactly zero singular values (a zero column beside orthogonal ones, the zero matrix), thin
  // and full.
  struct Case {
    const char *what;
    int rows, cols;
    // In the first case the outer columns are orthogonal, 4 - 6 + 6 - 4 = 0, and both have the
    // squared length 30. The zero column between them leaves one left vector that the data does
    // not determine.
    std::vector<float> column_major;
  } cases[] = {
      {"zero column", 4, 3, {1, 2, 3, 4, 0, 0, 0, 0, 4, -3, 2, -1}},
      {"zero", 3, 2, {0, 0, 0, 0, 0, 0}},
      {"single zero", 1, 1, {0}},
  };
  for (const Case &c : cases) {
    for (bool all_left : {false, true}) {
      auto run = [&](std::vector<float> &u, std::vector<float> &w, std::vector<float> &v) {
        u = c.column_major;
        // The resize adds zero columns when rows exceed cols, and w and v start as NaN, so an
        // entry the solver failed to write would show.
        u.resize(size_t(c.rows) * std::max(c.rows, c.cols));
        w.assign(c.cols, kNaN);
        v.assign(size_t(c.cols) * c.cols, kNaN);
        jacobiSVD(c.rows, c.cols, u.data(), w.data(), v.data(), all_left);
      };
      std::vector<float> u1, w1, v1, u2, w2, v2;
      run(u1, w1, v1);
      // The process's generator in another state must not change the completion.
      srand(12345);
      for (int i = 0; i < 7; ++i) (void)rand();
      run(u2, w2, v2);
      // The comparison is bitwise, so even a zero of the other sign counts as a difference.
      EXPECT_EQ(0, std::memcmp(u1.data(), u2.data(), u1.size() * sizeof(float))) << c.what;
      EXPECT_EQ(0, std::memcmp(v1.data(), v2.data(), v1.size() * sizeof(float))) << c.what;
      for (float x : w1) EXPECT_TRUE(std::isfinite(x)) << c.what;
      // Full mode must give a complete basis of rows vectors, thin mode only the smaller
      // dimension.
      expect_orthonormal(u1.data(), c.rows, all_left ? c.rows : std::min(c.rows, c.cols),
                         std::string(c.what) + " left");
      expect_orthonormal(v1.data(), c.cols, c.cols, std::string(c.what) + " right");
    }
  }
}

TEST(DenseSolve, SvdLeastSquaresMatchesOpenCv) {
  // Tall (least squares), square and wide (minimum norm) systems.
  const SvdShape shapes[] = {{1, 1}, {6, 4}, {20, 3}, {5, 5}, {3, 6}, {1, 4}, {4, 1}, {9, 8}};
  std::mt19937 rng(15);
  std::uniform_real_distribution<float> e(-3, 3);
  for (const SvdShape &s : shapes) {
    Padded a(s.rows, s.cols, s.cols + 3);
    for (int i = 0; i < s.rows; ++i)
      for (int j = 0; j < s.cols; ++j) a.at(i, j) = e(rng);
    std::vector<float> b(s.rows), x(s.cols + 1, 7.f);
    for (float &v : b) v = e(rng);
    ASSERT_TRUE(solveSVD(s.rows, s.cols, a.data.data(), a.stride, x.data(), b.data()));
    EXPECT_EQ(x[s.cols], 7.f);
    x.resize(s.cols);
    cv::Mat want, am = a.mat(), bm(b);
    if (s.rows >= s.cols) {
      cv::solve(am, bm, want, cv::DECOMP_SVD);
    } else {
      // OpenCV solves no wide system: the minimum-norm solution A'(AA')^-1 b in double.
      cv::Mat ad, bd, y;
      am.convertTo(ad, CV_64F);
      bm.convertTo(bd, CV_64F);
      // The product of a with its transpose is rows x rows, 3x3 for the 3x6 case, and invertible
      // as long as the rows are independent. Forming it squares the condition number, which is why
      // this is done in double.
      ASSERT_TRUE(cv::solve(ad * ad.t(), bd, y, cv::DECOMP_LU));
      // Converted back to float because expect_close reads float entries.
      cv::Mat(ad.t() * y).convertTo(want, CV_32F);
    }
    expect_close(x, want, 1e-4, std::to_string(s.rows) + "x" + std::to_string(s.cols));
  }
  // Every singular value divides: a zero column gives non-finite values, and no crash.
  const float deficient[6] = {1, 0, 2, 0, 3, 0}, rhs[3] = {1, 2, 4};
  float x[2];
  ASSERT_TRUE(solveSVD(3, 2, deficient, 2, x, rhs));
  // The second singular value is 0, so its term is a nonzero number over 0 or 0 over 0. Infinity
  // and NaN are both accepted, and one non-finite entry is enough.
  EXPECT_FALSE(std::isfinite(x[0]) && std::isfinite(x[1]));
}

}  // namespace
