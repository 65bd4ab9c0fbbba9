// The blocked single-precision GEMM at one level, written once over the level header's lane
// traits and multiply-add policy (sse: 4 floats, product then sum, depth block 48, tiles up to
// 3 x 12; avx_fma: 8 floats, fused, depth block 64, tiles up to 4 x 24), and at the FMA level the
// few-rows path, whose arithmetic is the operator library's small-M template. The generated
// per-level sources include the level header (simd/level_<set>.h) first.
#include <assert.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "gemm/rowdot.h"
#include "yew/common/aligned_memory.h"
#include "yew/generated/gemm.h"

#define YNCR_SFX PELORA_AT_sse(sse) PELORA_AT_avx_fma(fma)
#define YNCR_NAME(base) YNCR_PASTE3(base, YNCR_SFX, )

namespace yew::generated {
namespace {

using L = yew::simd::level::Lanes<float>;
using Madd = yew::simd::level::Madd;
constexpr int W = static_cast<int>(L::W);
constexpr int KC = W == 8 ? 64 : 48;  // depth block
constexpr int RM = W == 8 ? 4 : 3;    // rows of the largest tile
constexpr int TC = 3 * W;             // columns of the largest tile
constexpr int BS = kSgemmBlock;
constexpr bool kFusedWriteBack = W == 8;

// rows x (CV vectors) of accumulators, loaded from and stored back to the accumulation block;
// per k one broadcast A value per row times CV vectors of the B panel row.
template <int R, int CV, int DEPTH>
inline void tileBody(int kc, const float *a, const float *b, float *acc) {
  typename L::V s[R][CV];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
    for (int v = 0; v < CV; ++v) s[r][v] = L::load(acc + r * BS + v * W);
  const int depth = DEPTH > 0 ? DEPTH : kc;
  for (int k = 0; k < depth; ++k) {
    typename L::V bv[CV];
#pragma GCC unroll 3
    for (int v = 0; v < CV; ++v) bv[v] = L::load(b + v * W);
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
      const typename L::V av = L::set1(a[r]);
#pragma GCC unroll 3
      for (int v = 0; v < CV; ++v) s[r][v] = Madd::template madd<L>(av, bv[v], s[r][v]);
    }
    a += BS;
    b += BS;
  }
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
    for (int v = 0; v < CV; ++v) L::store(acc + r * BS + v * W, s[r][v]);
}

template <int R, int CV>
void tile(int kc, const float *a, const float *b, float *acc) {
  if (kc == KC)
    tileBody<R, CV, KC>(kc, a, b, acc);
  else
    tileBody<R, CV, 0>(kc, a, b, acc);
}

// panel[k][i] = src[i x ld + k] for i < count, k < kc: W x W blocks through a register
// transpose where both counts allow, single elements at the edges.
void packTranspose(int count, int kc, int ld, const float *src, float *panel) {
  const int iv = count / W * W, kv = kc / W * W;
  for (int i = 0; i < iv; i += W) {
    const float *rows = src + static_cast<int64_t>(i) * ld;
    for (int k = 0; k < kv; k += W) {
      typename L::V r[W];
#pragma GCC unroll 8
      for (int j = 0; j < W; ++j) r[j] = L::load(rows + static_cast<int64_t>(j) * ld + k);
      L::transpose(r);
#pragma GCC unroll 8
      for (int j = 0; j < W; ++j) L::store(panel + (k + j) * BS + i, r[j]);
    }
    for (int j = 0; j < W; ++j)
      for (int k = kv; k < kc; ++k) panel[k * BS + i + j] = rows[static_cast<int64_t>(j) * ld + k];
  }
  for (int i = iv; i < count; ++i) {
    const float *row = src + static_cast<int64_t>(i) * ld;
    for (int k = 0; k < kc; ++k) panel[k * BS + i] = row[k];
  }
}

// panel[k][i] = src[k x ld + i] for i < count, k < kc.
void packCopy(int count, int kc, int ld, const float *src, float *panel) {
  for (int k = 0; k < kc; ++k)
    memcpy(panel + k * BS, src + static_cast<int64_t>(k) * ld, sizeof(float) * count);
}

#ifndef NDEBUG
// The offset contract: the last element of a rows x cols matrix at leading dimension ld.
bool offsetsFit(int rows, int cols, int ld) {
  return rows <= 0 || cols <= 0 ||
         (static_cast<int64_t>(rows) - 1) * ld + cols - 1 <= INT32_MAX;
}
#endif

}  // namespace

