// LU and one-sided Jacobi SVD on column-major float work copies. The LU follows the unblocked
// LAPACK scheme (getf2, getrs, trti2, getri) over four small vector kernels.
#include "yew/cv/x86/dense_solve.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "yew_common/aligned_alloc.h"

namespace yew::cv::x86 {
namespace {

// 1-based index of the largest magnitude, the first on ties; a NaN is never chosen over a
// number after it.
int32_t indexOfMaxMagnitude(int32_t n, const float *x) {
  int32_t best = 1;
  float most = std::fabs(x[0]);
  for (int32_t i = 1; i < n; ++i) {
    if (std::fabs(x[i]) > most) most = std::fabs(x[i]), best = i + 1;
  }
  return best;
}

void scaleVector(int32_t n, float alpha, float *x) {
  for (int32_t i = 0; i < n; ++i) x[i] *= alpha;
}

// y += alpha·A·x for the m x n column-major A ('N').
void gemvN(int32_t m, int32_t n, float alpha, const float *a, size_t lda, const float *x,
           float *y) {
  for (int32_t c = 0; c < n; ++c) {
    const float t = alpha * x[c];
    const float *col = a + c * lda;
    for (int32_t i = 0; i < m; ++i) y[i] += t * col[i];
  }
}

// x = U·x for the upper triangle of the n x n column-major A, non-unit diagonal ('U', 'N').
void trmvUN(int32_t n, const float *a, size_t lda, float *x) {
  for (int32_t j = 0; j < n; ++j) {
    if (x[j] == 0.f) continue;
    const float t = x[j];
    const float *col = a + j * lda;
    for (int32_t i = 0; i < j; ++i) x[i] += t * col[i];
    x[j] *= col[j];
  }
}

// Row interchanges, then the unit lower and the upper triangular solves, in place on x.
void substituteLU(int32_t n, const float *lu, size_t ld, const int32_t *pivots, float *x) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t p = pivots[i] - 1;
    if (p != i) std::swap(x[i], x[p]);
  }
  for (int32_t j = 0; j < n; ++j) {
    if (x[j] == 0.f) continue;
    const float *col = lu + j * ld;
    for (int32_t i = j + 1; i < n; ++i) x[i] -= x[j] * col[i];
  }
  for (int32_t j = n - 1; j >= 0; --j) {
    if (x[j] == 0.f) continue;
    const float *col = lu + j * ld;
    x[j] /= col[j];
    for (int32_t i = 0; i < j; ++i) x[i] -= x[j] * col[i];
  }
}

// A workspace of `floats` floats after `doubles` doubles, or NULL when it cannot be had.
void *workspace(unsigned __int128 doubles, unsigned __int128 floats) {
  const unsigned __int128 bytes = doubles * sizeof(double) + floats * sizeof(float);
  if (bytes == 0 || bytes > SIZE_MAX) return nullptr;
  return yew::common::alignedAlloc(static_cast<size_t>(bytes), 128);
}

// The column-major copy of an n x n row-major matrix, with room for n pivots after it.
float *factoredCopy(int32_t n, const float *a, int32_t stride, int32_t **pivots) {
  const size_t nn = static_cast<size_t>(n);
  auto *lu = static_cast<float *>(workspace(0, static_cast<unsigned __int128>(nn) * nn + nn));
  if (!lu) return nullptr;
  for (size_t i = 0; i < nn; ++i)
    for (size_t j = 0; j < nn; ++j) lu[i + j * nn] = a[i * static_cast<size_t>(stride) + j];
  *pivots = reinterpret_cast<int32_t *>(lu + nn * nn);
  decomposeLU(n, lu, n, *pivots);
  return lu;
}

double sumOfSquares(size_t n, const float *x) {
  double s = 0;
  for (size_t k = 0; k < n; ++k) s += static_cast<double>(x[k]) * x[k];
  return s;
}

double dot(size_t n, const float *x, const float *y) {
  double s = 0;
  for (size_t k = 0; k < n; ++k) s += static_cast<double>(x[k]) * y[k];
  return s;
}

// new x = c·x + s·y, new y = c·y - s·x
void rotate(size_t n, float *x, float *y, float c, float s) {
  for (size_t k = 0; k < n; ++k) {
    const float xk = x[k], yk = y[k];
    x[k] = c * xk + s * yk;
    y[k] = c * yk - s * xk;
  }
}

// The fill of null-space vectors: a 15-bit linear congruential generator private to one call,
// so that results do not depend on other users of the process's generator nor on the clock.
class SignSource {
 public:
  uint32_t next() {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 16) & 0x7fffu;
  }

 private:
  uint32_t state_ = 1;
};

}  // namespace

