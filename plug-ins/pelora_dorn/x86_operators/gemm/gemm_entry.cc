// Matrix-multiplication entry points: level choice for the packed GEMM and the dot-product
// paths, the double forms, the bias steps and the panel kernels.
#include <stdint.h>
#include <stdlib.h>

#include "gemm/rowdot.h"
#include "gemm/rowdot_kernels.h"
#include "gemm/sgemm_frame.h"
#include "gemm/sgemm_kernels.h"
#include "simd/lanes_sse.h"
#include "yew_x86.h"

namespace yew_x86::gemm {
namespace {

// Turns each row of the .inc file into the address of its level's kernel table, so kLevels keeps
// the order of that file.
#define YEW_SGEMM_LEVEL(name, level) &kSgemm_##name,
const SgemmLevel *const kLevels[] = {
#include "gemm/sgemm_levels.inc"
};
#undef YEW_SGEMM_LEVEL

// The plain row (the floor at the SSE level) and the rows of rowdot_levels.inc.
const RowDotLevel *const kRowDots[] = {
    &kRowDot_plain,
#define YEW_ROWDOT_LEVEL(name, level) &kRowDot_##name,
#include "gemm/rowdot_levels.inc"
#undef YEW_ROWDOT_LEVEL
};

// The first letter is for A and the second for B; T means the operand is read transposed.
enum class Mode { kNN, kNT, kTN, kTT };

// The small-M path's scratch: one per thread, kept between calls and replaced only by a larger
// one (a small batch calls this on every layer; a heap round trip per call would show). nullptr
// when a larger one cannot be had; the old one is then still kept.
float *smallMScratch(size_t floats) {
  // Owns the block of one thread; the destructor frees it when the thread ends.
  struct Scratch {
    float *p = nullptr;
    // Capacity in floats, not bytes.
    size_t floats = 0;
    ~Scratch() { free(p); }
  };
  thread_local Scratch s;
  if (floats > s.floats) {
    // Beyond this the byte count below would wrap and a far too small block would be returned.
    if (floats > SIZE_MAX / sizeof(float)) return nullptr;
    // A multiple of 32 floats: a whole number of 64-byte alignments, as aligned_alloc wants.
    float *p = static_cast<float *>(aligned_alloc(64, floats * sizeof(float)));
    // The old block is freed only after the new one is in hand. Its contents are not carried over,
    // so a caller must fill the scratch before reading it, as smallMPack does.
    if (!p) return nullptr;
    free(s.p);
    s.p = p;
    s.floats = floats;
  }
  return s.p;
}

// Picks one of two paths by mode, M and the active level: the dot-product path with its own
// per-thread scratch, or the packed kernels working in the caller's ws. K may be 0 on either path.
void sgemmEntry(Mode mode, size_t M, size_t N, size_t K, float alpha, size_t lda, const float *A,
                size_t ldb, const float *B, float *ws, float beta, size_t ldc, float *C) {
  if (M == 0 || N == 0 || !C) return;
  const Level level = activeLevel();
  // kRowDot_plain has a null small_m, so this branch depends on rowDotFor finding another row from
  // kAvx up. ws is not used here and may be null.
  if (mode == Mode::kNT && M <= 16 && level >= Level::kAvx) {
    // Without a scratch C stays as it was.
    const RowDotLevel *rd = rowDotFor(level);
    // One group of up to four rows takes 32 floats per chunk of eight K values, which is also the
    // stride passed below. K = 20 gives 3 chunks, 96 floats; the + 1 covers a partial chunk and
    // keeps the request above zero at K = 0.
    float *scratch = smallMScratch((K / 8 + 1) * 32);
    if (!scratch) return;
    rd->small_m(static_cast<int64_t>(M), static_cast<int64_t>(N), static_cast<int64_t>(K), alpha,
                static_cast<int64_t>(lda), A, 32, scratch, static_cast<int64_t>(ldb), B, beta,
                static_cast<int64_t>(ldc), C);
    return;
  }
  const SgemmLevel *l = sgemmFor(level);
  if (!l || !ws) return;
  const yew_x86_sgemm_kernel_fn fn = mode == Mode::kNN   ? l->nn
                                     : mode == Mode::kNT ? l->nt
                                     : mode == Mode::kTN ? l->tn
                                                         : l->tt;
  // The kernels take each matrix pointer before its leading dimension, the reverse of this
  // function's own order.
  fn(static_cast<int64_t>(M), static_cast<int64_t>(N), static_cast<int64_t>(K), alpha, A,
     static_cast<int64_t>(lda), B, static_cast<int64_t>(ldb), ws, beta, C,
     static_cast<int64_t>(ldc));
}

// Plain triple loop, each dot product accumulated in double in order of k.
void dgemm(bool ta, bool tb, size_t M, size_t N, size_t K, double alpha, size_t lda,
           const double *A, size_t ldb, const double *B, double beta, size_t ldc, double *C) {
  // A and B may be null when K is 0: the sums are then 0 and C becomes beta C, or 0 at beta 0.
  if (!C || (K && (!A || !B))) return;
  for (size_t i = 0; i < M; ++i)
    for (size_t j = 0; j < N; ++j) {
      double s = 0.0;
      for (size_t k = 0; k < K; ++k)
        s = s + (ta ? A[k * lda + i] : A[i * lda + k]) * (tb ? B[j * ldb + k] : B[k * ldb + j]);
      double &c = C[i * ldc + j];
      // At beta 0 the old C is not read, so a NaN there does not spread. Otherwise s 6, alpha 0.5,
      // beta 2 and c 1 give 3 + 2 = 5.
      c = beta == 0.0 ? s * alpha : s * alpha + beta * c;
    }
}

// One bias step: C[i][j] = alpha value(i, j) + beta C[i][j] (SUB: beta C - alpha value).
template <class T, bool PER_ROW, bool SUB>
void biasStep(size_t rows, size_t cols, size_t ldc, T alpha, const T *v, T beta, T *C) {
  if (!v || !C) return;
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j) {
      T &c = C[i * ldc + j];
      // PER_ROW takes one v entry per row, so v needs rows entries; otherwise it needs cols. With
      // alpha 2, v 3, beta 0.5 and C 4, av is 6 and the result is 8, or -4 with SUB.
      const T av = alpha * v[PER_ROW ? i : j];
      if (SUB)
        c = beta == T(0) ? -av : beta * c - av;
      else
        c = beta == T(0) ? av : av + beta * c;
    }
}

// A thread count of zero or less counts as one. Widening threads first keeps the product out of
// int arithmetic.
int64_t workspaceBytes(int threads) {
  return (threads <= 0 ? int64_t{1} : int64_t{threads}) * kWorkspaceFloats * 4;
}

// Uses the SSE lanes whatever the active level is. KFIX is 48 only for the entry that also passes
// depth 48; the other entries give 0 and their depth at run time.
template <int W, int KFIX>
void panel(const float *A, const float *B, float *C, size_t rows, size_t depth) {
  if (A && B && C) microKernel<Sse<float>, ProductThenSum, W, KFIX>(A, B, C, rows, depth);
}

}  // namespace