#define SGEMM_KERNEL(set, rows, cols)                                                          \
  PELORA_AT_##set(void YNCR_KERNEL_NAME(rows, cols, YNCR_SFX)(                                \
                      const int *kc, const float *a_panel, const float *b_panel,              \
                      float *accumulation) {                                                  \
    tile<rows, cols / W>(*kc, a_panel, b_panel, accumulation);                                \
  })
#include "yew/generated/sgemm_kernels.inc"
#undef SGEMM_KERNEL

namespace {

// The tile for mr rows and nr columns: rows by the largest tile's rule (anything below 2 is one
// row), columns rounded up to whole vectors.
SgemmKernelFn kernelFor(int mr, int nr) {
  const int rows = mr >= 2 && mr <= RM ? mr : 1;
  const int cols = nr > 2 * W ? 3 * W : nr > W ? 2 * W : W;
#define SGEMM_KERNEL(set, r, c) \
  PELORA_AT_##set(if (rows == r && cols == c) return &YNCR_KERNEL_NAME(r, c, YNCR_SFX);)
#include "yew/generated/sgemm_kernels.inc"
#undef SGEMM_KERNEL
  return nullptr;
}

void fullSchedule(const float *pa, const float *pb, float *acc) {
  if (W == 8) {
    for (int r0 = 0; r0 < BS; r0 += RM)
      for (int c0 = 0; c0 < BS; c0 += TC)
        tileBody<RM, 3, KC>(KC, pa + r0, pb + c0, acc + r0 * BS + c0);
  } else {
    // 48-row groups keep one 12-column sliver of the B panel hot across 16 row triples.
    for (int g = 0; g < BS; g += 48)
      for (int c0 = 0; c0 < BS; c0 += TC)
        for (int r0 = g; r0 < g + 48; r0 += RM)
          tileBody<RM, 3, KC>(KC, pa + r0, pb + c0, acc + r0 * BS + c0);
  }
}

void dispatch(int mr, int nr, int kc, const float *pa, const float *pb, float *acc) {
  if (nr <= 0) return;
  kernelFor(mr, nr)(&kc, pa, pb, acc);
}

// The 1 to W - 1 columns past the last whole vector are computed by a one-vector tile whose
// extra columns stay in the accumulation block (c0 + wv <= BS - W) and never reach C.
void partialSchedule(int mc, int nc, int kc, const float *pa, const float *pb, float *acc) {
  for (int r0 = 0; r0 < mc; r0 += RM) {
    const int mr = std::min(RM, mc - r0);
    for (int c0 = 0; c0 < nc; c0 += TC) {
      const int w = std::min(TC, nc - c0), wv = w / W * W;
      if (wv > 0) dispatch(mr, wv, kc, pa + r0, pb + c0, acc + r0 * BS + c0);
      if (w > wv) dispatch(mr, W, kc, pa + r0, pb + c0 + wv, acc + r0 * BS + c0 + wv);
    }
  }
}

void writeBack(int mc, int nc, const float *acc, float alpha, float beta, float *C, int ldc) {
  const bool full = mc == BS && nc == BS;
  for (int r = 0; r < mc; ++r) {
    const float *s = acc + r * BS;
    float *c = C + static_cast<int64_t>(r) * ldc;
    if (full && alpha == 1.0f && beta == 0.0f) {
      memcpy(c, s, sizeof(float) * nc);
    } else if (beta == 0.0f) {
      for (int j = 0; j < nc; ++j) c[j] = alpha * s[j];
    } else if (full && kFusedWriteBack) {
      for (int j = 0; j < nc; ++j) c[j] = std::fma(alpha, s[j], beta * c[j]);
    } else if (full) {
      for (int j = 0; j < nc; ++j) c[j] = beta * c[j] + alpha * s[j];
    } else {
      for (int j = 0; j < nc; ++j) c[j] = alpha * s[j] + beta * c[j];
    }
  }
}

// The direct path, taken when beta is 0: the running sums live in C itself between depth
// blocks, so the accumulation block's round trip per 64-deep step goes, and both panels hold
// whole register slivers, so a micro-kernel reads each operand as one contiguous stream. Every
// element is still the sum in increasing k of its products, started from zero, and alpha
// multiplies the finished sum as the write-back does (alpha 1 leaves it as it is).
constexpr int DKC = 256;  // depth block
constexpr int DNC = 288;  // columns of one packed B block: 12 (FMA) or 24 (SSE) slivers
constexpr int kDirectFloats = (W == 8 ? 0x75000 : 0x6c000) / 4;
static_assert(DKC * (DNC + RM) <= kDirectFloats, "the direct path's panels fit the workspace");

// What the last depth block does to each finished sum, in this order: alpha times it (unless
// alpha is 1), bias[row] added, then kept only when greater than +0 (NaN and -0 give +0).
struct Finish {
  bool scale;
  float alpha;
  const float *bias;  // of the sliver's first row, or none
  bool relu;
};

// A sliver of R rows, CV vectors of columns: a holds kc groups of R floats, b kc rows of CV
// vectors, c the R x CV*W sums at leading dimension ldc; fin is set on the last depth block.
template <int R, int CV>
void sliverKernel(int kc, const float *a, const float *b, float *c, int64_t ldc, bool first,
                  const Finish *fin) {
  typename L::V s[R][CV];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
    for (int v = 0; v < CV; ++v) s[r][v] = first ? L::zero() : L::load(c + r * ldc + v * W);
#pragma GCC unroll 4
  for (int k = 0; k < kc; ++k) {
    typename L::V bv[CV];
#pragma GCC unroll 3
    for (int v = 0; v < CV; ++v) bv[v] = L::load(b + v * W);
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
      const typename L::V av = L::set1(a[r]);
#pragma GCC unroll 3
      for (int v = 0; v < CV; ++v) s[r][v] = Madd::template madd<L>(av, bv[v], s[r][v]);
    }
    a += R;
    b += CV * W;
  }
  if (!fin) {
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
      for (int v = 0; v < CV; ++v) L::store(c + r * ldc + v * W, s[r][v]);
    return;
  }
  const typename L::V al = L::set1(fin->alpha), zero = L::zero();
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    const typename L::V bv = fin->bias ? L::set1(fin->bias[r]) : zero;
#pragma GCC unroll 3
    for (int v = 0; v < CV; ++v) {
      typename L::V x = s[r][v];
      if (fin->scale) x = L::mul(al, x);
      if (fin->bias) x = L::add(x, bv);
      if (fin->relu) x = L::max(x, zero);
      L::store(c + r * ldc + v * W, x);
    }
  }
}

