// Transform estimation. The homography's system is built column-major, factored by Householder
// reflections applied to the right-hand side as they are made, then back substitution; the
// three-pair fits run on the dense solvers.
#include "yew/cv/x86/homography.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "homography_impl.h"
#include "yew/cv/x86/dense_solve.h"
#include "yew_common/aligned_alloc.h"

namespace yew::cv::x86 {

namespace {

const HomographyVariant *const kHomographyVariants[] = {
#define HOMOGRAPHY_VARIANT(name, flag) &kHomography_##name,
#include "homography_variants.inc"
#undef HOMOGRAPHY_VARIANT
};

}  // namespace

const HomographyVariant &homographyVariant() { return *bestFor(kHomographyVariants, cpuFlags()); }

namespace {

// The reflection kernel the CPU flags choose.
void reflectRowMajorColumns(const float *const *vs, const size_t *first, int count, size_t m,
                            float *q, size_t ld, size_t cols) {
  homographyVariant().reflect(vs, first, count, m, q, ld, cols);
}

// x <- x - 2(v.x)v on rows i..m-1, summed in row order.
void reflectOne(const float *v, size_t i, size_t m, float *x) {
  float dot = 0.f;
  for (size_t k = i; k < m; ++k) dot += v[k] * x[k];
  for (size_t k = i; k < m; ++k) x[k] -= 2.f * dot * v[k];
}

// The Householder steps on a; reflect(v, i) applies each reflection (vector v on rows i..m-1)
// to the orthogonal factor before the diagonal entry takes v's first element's place.
template <typename Reflect>
void factorSteps(float *a, int32_t m, int32_t n, Reflect &&reflect) {
  const size_t mm = static_cast<size_t>(m);
  const int32_t steps = m == n ? m - 1 : n;
  for (int32_t i = 0; i < steps; ++i) {
    float *col = a + static_cast<size_t>(i) * mm;
    float d = 0.f;
    for (int32_t k = i; k < m; ++k) d = std::fabs(col[k]) > d ? std::fabs(col[k]) : d;
    // An all-zero sub-column has nothing left to factor (the scaled sum would be 0/0).
    if (d == 0.f) break;
    float s = 0.f;
    for (int32_t k = i; k < m; ++k) s += (col[k] / d) * (col[k] / d);
    float beta = static_cast<float>(std::sqrt(static_cast<double>(s)) * d);
    if (col[i] > 0.f) beta = -beta;
    if (std::fabs(static_cast<double>(beta)) + 1.0 == 1.0) break;
    const float w = static_cast<float>(
        std::sqrt(2.0 * static_cast<double>(beta) * (static_cast<double>(beta) - col[i])));
    if (static_cast<double>(w) + 1.0 == 1.0) continue;
    // The vector takes the sub-column's place while it is applied; the diagonal then gets beta.
    col[i] = (col[i] - beta) / w;
    for (int32_t k = i + 1; k < m; ++k) col[k] /= w;
    reflect(col, i);
    for (int32_t j = i + 1; j < n; ++j)
      reflectOne(col, static_cast<size_t>(i), mm, a + static_cast<size_t>(j) * mm);
    col[i] = beta;
  }
}

// The factorisation with Q row-major.
void factorRowMajorQ(float *a, int32_t m, int32_t n, float *q) {
  const size_t mm = static_cast<size_t>(m);
  std::memset(q, 0, mm * mm * sizeof(float));
  for (size_t k = 0; k < mm; ++k) q[k + k * mm] = 1.f;
  factorSteps(a, m, n, [&](const float *v, int32_t i) {
    const size_t first = static_cast<size_t>(i);
    reflectRowMajorColumns(&v, &first, 1, mm, q, mm, mm);
  });
}

// x <- R^-1 x with R the upper triangle of the factored m-row matrix a.
void backSubstitute(int32_t m, int32_t n, const float *a, float *x) {
  const size_t mm = static_cast<size_t>(m);
  for (int32_t j = n - 1; j >= 0; --j) {
    x[j] /= a[j + j * mm];
    for (int32_t k = 0; k < j; ++k) x[k] -= x[j] * a[k + j * mm];
  }
}

}  // namespace

void solveLeastSquaresQR(float *a, int32_t m, int32_t n, const float *r, float *scratch,
                         float *x) {
  // Each reflection is applied to a copy of r as it is made, so the product of the reflections
  // (m x m) is never formed: memory linear in m, time m x n.
  const size_t mm = static_cast<size_t>(m);
  float *y = scratch;
  std::memcpy(y, r, mm * sizeof(float));
  factorSteps(a, m, n,
              [&](const float *v, int32_t i) { reflectOne(v, static_cast<size_t>(i), mm, y); });
  for (int32_t j = 0; j < n; ++j) x[j] = y[j];
  backSubstitute(m, n, a, x);
}

namespace {

// Back substitution after applying Q to r; Q's element (j, k) sits at q[j·qRow + k·qColumn].
void solveFactored(int32_t m, int32_t n, const float *a, const float *q, size_t qRow,
                   size_t qColumn, const float *r, float *x) {
  for (int32_t j = 0; j < n; ++j) {
    float c = 0.f;
    for (int32_t k = 0; k < m; ++k) c += q[j * qRow + k * qColumn] * r[k];
    x[j] = c;
  }
  backSubstitute(m, n, a, x);
}

}  // namespace

void householderQR(float *a, int32_t m, int32_t n, float *q) {
  factorRowMajorQ(a, m, n, q);
  const size_t mm = static_cast<size_t>(m);
  for (size_t r = 0; r < mm; ++r)
    for (size_t c = r + 1; c < mm; ++c) std::swap(q[r * mm + c], q[c * mm + r]);
}

void solveQR(int32_t m, int32_t n, const float *a, const float *q, const float *r, float *x) {
  solveFactored(m, n, a, q, 1, static_cast<size_t>(m), r, x);
}

namespace {

// Bytes of the workspace (the system, its right-hand side and the solver's copy of it, and for
// the perspective fit the normalised points), or 0 when the 2N rows do not fit the solver's
// 32-bit row count.
size_t workspaceBytes(int32_t count, bool similarity) {
  if (count <= 0 || count > INT32_MAX / 2) return 0;
  const size_t n = static_cast<size_t>(count);
  return similarity ? 48 * n + 16 : 96 * n;
}

void similarityFit(int32_t count, const float *dst, const float *src, float *ws, float *matrix) {
  const size_t n = static_cast<size_t>(count), m = 2 * n;
  float *a = ws, *r = a + 4 * m, *y = r + m, *x = y + m;
  for (size_t k = 0; k < n; ++k) {
    const float sx = src[2 * k], sy = src[2 * k + 1];
    a[k] = sx, a[n + k] = sy;
    a[m + k] = sy, a[m + n + k] = -sx;
    a[2 * m + k] = 1.f, a[2 * m + n + k] = 0.f;
    a[3 * m + k] = 0.f, a[3 * m + n + k] = 1.f;
    r[k] = dst[2 * k], r[n + k] = dst[2 * k + 1];
  }
  solveLeastSquaresQR(a, static_cast<int32_t>(m), 4, r, y, x);
  const float out[9] = {x[0], x[1], x[2], -x[1], x[0], x[3], 0.f, 0.f, 1.f};
  std::memcpy(matrix, out, sizeof(out));
}

void perspectiveFit(int32_t count, const float *dst, const float *src, float *ws, float *matrix) {
  const size_t n = static_cast<size_t>(count), m = 2 * n;
  float *a = ws, *r = a + 8 * m, *y = r + m;
  float *nu = y + m, *nv = nu + n, *nx = nv + n, *ny = nx + n;
  float mu = 0.f, mv = 0.f, mx = 0.f, my = 0.f;
  for (size_t k = 0; k < n; ++k) {
    mu += dst[2 * k], mv += dst[2 * k + 1], mx += src[2 * k], my += src[2 * k + 1];
  }
  const float fn = static_cast<float>(count);
  mu /= fn, mv /= fn, mx /= fn, my /= fn;
  float su = 0.f, sv = 0.f, sx = 0.f, sy = 0.f;
  auto spread = [](float sum, float value, float mean) {
    return static_cast<float>(sum + std::fabs(static_cast<double>(value - mean)));
  };
  for (size_t k = 0; k < n; ++k) {
    su = spread(su, dst[2 * k], mu), sv = spread(sv, dst[2 * k + 1], mv);
    sx = spread(sx, src[2 * k], mx), sy = spread(sy, src[2 * k + 1], my);
  }
  const float cu = fn / su, cv = fn / sv, cx = fn / sx, cy = fn / sy;
  for (size_t k = 0; k < n; ++k) {
    nu[k] = cu * (dst[2 * k] - mu), nv[k] = cv * (dst[2 * k + 1] - mv);
    nx[k] = cx * (src[2 * k] - mx), ny[k] = cy * (src[2 * k + 1] - my);
  }
  for (size_t k = 0; k < n; ++k) {
    float *row = a + k, *row2 = a + n + k;
    const float x = nx[k], y = ny[k], u = nu[k], v = nv[k];
    row[0] = x, row[m] = y, row[2 * m] = 1.f, row[3 * m] = 0.f, row[4 * m] = 0.f,
    row[5 * m] = 0.f, row[6 * m] = -u * x, row[7 * m] = -u * y;
    row2[0] = 0.f, row2[m] = 0.f, row2[2 * m] = 0.f, row2[3 * m] = x, row2[4 * m] = y,
    row2[5 * m] = 1.f, row2[6 * m] = -v * x, row2[7 * m] = -v * y;
    r[k] = u, r[n + k] = v;
  }
  float g[9];
  solveLeastSquaresQR(a, static_cast<int32_t>(m), 8, r, y, g);
  g[8] = 1.f;
  const float d[9] = {1.f / cu, 0.f, mu, 0.f, 1.f / cv, mv, 0.f, 0.f, 1.f};
  const float s[9] = {cx, 0.f, -cx * mx, 0.f, cy, -cy * my, 0.f, 0.f, 1.f};
  float dg[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      dg[3 * i + j] = d[3 * i] * g[j] + d[3 * i + 1] * g[3 + j] + d[3 * i + 2] * g[6 + j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      matrix[3 * i + j] = dg[3 * i] * s[j] + dg[3 * i + 1] * s[3 + j] + dg[3 * i + 2] * s[6 + j];
}

}  // namespace

bool findHomography(int32_t count, const float *dst, const float *src, bool similarityOnly,
                    float *matrix) {
  if (count < (similarityOnly ? 2 : 4)) return false;
  const size_t bytes = workspaceBytes(count, similarityOnly);
  float *ws = bytes ? static_cast<float *>(yew::common::alignedAlloc(bytes, 128)) : nullptr;
  if (!ws) return false;
  if (similarityOnly) {
    similarityFit(count, dst, src, ws, matrix);
  } else {
    perspectiveFit(count, dst, src, ws, matrix);
  }
  yew::common::alignedFree(ws);
  return true;
}

namespace {

// Writes m and its inverse; false, nothing written, when the inverse had no workspace.
bool writeWithInverse(const float (&m)[9], float *matrix, float *inverse) {
  float inv[9];
  if (!invertLU(3, m, 3, inv, 3)) return false;
  std::memcpy(matrix, m, sizeof(m));
  std::memcpy(inverse, inv, sizeof(inv));
  return true;
}

}  // namespace

bool getAffineTransform(const float *src, const float *dst, float *matrix, float *inverse) {
  float a[36] = {}, r[6], p[6];
  for (int i = 0; i < 3; ++i) {
    const float x = src[2 * i], y = src[2 * i + 1];
    float *u = a + 6 * i, *v = a + 6 * (3 + i);
    u[0] = x, u[1] = y, u[2] = 1.f;
    v[3] = x, v[4] = y, v[5] = 1.f;
    r[i] = dst[2 * i], r[3 + i] = dst[2 * i + 1];
  }
  if (!solveLU(6, 6, a, 6, p, 1, r)) return false;
  const float m[9] = {p[0], p[1], p[2], p[3], p[4], p[5], 0.f, 0.f, 1.f};
  return writeWithInverse(m, matrix, inverse);
}

bool getSimilarityTransform(const float *src, const float *dst, float *matrix, float *inverse) {
  float a[24], r[6], p[4];
  for (int i = 0; i < 3; ++i) {
    const float x = src[2 * i], y = src[2 * i + 1];
    const float u[4] = {x, y, 1.f, 0.f}, v[4] = {y, -x, 0.f, 1.f};
    std::memcpy(a + 4 * i, u, sizeof(u));
    std::memcpy(a + 4 * (3 + i), v, sizeof(v));
    r[i] = dst[2 * i], r[3 + i] = dst[2 * i + 1];
  }
  if (!solveSVD(6, 4, a, 4, p, r)) return false;
  const float m[9] = {p[0], p[1], p[2], -p[1], p[0], p[3], 0.f, 0.f, 1.f};
  return writeWithInverse(m, matrix, inverse);
}

}  // namespace yew::cv::x86
