// The Householder least squares of the transform estimators against a plain column-at-a-time
// reference, bit for bit at every kernel level.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_levels.h"
#include "yew/cv/x86/homography.h"

namespace {

// The Householder least squares one column at a time, as plainly as it reads: the factored
// matrix, Q and the solution must equal it bit for bit, whatever order the kernel visits
// columns in.
void householder_reference(std::vector<float> &a, int m, int n, std::vector<float> &q) {
  q.assign(size_t(m) * m, 0.f);
  for (int k = 0; k < m; ++k) q[k + size_t(k) * m] = 1.f;
  auto reflect = [&](const float *v, float *x, int i) {
    float dot = 0.f;
    for (int k = i; k < m; ++k) dot += v[k] * x[k];
    for (int k = i; k < m; ++k) x[k] -= 2.f * dot * v[k];
  };
  for (int i = 0; i < (m == n ? m - 1 : n); ++i) {
    float *col = &a[size_t(i) * m];
    float d = 0.f;
    for (int k = i; k < m; ++k) d = std::max(d, std::fabs(col[k]));
    if (d == 0.f) break;
    float s = 0.f;
    for (int k = i; k < m; ++k) s += (col[k] / d) * (col[k] / d);
    float beta = float(std::sqrt(double(s)) * d);
    if (col[i] > 0.f) beta = -beta;
    if (std::fabs(double(beta)) + 1.0 == 1.0) break;
    const float w = float(std::sqrt(2.0 * double(beta) * (double(beta) - col[i])));
    if (double(w) + 1.0 == 1.0) continue;
    col[i] = (col[i] - beta) / w;
    for (int k = i + 1; k < m; ++k) col[k] /= w;
    for (int j = 0; j < m; ++j) reflect(col, &q[size_t(j) * m], i);
    for (int j = i + 1; j < n; ++j) reflect(col, &a[size_t(j) * m], i);
    col[i] = beta;
  }
}

// Least squares of the column-major m x n float system in double precision (Householder).
std::vector<double> least_squares_double(const std::vector<float> &a_in, int m, int n,
                                         const std::vector<float> &r_in) {
  std::vector<double> a(a_in.begin(), a_in.end()), r(r_in.begin(), r_in.end());
  for (int i = 0; i < n; ++i) {
    double *col = &a[size_t(i) * m], norm = 0;
    for (int k = i; k < m; ++k) norm += col[k] * col[k];
    norm = std::sqrt(norm);
    const double alpha = col[i] > 0 ? -norm : norm;
    std::vector<double> v(col + i, col + m);
    v[0] -= alpha;
    double vv = 0;
    for (double e : v) vv += e * e;
    if (vv == 0) continue;
    auto reflect = [&](double *x) {
      double d = 0;
      for (int k = i; k < m; ++k) d += v[k - i] * x[k];
      for (int k = i; k < m; ++k) x[k] -= 2 * d / vv * v[k - i];
    };
    for (int j = i; j < n; ++j) reflect(&a[size_t(j) * m]);
    reflect(r.data());
  }
  std::vector<double> x(n);
  for (int j = n - 1; j >= 0; --j) {
    double v = r[j];
    for (int k = j + 1; k < n; ++k) v -= a[j + size_t(k) * m] * x[k];
    x[j] = v / a[j + size_t(j) * m];
  }
  return x;
}

// The estimator's solver (Q never formed, the reflections applied to the right-hand side) against
// householderQR + solveQR (the explicit orthogonal factor) on systems laid out as the two fits lay
// them out: small and large pair counts, the square 8 x 8 system of four pairs, and degenerate
// data. The factored matrix is the same bit for bit and the solutions finite where the other's
// are; on full-rank data both are checked against the float64 solution.
TEST(Estimation, LeastSquaresEqualsTheFullOrthogonalFactor) {
  for (uint32_t flags : pelora::testing::kernel_levels()) {
    yew::common::ForcedCpuFlags forced(flags);
    enum Data { kRandom, kCollinear, kEqualX, kRepeated, kZero, kNaN };
    struct Case {
      int pairs;
      Data data;
    } cases[] = {{2, kRandom},     {4, kRandom},    {5, kRandom},   {15, kRandom},
                 {16, kRandom},    {17, kRandom},   {100, kRandom}, {1000, kRandom},
                 {333, kRandom},
                 {6, kCollinear},  {40, kEqualX},   {9, kRepeated}, {4, kZero},
                 {33, kNaN}};
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> e(-3, 3);
    for (const Case &c : cases) {
      const int np = c.pairs, m = 2 * np;
      std::vector<float> x(np), y(np), u(np), v(np);
      for (int k = 0; k < np; ++k) {
        x[k] = e(rng), y[k] = e(rng), u[k] = e(rng), v[k] = e(rng);
        if (c.data == kCollinear) y[k] = 2 * x[k] + 1;
        if (c.data == kEqualX) x[k] = 1.5f;
        if (c.data == kRepeated) x[k] = x[0], y[k] = y[0], u[k] = u[0], v[k] = v[0];
        if (c.data == kZero) x[k] = y[k] = u[k] = v[k] = 0.f;
      }
      if (c.data == kNaN) x[3] = std::nanf("");
      for (int n : {4, 8}) {
        if (m < n) continue;
        // Column-major, as the similarity (n = 4) and perspective (n = 8) fits build them.
        std::vector<float> a(size_t(m) * n), r(m);
        for (int k = 0; k < np; ++k) {
          const float row[8] = {x[k], y[k], 1.f, 0.f, 0.f, 0.f, -u[k] * x[k], -u[k] * y[k]};
          const float row2[8] = {0.f, 0.f, 0.f, x[k], y[k], 1.f, -v[k] * x[k], -v[k] * y[k]};
          const float sim[4] = {x[k], y[k], 1.f, 0.f}, sim2[4] = {y[k], -x[k], 0.f, 1.f};
          for (int j = 0; j < n; ++j) {
            a[size_t(j) * m + k] = n == 8 ? row[j] : sim[j];
            a[size_t(j) * m + np + k] = n == 8 ? row2[j] : sim2[j];
          }
          r[k] = u[k], r[np + k] = v[k];
        }
        const std::vector<float> a_in = a;
        std::vector<float> want_a = a, q(size_t(m) * m), want(n), got(n);
        yew::cv::x86::householderQR(want_a.data(), m, n, q.data());
        yew::cv::x86::solveQR(m, n, want_a.data(), q.data(), r.data(), want.data());
        // Scratch of exactly m floats, guarded behind.
        const size_t scratch = size_t(m);
        std::vector<float> ws(scratch + 64, 1234.5f);
        yew::cv::x86::solveLeastSquaresQR(a.data(), m, n, r.data(), ws.data(), got.data());
        for (int j = 0; j < n; ++j)
          EXPECT_EQ(std::isfinite(got[j]), std::isfinite(want[j])) << np << " pairs, " << j;
        if (c.data == kRandom) {
          // Full rank: both within a few float steps of the float64 solution, the new one no
          // further from it than the explicit factor's (rank-deficient data has no one solution).
          const std::vector<double> exact = least_squares_double(a_in, m, n, r);
          double largest = 0, err_got = 0, err_want = 0;
          for (int j = 0; j < n; ++j) {
            largest = std::max(largest, std::fabs(exact[j]));
            err_got = std::max(err_got, std::fabs(got[j] - exact[j]));
            err_want = std::max(err_want, std::fabs(want[j] - exact[j]));
          }
          EXPECT_LE(err_got, 1e-5 * largest) << np << " pairs, " << n << " unknowns";
          EXPECT_LE(err_got, 2 * err_want + 1e-6 * largest) << np << " pairs, " << n << " unknowns";
        }
        EXPECT_EQ(0, std::memcmp(a.data(), want_a.data(), a.size() * sizeof(float))) << np;
        for (size_t i = scratch; i < ws.size(); ++i) ASSERT_EQ(ws[i], 1234.5f) << np;
      }
    }
  }
}

TEST(Estimation, HouseholderFactorsEqualTheColumnAtATimeReference) {
  for (uint32_t flags : pelora::testing::kernel_levels()) {
    yew::common::ForcedCpuFlags forced(flags);
    // Sizes around the 16- and 4-column blocks of Q, square ones and a zero column.
    struct Case {
      int m, n;
      bool zero_column;
    } cases[] = {{1, 1, false}, {4, 4, false}, {5, 3, false}, {8, 8, false}, {15, 4, false},
                 {16, 8, false}, {17, 4, false}, {22, 8, false}, {33, 8, false}, {64, 4, false},
                 {70, 8, false}, {12, 8, true}};
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> e(-4, 4);
    for (const Case &c : cases) {
      std::vector<float> a(size_t(c.m) * c.n), r(c.m);
      for (float &v : a) v = e(rng);
      for (float &v : r) v = e(rng);
      if (c.zero_column) std::fill(a.begin() + 2 * c.m, a.begin() + 3 * c.m, 0.f);
      std::vector<float> want_a = a, want_q, got_q(size_t(c.m) * c.m);
      householder_reference(want_a, c.m, c.n, want_q);
      yew::cv::x86::householderQR(a.data(), c.m, c.n, got_q.data());
      EXPECT_EQ(0, std::memcmp(a.data(), want_a.data(), a.size() * sizeof(float))) << c.m;
      EXPECT_EQ(0, std::memcmp(got_q.data(), want_q.data(), got_q.size() * sizeof(float))) << c.m;
      if (c.zero_column || c.m < c.n) continue;
      std::vector<float> x(c.n), want_x(c.n);
      yew::cv::x86::solveQR(c.m, c.n, a.data(), got_q.data(), r.data(), x.data());
      for (int j = 0; j < c.n; ++j) {
        float v = 0.f;
        for (int k = 0; k < c.m; ++k) v += want_q[j + size_t(k) * c.m] * r[k];
        want_x[j] = v;
      }
      for (int j = c.n - 1; j >= 0; --j) {
        want_x[j] /= want_a[j + size_t(j) * c.m];
        for (int k = 0; k < j; ++k) want_x[k] -= want_x[j] * want_a[k + size_t(j) * c.m];
      }
      EXPECT_EQ(0, std::memcmp(x.data(), want_x.data(), x.size() * sizeof(float))) << c.m;
    }
  }
}

}  // namespace