using SliverFn = void (*)(int, const float *, const float *, float *, int64_t, bool,
                          const Finish *);

// The kernel for mr rows (1 .. RM) and cv column vectors (1 .. 3).
template <int R = RM>
SliverFn sliverFor(int mr, int cv) {
  if (mr == R)
    return cv == 3 ? &sliverKernel<R, 3> : cv == 2 ? &sliverKernel<R, 2> : &sliverKernel<R, 1>;
  if constexpr (R > 1) return sliverFor<R - 1>(mr, cv);
  return nullptr;
}

// Columns j0 .. j0 + nc - 1 of op(B), rows k0 .. k0 + kc - 1, as slivers of TC columns (the
// last one as wide as its whole vectors), each sliver kc rows of its width; lanes past nc are 0.
// A stored B is read row by row, so each source row is one contiguous run.
void packSlivers(char tb, int nc, int kc, int ldb, const float *B, float *panel) {
  if (tb == 'N') {
    const int whole = nc / TC * TC, w = nc - whole, ws = (w + W - 1) / W * W;
    float *tail = panel + static_cast<int64_t>(whole) * kc;
    for (int k = 0; k < kc; ++k) {
      const float *src = B + static_cast<int64_t>(k) * ldb;
      for (int s0 = 0; s0 < whole; s0 += TC) {
        float *dst = panel + static_cast<int64_t>(s0) * kc + k * TC;
#pragma GCC unroll 3
        for (int v = 0; v < TC; v += W) L::store(dst + v, L::load(src + s0 + v));
      }
      if (w == 0) continue;
      float *dst = tail + k * ws;
      int j = 0;
      for (; j + W <= w; j += W) L::store(dst + j, L::load(src + whole + j));
      for (; j < w; ++j) dst[j] = src[whole + j];
      for (; j < ws; ++j) dst[j] = 0.0f;
    }
    return;
  }
  for (int s0 = 0; s0 < nc; s0 += TC) {
    const int w = std::min(TC, nc - s0), ws = (w + W - 1) / W * W;
    float *dst = panel + static_cast<int64_t>(s0) * kc;
    const float *src = B + static_cast<int64_t>(s0) * ldb;
    const int kv = kc / W * W;
    int j = 0;
    for (; j + W <= w; j += W) {
      const float *rows = src + static_cast<int64_t>(j) * ldb;
      for (int k = 0; k < kv; k += W) {
        typename L::V r[W];
#pragma GCC unroll 8
        for (int t = 0; t < W; ++t) r[t] = L::load(rows + static_cast<int64_t>(t) * ldb + k);
        L::transpose(r);
#pragma GCC unroll 8
        for (int t = 0; t < W; ++t) L::store(dst + (k + t) * ws + j, r[t]);
      }
      for (int t = 0; t < W; ++t)
        for (int k = kv; k < kc; ++k) dst[k * ws + j + t] = rows[static_cast<int64_t>(t) * ldb + k];
    }
    for (; j < ws; ++j)
      for (int k = 0; k < kc; ++k)
        dst[k * ws + j] = j < w ? src[static_cast<int64_t>(j) * ldb + k] : 0.0f;
  }
}