const SgemmLevel *const *sgemmLevels(int *count) {
  *count = static_cast<int>(sizeof(kLevels) / sizeof(kLevels[0]));
  return kLevels;
}

// sgemmEntry tests the result for null before using it.
const SgemmLevel *sgemmFor(Level level) { return bestFor(kLevels, level); }

// The null is the small_m slot: this row serves only the matrix-vector products. Portable8 adds up
// in eight lanes like the vector rows, so the order of summation stays the same.
const RowDotLevel kRowDot_plain = {"plain", Level::kSse, nullptr, sgemv<Portable8, ProductThenSum>,
                                   sgemvT<Portable8, ProductThenSum>};

const RowDotLevel *rowDotFor(Level level) { return bestFor(kRowDots, level); }

}  // namespace yew_x86::gemm

using yew_x86::gemm::Mode;

extern "C" {

// Each use makes an entry point and its size query. The leading int is ignored, and the size
// depends on the thread count alone, not on the three dimensions.
#define YEW_SGEMM_ENTRY(NAME, MODE)                                                           \
  void NAME(int, size_t M, size_t N, size_t K, float alpha, size_t lda, const float *A,      \
            size_t ldb, const float *B, float *workspace, float beta, size_t ldc, float *C) { \
    yew_x86::gemm::sgemmEntry(MODE, M, N, K, alpha, lda, A, ldb, B, workspace, beta, ldc, C); \
  }                                                                                           \
  int64_t NAME##_workspace_size(int threads, size_t, size_t, size_t) {                        \
    return yew_x86::gemm::workspaceBytes(threads);                                            \
  }