int32_t decomposeLU(int32_t n, float *a, int32_t stride, int32_t *pivots) {
  const size_t ld = static_cast<size_t>(stride);
  for (int32_t j = 0; j < n; ++j) {
    float *col = a + j * ld;
    const int32_t p = j + indexOfMaxMagnitude(n - j, col + j);
    pivots[j] = p;
    if (col[p - 1] == 0.f) {
      // The solve still reads every pivot: the rest swap nothing.
      for (int32_t k = j + 1; k < n; ++k) pivots[k] = k + 1;
      return j + 1;
    }
    if (p - 1 != j) {
      for (int32_t c = 0; c < n; ++c) std::swap(a[j + c * ld], a[(p - 1) + c * ld]);
    }
    scaleVector(n - j - 1, 1.f / col[j], col + j + 1);
    for (int32_t c = j + 1; c < n; ++c) {
      float *target = a + c * ld;
      const float t = -target[j];
      if (t == 0.f) continue;
      for (int32_t i = j + 1; i < n; ++i) target[i] += col[i] * t;
    }
  }
  return 0;
}

bool solveLU(int32_t /*rows*/, int32_t n, const float *a, int32_t stride, float *x,
             int32_t /*rhsCount*/, const float *b) {
  if (n < 1) return true;
  int32_t *pivots = nullptr;
  float *lu = factoredCopy(n, a, stride, &pivots);
  if (!lu) return false;
  std::memmove(x, b, static_cast<size_t>(n) * sizeof(float));
  substituteLU(n, lu, static_cast<size_t>(n), pivots, x);
  yew::common::alignedFree(lu);
  return true;
}

bool invertLU(int32_t n, const float *a, int32_t stride, float *inverse, int32_t inverseStride) {
  if (n < 1) return true;
  const size_t nn = static_cast<size_t>(n);
  auto *work = static_cast<float *>(workspace(0, nn));
  if (!work) return false;
  int32_t *pivots = nullptr;
  float *lu = factoredCopy(n, a, stride, &pivots);
  if (!lu) {
    yew::common::alignedFree(work);
    return false;
  }
  // Inverse of the upper factor, column by column.
  for (size_t j = 0; j < nn; ++j) {
    float *col = lu + j * nn;
    col[j] = 1.f / col[j];
    const float negated = -col[j];
    trmvUN(static_cast<int32_t>(j), lu, nn, col);
    scaleVector(static_cast<int32_t>(j), negated, col);
  }
  // inv(A)·L = inv(U), from the last column back.
  for (int32_t j = n - 1; j >= 0; --j) {
    float *col = lu + j * nn;
    for (int32_t i = j + 1; i < n; ++i) work[i] = col[i], col[i] = 0.f;
    if (j < n - 1) gemvN(n, n - j - 1, -1.f, lu + (j + 1) * nn, nn, work + j + 1, col);
  }
  for (int32_t j = n - 2; j >= 0; --j) {
    const int32_t p = pivots[j] - 1;
    if (p != j) {
      for (size_t i = 0; i < nn; ++i) std::swap(lu[i + j * nn], lu[i + p * nn]);
    }
  }
  for (size_t i = 0; i < nn; ++i)
    for (size_t j = 0; j < nn; ++j)
      inverse[i * static_cast<size_t>(inverseStride) + j] = lu[i + j * nn];
  yew::common::alignedFree(lu);
  yew::common::alignedFree(work);
  return true;
}