// Rows i0 .. i0 + rows - 1 of op(A), depth k0 .. k0 + kc - 1: kc groups of `rows` floats.
void packRows(char ta, int rows, int kc, int lda, const float *A, float *sliver) {
  if (ta != 'N') {
    for (int k = 0; k < kc; ++k)
      for (int r = 0; r < rows; ++r) sliver[k * rows + r] = A[static_cast<int64_t>(k) * lda + r];
    return;
  }
  int k = 0;
#if PELORA_AT_avx_fma(1) + 0
  // Four rows, eight deep at a time: a 4 x 8 block turned into eight groups of four.
  if (rows == 4) {
    const float *a0 = A, *a1 = A + lda, *a2 = a1 + lda, *a3 = a2 + lda;
    for (; k + 8 <= kc; k += 8) {
      const __m256 r0 = _mm256_loadu_ps(a0 + k), r1 = _mm256_loadu_ps(a1 + k);
      const __m256 r2 = _mm256_loadu_ps(a2 + k), r3 = _mm256_loadu_ps(a3 + k);
      const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
      const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
      const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xee);
      const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xee);
      float *d = sliver + 4 * k;
      _mm256_storeu_ps(d, _mm256_permute2f128_ps(u0, u1, 0x20));
      _mm256_storeu_ps(d + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
      _mm256_storeu_ps(d + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
      _mm256_storeu_ps(d + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
    }
  }
#endif
  for (int r = 0; r < rows; ++r) {
    const float *src = A + static_cast<int64_t>(r) * lda;
    for (int kk = k; kk < kc; ++kk) sliver[kk * rows + r] = src[kk];
  }
}

// With `fresh` the sums start from zero, else from C; with `finish` the last depth block
// applies alpha, the row's bias and the ReLU (Finish).
void direct(char ta, char tb, int m, int n, int k, float alpha, int lda, const float *A, int ldb,
            const float *B, int ldc, float *C, void *workspace, bool fresh = true,
            bool finish = true, const float *bias = nullptr, bool relu = false) {
  float *pb = static_cast<float *>(workspace);
  float *pa = pb + DKC * DNC;
  const bool scale = !(alpha == 1.0f);
  // Depth blocks of near-equal size (a multiple of 8), so no short last block reloads C.
  const int blocks = (k + DKC - 1) / DKC;
  const int step = std::min(DKC, ((k + blocks - 1) / blocks + 7) / 8 * 8);
  // Column blocks likewise, in whole slivers.
  const int colBlocks = (n + DNC - 1) / DNC;
  const int width = std::min(DNC, ((n + colBlocks - 1) / colBlocks + TC - 1) / TC * TC);
  for (int j0 = 0; j0 < n; j0 += width) {
    const int nc = std::min(width, n - j0);
    for (int k0 = 0; k0 < k; k0 += step) {
      const int kc = std::min(step, k - k0);
      const bool first = fresh && k0 == 0, last = finish && k0 + kc == k;
      packSlivers(tb, nc, kc, ldb,
                  tb == 'N' ? B + static_cast<int64_t>(k0) * ldb + j0
                            : B + static_cast<int64_t>(j0) * ldb + k0,
                  pb);
      for (int i0 = 0; i0 < m; i0 += RM) {
        const int mr = std::min(RM, m - i0);
        packRows(ta, mr, kc, lda,
                 ta == 'N' ? A + static_cast<int64_t>(i0) * lda + k0
                           : A + static_cast<int64_t>(k0) * lda + i0,
                 pa);
        float *crow = C + static_cast<int64_t>(i0) * ldc + j0;
        const Finish done{scale, alpha, bias ? bias + i0 : nullptr, relu};
        const Finish *fin = last && (scale || bias || relu) ? &done : nullptr;
        for (int s0 = 0; s0 < nc; s0 += TC) {
          const int w = std::min(TC, nc - s0), cv = (w + W - 1) / W;
          const SliverFn fn = sliverFor(mr, cv);
          const float *b = pb + static_cast<int64_t>(s0) * kc;
          if (w == cv * W) {
            fn(kc, pa, b, crow + s0, ldc, first, fin);
            continue;
          }
          // Columns that end inside a vector: the sums pass through a tile of whole vectors.
          float tile[RM * TC] = {};
          if (!first)
            for (int r = 0; r < mr; ++r)
              memcpy(tile + r * TC, crow + static_cast<int64_t>(r) * ldc + s0, sizeof(float) * w);
          fn(kc, pa, b, tile, TC, first, fin);
          for (int r = 0; r < mr; ++r)
            memcpy(crow + static_cast<int64_t>(r) * ldc + s0, tile + r * TC, sizeof(float) * w);
        }
      }
    }
  }
}

void blocked(char ta, char tb, int m, int n, int k, float alpha, int lda, const float *A,
             int ldb, const float *B, float beta, int ldc, float *C, void *workspace) {
  if (m <= 0 || n <= 0) return;
  assert(ta == 'N' ? offsetsFit(m, k, lda) : offsetsFit(k, m, lda));
  assert(tb == 'N' ? offsetsFit(k, n, ldb) : offsetsFit(n, k, ldb));
  assert(offsetsFit(m, n, ldc));
  if (beta == 0.0f && k > 0) {
    direct(ta, tb, m, n, k, alpha, lda, A, ldb, B, ldc, C, workspace);
    return;
  }
  float *pa = static_cast<float *>(workspace);
  float *pb = pa + KC * BS;
  float *acc = pb + KC * BS;
  for (int i0 = 0; i0 < m; i0 += BS) {
    const int mc = std::min(BS, m - i0);
    for (int j0 = 0; j0 < n; j0 += BS) {
      const int nc = std::min(BS, n - j0);
      memset(acc, 0, sizeof(float) * BS * BS);
      for (int k0 = 0; k0 < k; k0 += KC) {
        const int kc = std::min(KC, k - k0);
        if (ta == 'N')
          packTranspose(mc, kc, lda, A + static_cast<int64_t>(i0) * lda + k0, pa);
        else
          packCopy(mc, kc, lda, A + static_cast<int64_t>(k0) * lda + i0, pa);
        if (tb == 'N')
          packCopy(nc, kc, ldb, B + static_cast<int64_t>(k0) * ldb + j0, pb);
        else
          packTranspose(nc, kc, ldb, B + static_cast<int64_t>(j0) * ldb + k0, pb);
        if (mc == BS && nc == BS && kc == KC)
          fullSchedule(pa, pb, acc);
        else
          partialSchedule(mc, nc, kc, pa, pb, acc);
      }
      writeBack(mc, nc, acc, alpha, beta, C + static_cast<int64_t>(i0) * ldc + j0, ldc);
    }
  }
}

void single(const char *transa, const char *transb, const int *M, const int *N, const int *K,
            const float *alpha, const int *lda, const float *A, const int *ldb, const float *B,
            const float *beta, const int *ldc, float *C, void *workspace) {
#if PELORA_AT_avx_fma(1) + 0
  if (transa[0] == 'N' && transb[0] == 'T' && *M < 8) {
    sgemm_nt_small_fma(*M, *N, *K, *alpha, *lda, A, *ldb, B, workspace, *beta, *ldc, C);
    return;
  }
#endif
  blocked(transa[0], transb[0], *M, *N, *K, *alpha, *lda, A, *ldb, B, *beta, *ldc, C,
          workspace);
}

}  // namespace

