// The cache-blocked transpose (64 x 64 tiles, 32- and 64-bit words) and the compressed-row
// sparse matrix-vector product.
#include <xmmintrin.h>

#include <cstdint>

#include "yew_x86_pool.h"

namespace {

// Transposes dense matrices of 32- or 64-bit words and multiplies a compressed-row sparse matrix
// by a vector. The exported transposes cast their untyped pointers to an unsigned word of the
// right width, so values move as bit patterns with no arithmetic. Whole tiles are copied first,
// then an edge pass fills what is left on the right and at the bottom. Input and output must not
// overlap, because source elements are still read after parts of the output are written.
constexpr int64_t kTile = 64;

// out[r x out_ld + c] = in[c x in_ld + r] for r < rows (input columns), c < cols (input rows).
template <class Word>
void blockedTranspose(int64_t cols, int64_t rows, int64_t in_ld, const Word *in, int64_t out_ld,
                      Word *out) {
  // Leading dimensions count elements, not bytes, and are not checked: with out_ld below cols, one
  // output row would run into the next.
  if (!in || !out || rows <= 0 || cols <= 0) return;
  // 130 rows give rb = 128 and leave rows 128 and 129 to the edge pass; with fewer than 64 rows no
  // tile runs.
  const int64_t rb = rows - rows % kTile, cb = cols - cols % kTile;
  for (int64_t r0 = 0; r0 < rb; r0 += kTile)
    for (int64_t c0 = 0; c0 < cb; c0 += kTile) {
      // Pull the tile's source rows in first and its destination rows nearby.
      for (int64_t i = 0; i < kTile; ++i) {
        _mm_prefetch(reinterpret_cast<const char *>(in + (c0 + i) * in_ld + r0), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(out + (r0 + i) * out_ld + c0), _MM_HINT_T1);
      }
      for (int64_t r = r0; r < r0 + kTile; ++r) {
        Word *dst = out + r * out_ld;
        for (int64_t c = c0; c < c0 + kTile; c += 8)
          for (int64_t k = c; k < c + 8; ++k) dst[k] = in[k * in_ld + r];
      }
    }
  auto edge = [&](int64_t r, int64_t c_begin, int64_t c_end) {
    Word *dst = out + r * out_ld;
    int64_t c = c_begin;
    for (; c + 4 <= c_end; c += 4)
      for (int64_t k = c; k < c + 4; ++k) dst[k] = in[k * in_ld + r];
    for (; c < c_end; ++c) dst[c] = in[c * in_ld + r];
  };
  for (int64_t r = rb; r < rows; ++r) edge(r, 0, cols);
  // The tiles already filled columns below cb in these rows, so the right strip is all that
  // remains.
  for (int64_t r = 0; r < rb; ++r) edge(r, cb, cols);
}

template <class T>
void csrmv(int rows, int cols, int transpose, T alpha, const int *row_ptr, const int *col_idx,
           const T *vals, const T *x, T beta, T *y) {
  if (!row_ptr || !x || !y || rows < 0) return;
  // Null col_idx or vals is accepted when no entries are stored. row_ptr must hold rows + 1
  // offsets.
  if (rows > 0 && (!col_idx || !vals) && row_ptr[rows] > row_ptr[0]) return;
  if (!transpose) {
    for (int i = 0; i < rows; ++i) {
      T s = T(0);
      for (int k = row_ptr[i]; k < row_ptr[i + 1]; ++k)
        if (col_idx[k] >= 0 && col_idx[k] < cols) s = s + vals[k] * x[col_idx[k]];
      // A zero beta leaves y unread, so it may start uninitialised.
      y[i] = beta != T(0) ? s * alpha + beta * y[i] : s * alpha;
    }
    return;
  }
  // y has cols elements here and x has rows. Scaling must finish before the scatter below, since
  // several rows can add to the same y[j].
  for (int j = 0; j < cols; ++j) y[j] = beta != T(0) ? beta * y[j] : T(0);
  for (int i = 0; i < rows; ++i)
    for (int k = row_ptr[i]; k < row_ptr[i + 1]; ++k)
      if (col_idx[k] >= 0 && col_idx[k] < cols)
        y[col_idx[k]] = alpha * vals[k] * x[i] + y[col_idx[k]];
}

}  // namespace

extern "C" {

// The input's row count becomes the output's column count, hence in_rows is passed as cols.
void yew_x86_transpose(const void *, int in_rows, int in_cols, int in_ld, const void *in,
                       int out_ld, void *out) {
  blockedTranspose(in_rows, in_cols, in_ld, static_cast<const uint32_t *>(in), out_ld,
                   static_cast<uint32_t *>(out));
}

void yew_x86_transpose_64(const void *, int in_rows, int in_cols, int in_ld, const void *in,
                          int out_ld, void *out) {
  blockedTranspose(in_rows, in_cols, in_ld, static_cast<const uint64_t *>(in), out_ld,
                   static_cast<uint64_t *>(out));
}

void yew_x86_transpose_b32(const void *, int64_t in_rows, int64_t in_cols, int64_t in_ld,
                           const void *in, int64_t out_ld, void *out) {
  blockedTranspose(in_rows, in_cols, in_ld, static_cast<const uint32_t *>(in), out_ld,
                   static_cast<uint32_t *>(out));
}

// An alias needs its target defined in this same source file.
void yew_x86_transpose_fp32(const void *, int64_t, int64_t, int64_t, const void *, int64_t,
                            void *) __attribute__((alias("yew_x86_transpose_b32")));

void yew_x86_transpose_b64(const void *, int64_t in_rows, int64_t in_cols, int64_t in_ld,
                           const void *in, int64_t out_ld, void *out) {
  blockedTranspose(in_rows, in_cols, in_ld, static_cast<const uint64_t *>(in), out_ld,
                   static_cast<uint64_t *>(out));
}

void yew_x86_csrmv(int rows, int cols, int transpose, float alpha, const int *row_ptr,
                   const int *col_idx, const float *vals, const float *x, float beta, float *y) {
  csrmv(rows, cols, transpose, alpha, row_ptr, col_idx, vals, x, beta, y);
}

void yew_x86_csrmv_f64(int rows, int cols, int transpose, double alpha, const int *row_ptr,
                       const int *col_idx, const double *vals, const double *x, double beta,
                       double *y) {
  csrmv(rows, cols, transpose, alpha, row_ptr, col_idx, vals, x, beta, y);
}

}  // extern "C"
