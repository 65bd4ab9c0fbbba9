// The packed single-precision GEMM, written once over lane traits K and a multiply-add policy P:
// 672 x 672 C blocks, K blocks of 336, quadrants of 336 x 336 and 48 x 48 tiles in a workspace
// of 903168 floats. The per-level files (sgemm_<level>.cc) instantiate it from
// sgemm_kernels.inc.
#ifndef PELORA_DORN_X86_OPERATORS_GEMM_SGEMM_FRAME_H
#define PELORA_DORN_X86_OPERATORS_GEMM_SGEMM_FRAME_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "gemm/sgemm_layout.h"
#include "simd_scalar.h"

namespace yew_x86::gemm {

// R rows by CV vectors of a C tile (row stride W8) += A rows (stride kk) x the matching B
// columns: the block's accumulators and its B vectors stay in registers through the k loop.
template <class K, class P, int W8, int R, int CV>
inline void microBlock(const float *A, const float *B, float *C, int64_t kk) {
  using V = typename K::V;
  constexpr int L = static_cast<int>(K::W);
  V acc[R][CV];
#pragma GCC unroll 8
  for (int rr = 0; rr < R; ++rr)
#pragma GCC unroll 3
    for (int v = 0; v < CV; ++v) acc[rr][v] = K::load(C + rr * W8 + v * L);
  for (int64_t k = 0; k < kk; ++k) {
    V b[CV];
#pragma GCC unroll 3
    for (int v = 0; v < CV; ++v) b[v] = K::load(B + k * W8 + v * L);
#pragma GCC unroll 8
    for (int rr = 0; rr < R; ++rr) {
      const V ak = K::set1(A[rr * kk + k]);
#pragma GCC unroll 3
      for (int v = 0; v < CV; ++v) acc[rr][v] = P::template madd<K>(ak, b[v], acc[rr][v]);
    }
  }
#pragma GCC unroll 8
  for (int rr = 0; rr < R; ++rr)
#pragma GCC unroll 3
    for (int v = 0; v < CV; ++v) K::store(C + rr * W8 + v * L, acc[rr][v]);
}

// The rows (even) of one column strip of CV vectors: blocks of as many rows as keep twelve
// accumulators, then pairs.
template <class K, class P, int W8, int KFIX, int CV>
inline void microStrip(const float *A, const float *B, float *C, int64_t rows, int64_t kk_arg) {
  constexpr int RM = CV == 3 ? 4 : CV == 2 ? 6 : 8;
  const int64_t kk = KFIX ? KFIX : kk_arg;
  int64_t r = 0;
  for (; r + RM <= rows; r += RM) microBlock<K, P, W8, RM, CV>(A + r * kk, B, C + r * W8, kk);
  for (; r < rows; r += 2) microBlock<K, P, W8, 2, CV>(A + r * kk, B, C + r * W8, kk);
}

// C tile += A tile x B tile over `rows` rows (even for 8-lane traits), width W8, kk K values
// (KFIX when it is not 0). Each C element's sum runs over k in increasing order from the value
// already in the tile; how the tile is split into register blocks does not change any element's
// sequence. 8-lane traits go in strips of 24 or 16 columns (8 at width 8), 4-lane traits one
// row at a time.
template <class K, class P, int W8, int KFIX>
void microKernel(const float *A, const float *B, float *C, int64_t rows, int64_t kk_arg) {
  using V = typename K::V;
  static_assert(W8 % K::W == 0, "tile width is whole vectors");
  if constexpr (K::W == 8) {
    // Strips of three vectors, then two, then one; a lone one-vector strip beside strips of
    // three (width 32) becomes two strips of two, which need fewer broadcasts per multiply-add.
    constexpr int NV = W8 / 8;
    constexpr int TWOS = NV % 3 == 2 ? 1 : NV % 3 == 1 && NV > 1 ? 2 : 0;
    constexpr int THREES = (NV - 2 * TWOS) / 3, ONES = NV - 3 * THREES - 2 * TWOS;
    for (int s = 0; s < THREES; ++s)
      microStrip<K, P, W8, KFIX, 3>(A, B + 24 * s, C + 24 * s, rows, kk_arg);
    for (int s = 0; s < TWOS; ++s)
      microStrip<K, P, W8, KFIX, 2>(A, B + 24 * THREES + 16 * s, C + 24 * THREES + 16 * s, rows,
                                    kk_arg);
    if constexpr (ONES > 0) microStrip<K, P, W8, KFIX, 1>(A, B, C, rows, kk_arg);
    static_assert(ONES == 0 || NV == 1, "a one-vector strip only at width 8");
  } else {
    constexpr int NV = W8 / static_cast<int>(K::W);
    const int64_t kk = KFIX ? KFIX : kk_arg;
    for (int64_t r = 0; r < rows; ++r) {
      V acc[NV];
#pragma GCC unroll 12
      for (int v = 0; v < NV; ++v) acc[v] = K::load(C + r * W8 + v * K::W);
      const float *a = A + r * kk;
      for (int64_t k = 0; k < kk; ++k) {
        const V ak = K::set1(a[k]);
#pragma GCC unroll 12
        for (int v = 0; v < NV; ++v)
          acc[v] = P::template madd<K>(ak, K::load(B + k * W8 + v * K::W), acc[v]);
      }
#pragma GCC unroll 12
      for (int v = 0; v < NV; ++v) K::store(C + r * W8 + v * K::W, acc[v]);
    }
  }
}

using MicroKernelFn = void (*)(const float *A, const float *B, float *C, int64_t rows,
                               int64_t kk);

// The micro-kernels of one level, indexed by width (8..48 step 8); [6] is the 48 x 48 one.
struct MicroKernelSet {
  MicroKernelFn by_width[6];
  MicroKernelFn k48x48;
  MicroKernelFn pick(int64_t w8, int64_t kk) const {
    return (w8 == 48 && kk == 48) ? k48x48 : by_width[w8 / 8 - 1];
  }
};

// Source rows this far ahead are fetched while one is copied: the packers walk rows a page or
// more apart, which the hardware stream prefetch does not follow in time.
constexpr int64_t kPackAhead = 4;

// Requests the cache lines of n floats from src (a hint: it reads nothing).
inline void prefetchRun(const float *src, int64_t n) {
  for (int64_t i = 0; i < n; i += 16) __builtin_prefetch(src + i, 0, 3);
  __builtin_prefetch(src + n - 1, 0, 3);
}

// Packs one half-panel of op(A) (rows x kc) into A tiles; TRANS: A is stored K x M. A stored
// plainly is read one source row at a time across all its K tiles.
template <class K, bool TRANS>
void packA(const float *A, int64_t lda, float *dst, int64_t rows, int64_t kc) {
  const int64_t kts = ceilDiv(kc, kTile);
  for (int64_t mt = 0; mt * kTile < rows; ++mt) {
    const int64_t r0 = mt * kTile, rt = rows - r0 < kTile ? rows - r0 : kTile;
    float *row_tiles = dst + mt * kts * kTileSlot;
    for (int64_t m = 0; m < rt + rt % 2; ++m) {
      if (!TRANS && r0 + m + kPackAhead < rows) prefetchRun(A + (r0 + m + kPackAhead) * lda, kc);
      for (int64_t kt = 0; kt < kts; ++kt) {
        const int64_t k0 = kt * kTile, kk = kc - k0 < kTile ? kc - k0 : kTile;
        float *t = row_tiles + kt * kTileSlot + m * kk;
        if (m == rt) {
          zeroFill<K>(t, kk);  // the zero row of an odd tile
        } else if (!TRANS) {
          copyRun<K>(A + (r0 + m) * lda + k0, t, kk);
        } else {
          for (int64_t k = 0; k < kk; ++k) t[k] = A[(k0 + k) * lda + r0 + m];
        }
      }
    }
  }
}

// Packs one half-panel of op(B) (kc x cols) into B tiles; TRANS: B is stored N x K. B stored
// plainly is read one source row at a time across all its column tiles.
template <class K, bool TRANS>
void packB(const float *B, int64_t ldb, float *dst, int64_t kc, int64_t cols) {
  const int64_t kts = ceilDiv(kc, kTile);
  for (int64_t kt = 0; kt < kts; ++kt) {
    const int64_t k0 = kt * kTile, kk = kc - k0 < kTile ? kc - k0 : kTile;
    if (!TRANS) {
      for (int64_t k = 0; k < kk; ++k) {
        const float *src = B + (k0 + k) * ldb;
        if (k0 + k + kPackAhead < kc) prefetchRun(src + kPackAhead * ldb, cols);
        for (int64_t nt = 0; nt * kTile < cols; ++nt) {
          const int64_t c0 = nt * kTile, ct = cols - c0 < kTile ? cols - c0 : kTile;
          const int64_t w8 = roundUp(ct, 8);
          float *t = dst + (nt * kts + kt) * kTileSlot + k * w8;
          copyRun<K>(src + c0, t, ct);
          for (int64_t n = ct; n < w8; ++n) t[n] = 0.0f;
        }
      }
    } else {
      for (int64_t nt = 0; nt * kTile < cols; ++nt) {
        const int64_t c0 = nt * kTile, ct = cols - c0 < kTile ? cols - c0 : kTile;
        const int64_t w8 = roundUp(ct, 8);
        float *t = dst + (nt * kts + kt) * kTileSlot;
        for (int64_t k = 0; k < kk; ++k)
          for (int64_t n = ct; n < w8; ++n) t[k * w8 + n] = 0.0f;
        for (int64_t n = 0; n < ct; ++n) {
          const float *src = B + (c0 + n) * ldb + k0;
          for (int64_t k = 0; k < kk; ++k) t[k * w8 + n] = src[k];
        }
      }
    }
  }
}

// One quadrant (rows, cols, kc at most 336) of packed A times packed B into its C tiles.
inline void quadrant(const MicroKernelSet &mk, int64_t rows, int64_t cols, int64_t kc,
                     const float *Ap, const float *Bp, float *Cq) {
  const int64_t kts = ceilDiv(kc, kTile), nts = ceilDiv(cols, kTile);
  for (int64_t mt = 0; mt * kTile < rows; ++mt) {
    const int64_t rt = rows - mt * kTile < kTile ? rows - mt * kTile : kTile;
    const int64_t rp = roundUp(rt, 2);
    for (int64_t nt = 0; nt < nts; ++nt) {
      const int64_t ct = cols - nt * kTile < kTile ? cols - nt * kTile : kTile;
      const int64_t w8 = roundUp(ct, 8);
      float *c = Cq + (mt * nts + nt) * kTileSlot;
      for (int64_t kt = 0; kt < kts; ++kt) {
        const int64_t kk = kc - kt * kTile < kTile ? kc - kt * kTile : kTile;
        mk.pick(w8, kk)(Ap + (mt * kts + kt) * kTileSlot, Bp + (nt * kts + kt) * kTileSlot, c,
                        rp, kk);
      }
    }
  }
}

// Clears the C tiles a block of rows x cols uses.
inline void zeroBlock(float *buf, int64_t rows, int64_t cols) {
  for (const Quadrant &q : quadrantsOf(rows, cols)) {
    float *cq = buf + q.slot * kHalfPanel;
    const int64_t nts = ceilDiv(q.cols, kTile);
    for (int64_t mt = 0; mt * kTile < q.rows; ++mt) {
      const int64_t rt = q.rows - mt * kTile < kTile ? q.rows - mt * kTile : kTile;
      for (int64_t nt = 0; nt < nts; ++nt) {
        const int64_t ct = q.cols - nt * kTile < kTile ? q.cols - nt * kTile : kTile;
        memset(cq + (mt * nts + nt) * kTileSlot, 0,
               static_cast<size_t>(roundUp(rt, 2) * roundUp(ct, 8)) * sizeof(float));
      }
    }
  }
}

// Coefficient classes of the store: |x - 1| and |x| formed in single precision, against 1e-30.
inline bool countsAsOne(float x) { return fabs(static_cast<double>(x - 1.0f)) < 1e-30; }
inline bool countsAsZero(float x) { return fabs(static_cast<double>(x)) < 1e-30; }

// Writes the block's real elements into C with alpha and beta (C not read when beta counts as
// 0); every product and sum rounded separately.
template <class K>
void storeBlock(const float *buf, int64_t rows, int64_t cols, float alpha, float beta, float *C,
                int64_t ldc) {
  const bool a1 = countsAsOne(alpha), b0 = countsAsZero(beta), b1 = !b0 && countsAsOne(beta);
  for (const Quadrant &q : quadrantsOf(rows, cols)) {
    const float *cq = buf + q.slot * kHalfPanel;
    const int64_t nts = ceilDiv(q.cols, kTile);
    for (int64_t mt = 0; mt * kTile < q.rows; ++mt) {
      const int64_t rt = q.rows - mt * kTile < kTile ? q.rows - mt * kTile : kTile;
      for (int64_t nt = 0; nt < nts; ++nt) {
        const int64_t ct = q.cols - nt * kTile < kTile ? q.cols - nt * kTile : kTile;
        const int64_t w8 = roundUp(ct, 8);
        const float *tile = cq + (mt * nts + nt) * kTileSlot;
        for (int64_t m = 0; m < rt; ++m) {
          const float *v = tile + m * w8;
          float *c = C + (q.row0 + mt * kTile + m) * ldc + q.col0 + nt * kTile;
          forEachLane<K>(static_cast<size_t>(ct), [&](auto k, size_t j) {
            using L = decltype(k);
            const auto x = L::load(v + j);
            const auto av = a1 ? x : L::mul(L::set1(alpha), x);
            if (b0) {
              L::store(c + j, av);
            } else {
              const auto old = L::load(c + j);
              L::store(c + j, L::add(av, b1 ? old : L::mul(L::set1(beta), old)));
            }
          });
        }
      }
    }
  }
}

// The whole kernel for one mode: block loop, packing, block product, store.
template <class K, bool TA, bool TB>
void sgemm(const MicroKernelSet &mk, int64_t M, int64_t N, int64_t Kd, float alpha,
           const float *A, int64_t lda, const float *B, int64_t ldb, float *ws, float beta,
           float *C, int64_t ldc) {
  if (M <= 0 || N <= 0) return;
  float *A0 = ws + kA0, *B0 = ws + kB0, *buf = ws + kCBlock;
  for (int64_t i = 0; i < M; i += kBlock) {
    const int64_t mb = M - i < kBlock ? M - i : kBlock;
    for (int64_t j = 0; j < N; j += kBlock) {
      const int64_t nb = N - j < kBlock ? N - j : kBlock;
      zeroBlock(buf, mb, nb);
      for (int64_t k = 0; k < Kd; k += kHalf) {
        const int64_t kc = Kd - k < kHalf ? Kd - k : kHalf;
        for (int64_t h = 0; h * kHalf < mb; ++h) {
          const int64_t r0 = i + h * kHalf, rows = mb - h * kHalf < kHalf ? mb - h * kHalf : kHalf;
          packA<K, TA>(TA ? A + k * lda + r0 : A + r0 * lda + k, lda, A0 + h * kHalfPanel, rows, kc);
        }
        for (int64_t h = 0; h * kHalf < nb; ++h) {
          const int64_t c0 = j + h * kHalf, cols = nb - h * kHalf < kHalf ? nb - h * kHalf : kHalf;
          packB<K, TB>(TB ? B + c0 * ldb + k : B + k * ldb + c0, ldb, B0 + h * kHalfPanel, kc, cols);
        }
        for (const Quadrant &q : quadrantsOf(mb, nb))
          quadrant(mk, q.rows, q.cols, kc, A0 + q.a_half * kHalfPanel, B0 + q.b_half * kHalfPanel,
                   buf + q.slot * kHalfPanel);
      }
      storeBlock<K>(buf, mb, nb, alpha, beta, C + i * ldc + j, ldc);
    }
  }
}

}  // namespace yew_x86::gemm

#endif