void YNCR_NAME(sgemm_)(const char *transa, const char *transb, const int *M, const int *N,
                       const int *K, const float *alpha, const int *lda, const float *A,
                       const int *ldb, const float *B, const float *beta, const int *ldc,
                       float *C, void *workspace) {
  single(transa, transb, M, N, K, alpha, lda, A, ldb, B, beta, ldc, C, workspace);
}

void YNCR_NAME(sgemm_batch_)(const char *transa, const char *transb, const int *M, const int *N,
                             const int *K, const int *batch, const float *alpha, const int *lda,
                             const float *const *A, const int *ldb, const float *const *B,
                             const float *beta, const int *ldc, float *const *C,
                             void *workspace) {
  for (int i = 0; i < *batch; ++i)
    single(transa, transb, M, N, K, alpha, lda, A[i], ldb, B[i], beta, ldc, C[i], workspace);
}

void YNCR_NAME(sgemm_conv_part_)(int m, int n, int k, int lda, const float *A, int ldb,
                                 const float *B, int ldc, float *C, void *workspace, bool first,
                                 bool last, const float *bias, bool relu) {
  if (m <= 0 || n <= 0 || k <= 0) return;
  assert(offsetsFit(m, k, lda) && offsetsFit(k, n, ldb) && offsetsFit(m, n, ldc));
  direct('N', 'N', m, n, k, 1.0f, lda, A, ldb, B, ldc, C, workspace, first, last, bias, relu);
}