YEW_SGEMM_ENTRY(yew_x86_sgemm, Mode::kNN)
YEW_SGEMM_ENTRY(yew_x86_sgemm_nt, Mode::kNT)
YEW_SGEMM_ENTRY(yew_x86_sgemm_tn, Mode::kTN)
YEW_SGEMM_ENTRY(yew_x86_sgemm_tt, Mode::kTT)
#undef YEW_SGEMM_ENTRY

#define YEW_DGEMM_ENTRY(NAME, TA, TB)                                                           \
  void NAME(int, size_t M, size_t N, size_t K, double alpha, size_t lda, const double *A,      \
            size_t ldb, const double *B, void *, double beta, size_t ldc, double *C) {          \
    yew_x86::gemm::dgemm(TA, TB, M, N, K, alpha, lda, A, ldb, B, beta, ldc, C);                 \
  }                                                                                             \
  int64_t NAME##_workspace_size(int, size_t, size_t, size_t) { return 0; }
YEW_DGEMM_ENTRY(yew_x86_dgemm, false, false)
YEW_DGEMM_ENTRY(yew_x86_dgemm_nt, false, true)
YEW_DGEMM_ENTRY(yew_x86_dgemm_tn, true, false)
YEW_DGEMM_ENTRY(yew_x86_dgemm_tt, true, true)
#undef YEW_DGEMM_ENTRY

#define YEW_BIAS_ENTRY(NAME, T, ROW, SUB)                                                     \
  void NAME(void *, size_t rows, size_t cols, size_t ldc, T alpha, const T *v, T beta, T *C) { \
    yew_x86::gemm::biasStep<T, ROW, SUB>(rows, cols, ldc, alpha, v, beta, C);                 \
  }
YEW_BIAS_ENTRY(yew_x86_gemm_add_row_bias, float, true, false)
YEW_BIAS_ENTRY(yew_x86_dgemm_add_row_bias, double, true, false)
YEW_BIAS_ENTRY(yew_x86_gemm_add_col_bias, float, false, false)
YEW_BIAS_ENTRY(yew_x86_dgemm_add_col_bias, double, false, false)
YEW_BIAS_ENTRY(yew_x86_gemm_sub_col_vec, float, false, true)
YEW_BIAS_ENTRY(yew_x86_dgemm_sub_col_vec, double, false, true)
#undef YEW_BIAS_ENTRY

void yew_x86_sgemv(void *, size_t M, size_t N, float alpha, const float *A, const float *x,
                   float beta, float *y) {
  // N may be 0: y is then just scaled by beta. sgemv multiplies y by beta even at 0, so y must
  // hold valid numbers on entry, unlike C in dgemm.
  if (M == 0 || !A || !x || !y) return;
  if (const auto *rd = yew_x86::gemm::rowDotFor(yew_x86::activeLevel()))
    rd->gemv(static_cast<int64_t>(M), static_cast<int64_t>(N), alpha, A, x, beta, y);
}

