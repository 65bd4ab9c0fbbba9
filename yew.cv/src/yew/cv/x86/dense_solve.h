// Small dense float solvers: LU with partial pivoting (solve, inverse) and one-sided Jacobi SVD
// (least squares). Products and sums that decide pivots and rotations run in double where noted.
#ifndef YEW_CV_X86_DENSE_SOLVE_H
#define YEW_CV_X86_DENSE_SOLVE_H

#include <stdint.h>

namespace yew::cv::x86 {

// Factors the n x n column-major matrix a (stride floats from one column to the next) in place
// into P·L·U: L unit lower below the diagonal, U on and above it; pivots[j] is the 1-based row
// swapped with row j + 1. Stops at the first zero pivot and returns its 1-based column (the
// pivots from there on are left as no swap), 0 when the matrix is factored.
int32_t decomposeLU(int32_t n, float *a, int32_t stride, int32_t *pivots);

// x = A⁻¹·b for the n x n row-major matrix a (stride floats per row), through a factored copy.
// rows and rhsCount are not read (one right-hand side of n values). A singular matrix gives
// non-finite values. False, x untouched, when no workspace can be had.
bool solveLU(int32_t rows, int32_t n, const float *a, int32_t stride, float *x, int32_t rhsCount,
             const float *b);

// The inverse of the n x n row-major matrix a into inverse (inverseStride floats per row).
// False, inverse untouched, when no workspace can be had.
bool invertLU(int32_t n, const float *a, int32_t stride, float *inverse, int32_t inverseStride);

// One-sided Jacobi SVD of the column-major rows x cols matrix a (column length rows, rows >=
// cols): on return w (cols) holds the singular values in falling order, v (cols x cols) holds
// the right singular vector of w[i] in its floats i·cols .. i·cols + cols - 1, and the columns
// of a the left singular vectors: cols of them, or rows when allLeft (a then holds rows x rows,
// the columns past cols being read as zero singular values). Left vectors of zero singular
// values are completed from a fixed pseudo-random start, so equal calls give equal results.
void jacobiSVD(int32_t rows, int32_t cols, float *a, float *w, float *v, bool allLeft);

// Least-squares solution x (cols) of the row-major rows x cols system a (stride floats per row)
// for right-hand side b (rows), by SVD; every singular value divides, so a rank-deficient system
// gives non-finite values. False, x untouched, when no workspace can be had.
bool solveSVD(int32_t rows, int32_t cols, const float *a, int32_t stride, float *x,
              const float *b);

}  // namespace yew::cv::x86

#endif