void YNCR_NAME(sgemm_pack_transpose_a_)(const int *mc, const int *kc, const int *ld,
                                        const float *src, float *panel) {
  packTranspose(*mc, *kc, *ld, src, panel);
}
void YNCR_NAME(sgemm_pack_copy_a_)(const int *mc, const int *kc, const int *ld, const float *src,
                                   float *panel) {
  packCopy(*mc, *kc, *ld, src, panel);
}
void YNCR_NAME(sgemm_pack_copy_b_)(const int *nc, const int *kc, const int *ld, const float *src,
                                   float *panel) {
  packCopy(*nc, *kc, *ld, src, panel);
}
void YNCR_NAME(sgemm_pack_transpose_b_)(const int *nc, const int *kc, const int *ld,
                                        const float *src, float *panel) {
  packTranspose(*nc, *kc, *ld, src, panel);
}
void YNCR_NAME(sgemm_kernel_dispatch_)(const int *mr, const int *nr, const int *kc,
                                       const float *a_panel, const float *b_panel,
                                       float *accumulation) {
  dispatch(*mr, *nr, *kc, a_panel, b_panel, accumulation);
}

// C = alpha op(A) op(B) on dense storage, then bias scale x bias[j] added to column j (rows 4 at
// a time, a vector of columns per step; the product rounded, then added).
void YNCR_NAME(gemm_bias_fp32_)(const float *A, const float *B, const float *bias,
                                const uint8_t *transa, const uint8_t *transb,
                                const int *bias_mode, const int *M, const int *N, const int *K,
                                const float *alpha, const float *bias_scale, float *C,
                                void *workspace) {
  const int m = *M, n = *N, k = *K;
  const int lda = *transa ? m : k, ldb = *transb ? k : n, ldc = n;
  const char ta[2] = {*transa ? 'T' : 'N', 0}, tb[2] = {*transb ? 'T' : 'N', 0};
  const float zero = 0.0f;
  if (m > 0 && n > 0) memset(C, 0, sizeof(float) * static_cast<uint64_t>(m) * n);
  YNCR_NAME(sgemm_)(ta, tb, M, N, K, alpha, &lda, A, &ldb, B, &zero, &ldc, C, workspace);
  if (!bias || *bias_mode != 1) return;
  const float scale = *bias_scale;
  const typename L::V sv = L::set1(scale);
  for (int i0 = 0; i0 < m; i0 += 4) {
    const int rows = std::min(4, m - i0);
    int j = 0;
    for (; j + W <= n; j += W) {
      const typename L::V add = L::mul(sv, L::load(bias + j));
      for (int r = 0; r < rows; ++r) {
        float *c = C + static_cast<int64_t>(i0 + r) * n + j;
        L::store(c, L::add(L::load(c), add));
      }
    }
    for (; j < n; ++j)
      for (int r = 0; r < rows; ++r) {
        float *c = C + static_cast<int64_t>(i0 + r) * n + j;
        *c = *c + scale * bias[j];
      }
  }
}