void yew_x86_sgemv_t(void *, size_t M, size_t N, float alpha, const float *A, const float *x,
                     float beta, float *y) {
  // Here y has N entries and x has M, so N is the size tested. y keeps its values if sgemvT gets
  // no scratch.
  if (N == 0 || !A || !x || !y) return;
  if (const auto *rd = yew_x86::gemm::rowDotFor(yew_x86::activeLevel()))
    rd->gemv_t(static_cast<int64_t>(M), static_cast<int64_t>(N), alpha, A, x, beta, y);
}

void yew_x86_dgemv(void *, int M, int N, double alpha, const double *A, const double *x,
                   double beta, double *y) {
  if (M <= 0 || !A || !x || !y) return;
  for (int i = 0; i < M; ++i) {
    double s = 0.0;
    // The row index is widened before the multiplication: at i = N = 50000 the offset is 2.5
    // billion, past the range of a 32-bit int.
    for (int k = 0; k < N; ++k) s = s + A[static_cast<size_t>(i) * N + k] * x[k];
    y[i] = beta == 0.0 ? alpha * s : alpha * s + beta * y[i];
  }
}

void yew_x86_dgemv_t(void *, int M, int N, double alpha, const double *A, const double *x,
                     double beta, double *y) {
  if (N <= 0 || !A || !x || !y) return;
  // The sums start from zeroed memory and are kept apart from y, so a failed allocation leaves y
  // as it was.
  double *acc = static_cast<double *>(calloc(static_cast<size_t>(N), sizeof(double)));
  if (!acc) return;
  // Going row by row reads A in memory order, each row adding x[i] times itself to all N sums.
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < N; ++j) acc[j] = acc[j] + x[i] * A[static_cast<size_t>(i) * N + j];
  // y is read even at beta 0, so it must be initialised.
  for (int j = 0; j < N; ++j) y[j] = acc[j] * alpha + beta * y[j];
  free(acc);
}

// The fixed depth is given twice, as a template argument and as the run-time depth, and the two
// must agree.
void yew_x86_sgemm_panel_w48_k48(const float *A, const float *B, float *C, size_t rows) {
  yew_x86::gemm::panel<48, 48>(A, B, C, rows, 48);
}
#define YEW_PANEL_ENTRY(W)                                                                   \
  void yew_x86_sgemm_panel_w##W(const float *A, const float *B, float *C, size_t rows,       \
                                size_t depth) {                                              \
    yew_x86::gemm::panel<W, 0>(A, B, C, rows, depth);                                        \
  }
YEW_PANEL_ENTRY(48)
YEW_PANEL_ENTRY(40)
YEW_PANEL_ENTRY(32)
YEW_PANEL_ENTRY(24)
YEW_PANEL_ENTRY(16)
YEW_PANEL_ENTRY(8)
#undef YEW_PANEL_ENTRY

void yew_x86_sgemm_panel(const float *A, const float *B, float *C, size_t rows, size_t width,
                         size_t depth) {
  // Only these six widths have a kernel; with another width C is left untouched.
  switch (width) {
    case 48:
      if (depth == 48)
        yew_x86_sgemm_panel_w48_k48(A, B, C, rows);
      else
        yew_x86_sgemm_panel_w48(A, B, C, rows, depth);
      break;
    case 40: yew_x86_sgemm_panel_w40(A, B, C, rows, depth); break;
    case 32: yew_x86_sgemm_panel_w32(A, B, C, rows, depth); break;
    case 24: yew_x86_sgemm_panel_w24(A, B, C, rows, depth); break;
    case 16: yew_x86_sgemm_panel_w16(A, B, C, rows, depth); break;
    case 8: yew_x86_sgemm_panel_w8(A, B, C, rows, depth); break;
    default: break;
  }
}

}  // extern "C"