void jacobiSVD(int32_t rows, int32_t cols, float *a, float *w, float *v, bool allLeft) {
  const size_t m = static_cast<size_t>(rows), n = static_cast<size_t>(cols);
  constexpr double kEps = 0x1p-22;
  auto column = [&](size_t i) { return a + i * m; };
  std::memset(v, 0, n * n * sizeof(float));
  for (size_t i = 0; i < n; ++i) {
    w[i] = static_cast<float>(sumOfSquares(m, column(i)));
    v[i * n + i] = 1.f;
  }
  const int32_t sweeps = rows > 30 ? rows : 30;
  for (int32_t sweep = 0; sweep < sweeps; ++sweep) {
    bool changed = false;
    for (size_t i = 0; i + 1 < n; ++i) {
      for (size_t j = i + 1; j < n; ++j) {
        float *ai = column(i), *aj = column(j);
        const double wi = w[i], wj = w[j];
        const double p = dot(m, ai, aj);
        if (std::fabs(p) <= kEps * std::sqrt(wi * wj)) continue;
        const double p2 = 2 * p, beta = wi - wj, gamma = std::hypot(p2, beta);
        double c, s;
        if (beta < 0) {
          s = std::sqrt((gamma - beta) / (2 * gamma));
          c = p2 / (2 * gamma * s);
        } else {
          c = std::sqrt((gamma + beta) / (2 * gamma));
          s = p2 / (2 * gamma * c);
        }
        const float cf = static_cast<float>(c), sf = static_cast<float>(s);
        rotate(m, ai, aj, cf, sf);
        w[i] = static_cast<float>(sumOfSquares(m, ai));
        w[j] = static_cast<float>(sumOfSquares(m, aj));
        rotate(n, v + i * n, v + j * n, cf, sf);
        changed = true;
      }
    }
    if (!changed) break;
  }
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<float>(std::sqrt(sumOfSquares(m, column(i))));
  for (size_t i = 0; i + 1 < n; ++i) {
    size_t j = i;
    for (size_t k = i + 1; k < n; ++k) {
      if (w[j] < w[k]) j = k;
    }
    if (j == i) continue;
    std::swap(w[i], w[j]);
    for (size_t k = 0; k < m; ++k) std::swap(column(i)[k], column(j)[k]);
    for (size_t k = 0; k < n; ++k) std::swap(v[i * n + k], v[j * n + k]);
  }
  const size_t left = allLeft ? m : n;
  SignSource signs;
  for (size_t i = 0; i < left; ++i) {
    float *ai = column(i);
    double norm = i < n ? w[i] : 0.0;
    for (int tries = 0; norm <= FLT_MIN && tries < 100; ++tries) {
      const float fill = 1.f / static_cast<float>(m);
      for (size_t k = 0; k < m; ++k) ai[k] = (signs.next() & 256) ? fill : -fill;
      for (int pass = 0; pass < 2; ++pass) {
        for (size_t j = 0; j < i; ++j) {
          const float d = static_cast<float>(dot(m, ai, column(j)));
          const float *aj = column(j);
          for (size_t k = 0; k < m; ++k) ai[k] -= d * aj[k];
        }
      }
      double magnitude = 0;
      for (size_t k = 0; k < m; ++k) magnitude += std::fabs(static_cast<double>(ai[k]));
      const float rescale = magnitude > 100 * kEps ? static_cast<float>(1 / magnitude) : 0.f;
      scaleVector(rows, rescale, ai);
      norm = std::sqrt(sumOfSquares(m, ai));
    }
    scaleVector(rows, norm > FLT_MIN ? static_cast<float>(1 / norm) : 0.f, ai);
  }
}

bool solveSVD(int32_t rows, int32_t cols, const float *a, int32_t stride, float *x,
              const float *b) {
  if (rows < 1 || cols < 1) return true;
  // The larger dimension becomes the rows of the work matrix; a wide system is factored as its
  // transpose, whose left and right vectors then trade places in the solution.
  const bool wide = rows < cols;
  const size_t m = static_cast<size_t>(wide ? cols : rows),
               n = static_cast<size_t>(wide ? rows : cols);
  const size_t r = static_cast<size_t>(rows), c = static_cast<size_t>(cols);
  const unsigned __int128 floats = static_cast<unsigned __int128>(m) * n + n + n * n;
  auto *coeff = static_cast<double *>(workspace(n + c, floats));
  if (!coeff) return false;
  double *sum = coeff + n;
  float *work = reinterpret_cast<float *>(sum + c), *w = work + m * n, *v = w + n;
  for (size_t i = 0; i < r; ++i)
    for (size_t j = 0; j < c; ++j) {
      const float e = a[i * static_cast<size_t>(stride) + j];
      if (wide) {
        work[j + i * m] = e;
      } else {
        work[i + j * m] = e;
      }
    }
  jacobiSVD(static_cast<int32_t>(m), static_cast<int32_t>(n), work, w, v, false);
  // Vectors of length rows meet b, those of length cols make x.
  const float *toB = wide ? v : work, *toX = wide ? work : v;
  for (size_t k = 0; k < n; ++k) coeff[k] = dot(r, toB + k * r, b) / w[k];
  for (size_t j = 0; j < c; ++j) sum[j] = 0;
  for (size_t k = 0; k < n; ++k)
    for (size_t j = 0; j < c; ++j) sum[j] += static_cast<double>(toX[k * c + j]) * coeff[k];
  for (size_t j = 0; j < c; ++j) x[j] = static_cast<float>(sum[j]);
  yew::common::alignedFree(coeff);
  return true;
}

}  // namespace yew::cv::x86