#if PELORA_AT_avx_fma(1) + 0
// The few-rows path: the operator library's small-M template with this set's traits.
void sgemm_nt_small_pack_fma(int rows, int K, int lda, const float *A, int stride,
                             float *scratch) {
  yew_x86::gemm::smallMPack(rows, K, lda, A, stride, scratch);
}

#define YNCR_SMALL_ROWS(r)                                                                     \
  void sgemm_nt_small_rows##r##_fma(int N, int K, float alpha, int stride, const float *scratch, \
                                    int lda, const float *A, int ldb, const float *B,          \
                                    float beta, int ldc, float *C) {                           \
    yew_x86::gemm::smallMRows<L, Madd, r>(N, K, alpha, stride, scratch, lda, A, ldb, B, beta,  \
                                          ldc, C);                                             \
  }
YNCR_SMALL_ROWS(4)
YNCR_SMALL_ROWS(3)
YNCR_SMALL_ROWS(2)
#undef YNCR_SMALL_ROWS

void sgemm_nt_small_rows1_fma(int N, int K, float alpha, const float *B, int ldb, const float *A,
                              float beta, float *C) {
  yew_x86::gemm::smallMRows<L, Madd, 1>(N, K, alpha, 0, nullptr, 0, A, ldb, B, beta, 0, C);
}

void sgemm_nt_small_body_fma(int M, int N, int K, float alpha, int lda, const float *A,
                             int stride, float *scratch, int ldb, const float *B, float beta,
                             int ldc, float *C) {
  yew_x86::gemm::smallM<L, Madd>(M, N, K, alpha, lda, A, stride, scratch, ldb, B, beta, ldc, C);
}

void sgemm_nt_small_fma(int M, int N, int K, float alpha, int lda, const float *A, int ldb,
                        const float *B, void *, float beta, int ldc, float *C) {
  if (M <= 0 || N <= 0) return;
  const uint64_t chunks = (K > 0 ? static_cast<uint64_t>(K) / 8 : 0) + 1;
  float *scratch = static_cast<float *>(yew::common::alignedAlloc(chunks * 128, 64));
  if (!scratch) return;  // C unchanged: nothing is written through a missing buffer
  sgemm_nt_small_body_fma(M, N, K, alpha, lda, A, 32, scratch, ldb, B, beta, ldc, C);
  yew::common::alignedFree(scratch);
}
#endif

}  // namespace yew::generated

#undef YNCR_NAME
#undef YNCR_SFX
