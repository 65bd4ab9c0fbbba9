// The packed single-precision GEMM, written once over lane traits K and a multiply-add policy P:
// 672 x 672 C blocks, K blocks of 336, quadrants of 336 x 336 and 48 x 48 tiles in a workspace
// of 903168 floats. The per-level files (sgemm_<level>.cc) instantiate it from
// sgemm_kernels.inc.
#ifndef PELORA_DORN_X86_OPERATORS_GEMM_SGEMM_FRAME_H
#define PELORA_DORN_X86_OPERATORS_GEMM_SGEMM_FRAME_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "gemm/sgemm_layout.h"
#include "simd/lanes_scalar.h"

namespace yew_x86::gemm {

// Coefficient classes of the store: |x - 1| and |x| formed in single precision, against 1e-30.
inline bool countsAsOne(float x) { return fabs(static_cast<double>(x - 1.0f)) < 1e-30; }
inline bool countsAsZero(float x) { return fabs(static_cast<double>(x)) < 1e-30; }

struct StoreCoefficients {
  float alpha, beta;
  bool a1, b0, b1;
  StoreCoefficients(float a, float b)
      : alpha(a), beta(b), a1(countsAsOne(a)), b0(countsAsZero(b)), b1(!b0 && countsAsOne(b)) {}
};

// One vector (or element) of C from its complete sum x, with alpha and beta as above.
template <class L>
__attribute__((always_inline)) inline void storeSum(typename L::V x, float *c,
                                                    const StoreCoefficients &co) {
  const auto av = co.a1 ? x : L::mul(L::set1(co.alpha), x);
  if (co.b0) {
    L::store(c, av);
  } else {
    const auto old = L::load(c);
    L::store(c, L::add(av, co.b1 ? old : L::mul(L::set1(co.beta), old)));
  }
}

// Where finished sums go: C at the first element of the quadrant, tile or register block.
struct QuadrantOut {
  StoreCoefficients co;
  float *C;
  int64_t ldc;
};

// kk k steps of an R-row by CV-vector register block: acc += A rows (stride lda) x B rows
// (stride W8), each element's terms in increasing k. KK, when not 0, fixes kk.
template <class K, class P, int W8, int R, int CV, int KK>
__attribute__((always_inline)) inline void blockSteps(typename K::V (&acc)[R][CV],
                                                      const float *A, int64_t lda,
                                                      const float *B, int64_t kk_arg) {
  using V = typename K::V;
  constexpr int L = static_cast<int>(K::W);
  const int64_t kk = KK ? KK : kk_arg;
#pragma GCC unroll 4
  for (int64_t k = 0; k < kk; ++k) {
    V b[CV];
#pragma GCC unroll 12
    for (int v = 0; v < CV; ++v) b[v] = K::load(B + k * W8 + v * L);
#pragma GCC unroll 8
    for (int rr = 0; rr < R; ++rr) {
      const V ak = K::set1(A[rr * lda + k]);
#pragma GCC unroll 12
      for (int v = 0; v < CV; ++v) acc[rr][v] = P::template madd<K>(ak, b[v], acc[rr][v]);
    }
  }
}

template <class K, int W8, int R, int CV>
__attribute__((always_inline)) inline void blockLoad(typename K::V (&acc)[R][CV],
                                                     const float *C, bool zero) {
  constexpr int L = static_cast<int>(K::W);
#pragma GCC unroll 8
  for (int rr = 0; rr < R; ++rr)
#pragma GCC unroll 12
    for (int v = 0; v < CV; ++v) acc[rr][v] = zero ? K::set1(0.0f) : K::load(C + rr * W8 + v * L);
}

template <class K, int W8, int R, int CV>
__attribute__((always_inline)) inline void blockStore(typename K::V (&acc)[R][CV], float *C) {
  constexpr int L = static_cast<int>(K::W);
#pragma GCC unroll 8
  for (int rr = 0; rr < R; ++rr)
#pragma GCC unroll 12
    for (int v = 0; v < CV; ++v) K::store(C + rr * W8 + v * L, acc[rr][v]);
}

// R rows by CV vectors of a C tile (row stride W8) += A rows (stride kk) x the matching B
// columns: the block's accumulators and its B vectors stay in registers through the k loop.
template <class K, class P, int W8, int KFIX, int R, int CV>
inline void microBlock(const float *A, const float *B, float *C, int64_t kk) {
  typename K::V acc[R][CV];
  blockLoad<K, W8>(acc, C, false);
  blockSteps<K, P, W8, R, CV, KFIX>(acc, A, kk, B, kk);
  blockStore<K, W8>(acc, C);
}

// The same block over every K tile of a quadrant (kc values): A row r of K tile kt at
// A + kt * kTileSlot + r * kk(kt), B row k of it at B + kt * kTileSlot + k * W8. The
// accumulators stay in registers across the K tiles and start from 0 when `zero`, so every
// element gets the terms the per-tile kernels would add, in the same order.
// With `out` (C at the tile's first element; the block starts at row `row`, column `col`) the
// complete sums go from the registers into C through the store's rules, and the tile is not
// written. IN_PLACE: A is not packed tiles but the rows of op(A) themselves, a_ld apart, at the
// quadrant's first K value: the same values in the same order.
template <class K, class P, int W8, int R, int CV, bool IN_PLACE>
inline void quadrantBlock(const float *A, int64_t row, int col, const float *B, float *C,
                          int64_t kc, bool zero, const float *next_c, const QuadrantOut *out,
                          int64_t a_ld) {
  constexpr int L = static_cast<int>(K::W);
  typename K::V acc[R][CV];
  float *const dst = out ? out->C + row * out->ldc + col : nullptr;
  blockLoad<K, W8>(acc, C, zero);
  // The next block's C rows are requested now, so its loads find them in L1: read from L2 or
  // beyond they would stall the start of every block.
  if (!zero && next_c) {
#pragma GCC unroll 8
    for (int rr = 0; rr < R; ++rr) {
      __builtin_prefetch(next_c + rr * W8, 1, 3);
      if (CV * L > 16) __builtin_prefetch(next_c + rr * W8 + CV * L - 1, 1, 3);
    }
  }
  if (out) {
#pragma GCC unroll 8
    for (int rr = 0; rr < R; ++rr) {
      __builtin_prefetch(dst + rr * out->ldc, 1, 3);
      __builtin_prefetch(dst + rr * out->ldc + CV * L - 1, 1, 3);
    }
  }
  int64_t k0 = 0;
  if constexpr (IN_PLACE) {
    const float *ar = A + row * a_ld;
    for (; k0 + kTile <= kc; k0 += kTile, B += kTileSlot)
      blockSteps<K, P, W8, R, CV, kTile>(acc, ar + k0, a_ld, B, kTile);
    if (k0 < kc) blockSteps<K, P, W8, R, CV, 0>(acc, ar + k0, a_ld, B, kc - k0);
  } else {
    for (; k0 + kTile <= kc; k0 += kTile, A += kTileSlot, B += kTileSlot)
      blockSteps<K, P, W8, R, CV, kTile>(acc, A + row * kTile, kTile, B, kTile);
    if (k0 < kc) blockSteps<K, P, W8, R, CV, 0>(acc, A + row * (kc - k0), kc - k0, B, kc - k0);
  }
  if (!out) {
    blockStore<K, W8>(acc, C);
    return;
  }
#pragma GCC unroll 8
  for (int rr = 0; rr < R; ++rr)
#pragma GCC unroll 12
    for (int v = 0; v < CV; ++v) storeSum<K>(acc[rr][v], dst + rr * out->ldc + v * L, out->co);
}

// Splits a tile of width W8 into register-block strips and calls
// strip(integral_constant<CV>, first column) for each. 8-lane traits: strips of three vectors,
// then two, then one; a lone one-vector strip beside strips of three (width 32) becomes two
// strips of two, which need fewer broadcasts per multiply-add. PAIRS: strips of two vectors
// (and one of three for an odd count). 4-lane traits: the whole width, one row at a time.
template <class K, int W8, bool PAIRS, class Strip>
inline void forEachStrip(Strip strip) {
  static_assert(W8 % K::W == 0, "tile width is whole vectors");
  constexpr int NV = W8 / static_cast<int>(K::W);
  if constexpr (K::W == 8) {
    constexpr int TWOS = PAIRS ? (NV % 2 == 0 ? NV / 2 : NV >= 3 ? (NV - 3) / 2 : 0)
                         : NV % 3 == 2         ? 1
                         : NV % 3 == 1 && NV > 1 ? 2
                                                 : 0;
    constexpr int THREES = (NV - 2 * TWOS) / 3, ONES = NV - 3 * THREES - 2 * TWOS;
    static_assert(ONES == 0 || NV == 1, "a one-vector strip only at width 8");
    for (int s = 0; s < THREES; ++s) strip(std::integral_constant<int, 3>{}, 24 * s);
    for (int s = 0; s < TWOS; ++s) strip(std::integral_constant<int, 2>{}, 24 * THREES + 16 * s);
    if constexpr (ONES > 0) strip(std::integral_constant<int, 1>{}, 0);
  } else {
    strip(std::integral_constant<int, NV>{}, 0);
  }
}

// Rows per register block for a strip of CV vectors: as many as keep twelve accumulators (8-lane
// traits; the rest of a tile goes in pairs), or one (4-lane traits).
template <class K, int CV>
constexpr int blockRows() {
  return K::W != 8 ? 1 : CV == 3 ? 4 : CV == 2 ? 6 : 8;
}
template <class K>
constexpr int tailRows() {
  return K::W == 8 ? 2 : 1;
}

// C tile += A tile x B tile over `rows` rows (even for 8-lane traits), width W8, kk K values
// (KFIX when it is not 0). Each C element's sum runs over k in increasing order from the value
// already in the tile; how the tile is split into register blocks does not change any element's
// sequence.
template <class K, class P, int W8, int KFIX>
void microKernel(const float *A, const float *B, float *C, int64_t rows, int64_t kk_arg) {
  const int64_t kk = KFIX ? KFIX : kk_arg;
  forEachStrip<K, W8, false>([&](auto cv, int col) {
    constexpr int CV = decltype(cv)::value, RM = blockRows<K, CV>(), RT = tailRows<K>();
    int64_t r = 0;
    for (; r + RM <= rows; r += RM)
      microBlock<K, P, W8, KFIX, RM, CV>(A + r * kk, B + col, C + r * W8 + col, kk);
    for (; r < rows; r += RT)
      microBlock<K, P, W8, KFIX, RT, CV>(A + r * kk, B + col, C + r * W8 + col, kk);
  });
}

// Across all K tiles a strip of B is kc rows of its vectors; strips of two vectors (one cache
// line per row) keep it in L1 beside the A rows, strips of three do not.
constexpr bool kQuadrantPairs = true;

// One C tile of width W8 and `rows` rows over all kc values of a quadrant: A tiles from A (slot
// after slot), B tiles from B; the C tile is read once (not at all when `zero`) and written once
// (with `out`, C at the tile's first element, C's elements are written instead).
template <class K, class P, int W8, bool IN_PLACE = false>
void quadrantTile(const float *A, const float *B, float *C, int64_t rows, int64_t kc,
                  bool zero, const QuadrantOut *out, int64_t a_ld = 0) {
  forEachStrip<K, W8, kQuadrantPairs>([&](auto cv, int col) {
    constexpr int CV = decltype(cv)::value, RM = blockRows<K, CV>(), RT = tailRows<K>();
    constexpr int L = static_cast<int>(K::W);
    // The block after the one at row r: further down this strip, else the top of the next.
    auto after = [&](int64_t r) -> const float * {
      return r < rows ? C + r * W8 + col : col + CV * L < W8 ? C + col + CV * L : nullptr;
    };
    int64_t r = 0;
    for (; r + RM <= rows; r += RM)
      quadrantBlock<K, P, W8, RM, CV, IN_PLACE>(A, r, col, B + col, C + r * W8 + col, kc, zero,
                                                after(r + RM), out, a_ld);
    for (; r < rows; r += RT)
      quadrantBlock<K, P, W8, RT, CV, IN_PLACE>(A, r, col, B + col, C + r * W8 + col, kc, zero,
                                                after(r + RT), out, a_ld);
  });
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

// Plainly stored sources are copied this many rows side by side: rows lie a page or more
// apart, and several sequential streams keep more cache lines in flight than one row at a time
// (measured faster than one row with software prefetch ahead).
constexpr int64_t kPackRows = 4;

// dst[j * ld_dst + i] = src[i * ld_src + j] for i < rows, j < cols: blocks of W x W (the lane
// count) through registers, the edges element by element.
template <class K>
void transposeCopy(const float *src, int64_t ld_src, float *dst, int64_t ld_dst, int64_t rows,
                   int64_t cols) {
  constexpr int W = static_cast<int>(K::W);
  int64_t i = 0;
  for (; i + W <= rows; i += W) {
    int64_t j = 0;
    for (; j + W <= cols; j += W) {
      typename K::V r[W];
#pragma GCC unroll 8
      for (int q = 0; q < W; ++q) r[q] = K::load(src + (i + q) * ld_src + j);
      K::transpose(r);
#pragma GCC unroll 8
      for (int q = 0; q < W; ++q) K::store(dst + (j + q) * ld_dst + i, r[q]);
    }
    for (; j < cols; ++j)
      for (int q = 0; q < W; ++q) dst[j * ld_dst + i + q] = src[(i + q) * ld_src + j];
  }
  for (; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) dst[j * ld_dst + i] = src[i * ld_src + j];
}

// Packs one half-panel of op(A) (rows x kc) into A tiles; TRANS: A is stored K x M.
template <class K, bool TRANS>
void packA(const float *A, int64_t lda, float *dst, int64_t rows, int64_t kc) {
  const int64_t kts = ceilDiv(kc, kTile);
  for (int64_t mt = 0; mt * kTile < rows; ++mt) {
    const int64_t r0 = mt * kTile, rt = rows - r0 < kTile ? rows - r0 : kTile;
    float *row_tiles = dst + mt * kts * kTileSlot;
    if (!TRANS) {
      for (int64_t m = 0; m < rt; m += kPackRows) {
        const int64_t g = rt - m < kPackRows ? rt - m : kPackRows;
        for (int64_t kt = 0; kt < kts; ++kt) {
          const int64_t k0 = kt * kTile, kk = kc - k0 < kTile ? kc - k0 : kTile;
          float *t = row_tiles + kt * kTileSlot + m * kk;
          for (int64_t q = 0; q < g; ++q) copyRun<K>(A + (r0 + m + q) * lda + k0, t + q * kk, kk);
        }
      }
    } else {
      for (int64_t kt = 0; kt < kts; ++kt) {
        const int64_t k0 = kt * kTile, kk = kc - k0 < kTile ? kc - k0 : kTile;
        transposeCopy<K>(A + k0 * lda + r0, lda, row_tiles + kt * kTileSlot, kk, kk, rt);
      }
    }
    if (rt % 2)  // the zero row of an odd tile
      for (int64_t kt = 0; kt < kts; ++kt) {
        const int64_t kk = kc - kt * kTile < kTile ? kc - kt * kTile : kTile;
        zeroFill<K>(row_tiles + kt * kTileSlot + rt * kk, kk);
      }
  }
}

// Packs one half-panel of op(B) (kc x cols) into B tiles; TRANS: B is stored N x K.
template <class K, bool TRANS>
void packB(const float *B, int64_t ldb, float *dst, int64_t kc, int64_t cols) {
  const int64_t kts = ceilDiv(kc, kTile);
  for (int64_t kt = 0; kt < kts; ++kt) {
    const int64_t k0 = kt * kTile, kk = kc - k0 < kTile ? kc - k0 : kTile;
    if (!TRANS) {
      for (int64_t k = 0; k < kk; k += kPackRows) {
        const int64_t g = kk - k < kPackRows ? kk - k : kPackRows;
        for (int64_t nt = 0; nt * kTile < cols; ++nt) {
          const int64_t c0 = nt * kTile, ct = cols - c0 < kTile ? cols - c0 : kTile;
          const int64_t w8 = roundUp(ct, 8);
          for (int64_t q = 0; q < g; ++q) {
            float *t = dst + (nt * kts + kt) * kTileSlot + (k + q) * w8;
            copyRun<K>(B + (k0 + k + q) * ldb + c0, t, ct);
            for (int64_t n = ct; n < w8; ++n) t[n] = 0.0f;
          }
        }
      }
    } else {
      for (int64_t nt = 0; nt * kTile < cols; ++nt) {
        const int64_t c0 = nt * kTile, ct = cols - c0 < kTile ? cols - c0 : kTile;
        const int64_t w8 = roundUp(ct, 8);
        float *t = dst + (nt * kts + kt) * kTileSlot;
        transposeCopy<K>(B + c0 * ldb + k0, ldb, t, w8, ct, kk);
        for (int64_t k = 0; k < kk; ++k)
          for (int64_t n = ct; n < w8; ++n) t[k * w8 + n] = 0.0f;
      }
    }
  }
}

// Writes the rt x ct real elements of a C tile (row stride ct rounded up to 8) into C with
// alpha and beta (C not read when beta counts as 0); every product and sum rounded separately.
template <class K>
void storeTile(const float *tile, int64_t rt, int64_t ct, const StoreCoefficients &co, float *C,
               int64_t ldc) {
  const int64_t w8 = roundUp(ct, 8);
  for (int64_t m = 0; m < rt; ++m) {
    const float *v = tile + m * w8;
    float *c = C + m * ldc;
    forEachLane<K>(static_cast<size_t>(ct), [&](auto k, size_t j) {
      using L = decltype(k);
      storeSum<L>(L::load(v + j), c + j, co);
    });
  }
}

// One quadrant (rows, cols, kc at most 336) of packed A times packed B into its C tiles, one
// micro-kernel call per K tile.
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

// Cache lines (16 floats each) at the start of each A row requested ahead when A is read in
// place; 2, 4 or 6 lines, or whole rows, measured no better.
constexpr int64_t kHeadLines = 3;

// The same quadrant product with each register block kept in registers across all K tiles (see
// quadrantTile); `zero`: the C tiles' contents are ignored and the sums start from 0. With
// `out` (the last K block) each tile is written into C as soon as its sums are complete, while it
// is still in L1. IN_PLACE: Ap is the quadrant's first row of A itself, rows a_ld apart (see
// quadrantBlock).
template <class K, class P, bool IN_PLACE = false>
void quadrantFused(int64_t rows, int64_t cols, int64_t kc, const float *Ap, const float *Bp,
                   float *Cq, bool zero, const QuadrantOut *out = nullptr, int64_t a_ld = 0) {
  const int64_t kts = ceilDiv(kc, kTile), nts = ceilDiv(cols, kTile);
  for (int64_t mt = 0; mt * kTile < rows; ++mt) {
    const int64_t rt = rows - mt * kTile < kTile ? rows - mt * kTile : kTile;
    const int64_t rp = roundUp(rt, 2);
    const float *a = IN_PLACE ? Ap + mt * kTile * a_ld : Ap + mt * kts * kTileSlot;
    for (int64_t nt = 0; nt < nts; ++nt) {
      const int64_t ct = cols - nt * kTile < kTile ? cols - nt * kTile : kTile;
      const float *b = Bp + nt * kts * kTileSlot;
      float *c = Cq + (mt * nts + nt) * kTileSlot;
      // A tile without a padding row or padding columns goes straight from the registers into
      // C; any other through the tile and the per-tile store.
      const QuadrantOut tile_out{out ? out->co : StoreCoefficients(1, 0),
                                 out ? out->C + mt * kTile * out->ldc + nt * kTile : nullptr,
                                 out ? out->ldc : 0};
      const QuadrantOut *direct = out && rt == rp && ct % 8 == 0 ? &tile_out : nullptr;
      // A read in place: each row of the next tile row starts a stream the hardware prefetchers
      // take a few lines to pick up, and from L3 or memory (more so on a busy machine) those
      // first lines stall its blocks. They are requested into L2 one tile ahead.
      if (IN_PLACE && nt == nts - 1 && (mt + 1) * kTile < rows) {
        const float *next = Ap + (mt + 1) * kTile * a_ld;
        const int64_t nr = rows - (mt + 1) * kTile < kTile ? rows - (mt + 1) * kTile : kTile;
        const int64_t lines = kc < kHeadLines * 16 ? ceilDiv(kc, 16) : kHeadLines;
        for (int64_t r = 0; r < nr; ++r)
          for (int64_t l = 0; l < lines; ++l) __builtin_prefetch(next + r * a_ld + l * 16, 0, 2);
      }
      switch (roundUp(ct, 8)) {
        case 8: quadrantTile<K, P, 8, IN_PLACE>(a, b, c, rp, kc, zero, direct, a_ld); break;
        case 16: quadrantTile<K, P, 16, IN_PLACE>(a, b, c, rp, kc, zero, direct, a_ld); break;
        case 24: quadrantTile<K, P, 24, IN_PLACE>(a, b, c, rp, kc, zero, direct, a_ld); break;
        case 32: quadrantTile<K, P, 32, IN_PLACE>(a, b, c, rp, kc, zero, direct, a_ld); break;
        case 40: quadrantTile<K, P, 40, IN_PLACE>(a, b, c, rp, kc, zero, direct, a_ld); break;
        default: quadrantTile<K, P, 48, IN_PLACE>(a, b, c, rp, kc, zero, direct, a_ld); break;
      }
      if (out && !direct) storeTile<K>(c, rt, ct, out->co, tile_out.C, out->ldc);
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

// Writes the block's real elements into C with alpha and beta (see storeTile).
template <class K>
void storeBlock(const float *buf, int64_t rows, int64_t cols, float alpha, float beta, float *C,
                int64_t ldc) {
  const StoreCoefficients co(alpha, beta);
  for (const Quadrant &q : quadrantsOf(rows, cols)) {
    const float *cq = buf + q.slot * kHalfPanel;
    const int64_t nts = ceilDiv(q.cols, kTile);
    for (int64_t mt = 0; mt * kTile < q.rows; ++mt) {
      const int64_t rt = q.rows - mt * kTile < kTile ? q.rows - mt * kTile : kTile;
      for (int64_t nt = 0; nt < nts; ++nt) {
        const int64_t ct = q.cols - nt * kTile < kTile ? q.cols - nt * kTile : kTile;
        storeTile<K>(cq + (mt * nts + nt) * kTileSlot, rt, ct, co,
                     C + (q.row0 + mt * kTile) * ldc + q.col0 + nt * kTile, ldc);
      }
    }
  }
}

// The whole kernel for one mode: block loop, packing, block product, store.
template <class K, class P, bool TA, bool TB>
void sgemm(int64_t M, int64_t N, int64_t Kd, float alpha, const float *A, int64_t lda,
           const float *B, int64_t ldb, float *ws, float beta, float *C, int64_t ldc) {
  if (M <= 0 || N <= 0) return;
  float *A0 = ws + kA0, *B0 = ws + kB0, *buf = ws + kCBlock;
  const StoreCoefficients co(alpha, beta);
  // K is cut into as few blocks as 336 allows, of nearly equal depth (whole cache lines of k): a
  // thin last block would pay a whole pass over the partial sums, whose loads its few k cannot
  // hide. Every element's terms still come in increasing k: the cut changes no result.
  const int64_t kStep = kDepth(Kd);
  const bool one_k = Kd <= kHalf;
  for (int64_t i = 0; i < M; i += kBlock) {
    const int64_t mb = M - i < kBlock ? M - i : kBlock;
    // A stored as M rows of K is multiplied where it lies, without packing: its rows are what
    // the register blocks read anyway, and the copy costs more than it saves. Not with an odd
    // row count (the blocks take rows in pairs; a packed tile has its zero row).
    const bool a_in_place = !TA && mb % 2 == 0;
    // When the rows after this block are the last and at most a half-panel, and both are read in
    // place, they ride along: each of their K blocks runs on the B half-panels just packed for
    // this block, their partial sums where A's panels would be. B is then not packed again for
    // a few rows.
    const int64_t i2 = i + kBlock, mb2 = M - i2;
    const bool pair = Kd > 0 && a_in_place && mb2 > 0 && mb2 <= kHalf && mb2 % 2 == 0;
    // Quadrant q of the block at rows r0.., columns j.., K values k.. (kc of them), A read in
    // place or from its packed half-panel, its partial sums in the slots from `partials` on; the
    // last K block stores into C.
    auto product = [&](const Quadrant &q, int64_t r0, int64_t j, int64_t k, int64_t kc,
                       bool last, float *partials) {
      const QuadrantOut out{co, C + (r0 + q.row0) * ldc + j + q.col0, ldc};
      const float *Bq = B0 + q.b_half * kHalfPanel;
      float *Cq = partials + q.slot * kHalfPanel;
      if (a_in_place)
        quadrantFused<K, P, true>(q.rows, q.cols, kc, A + (r0 + q.row0) * lda + k, Bq, Cq, k == 0,
                                  last ? &out : nullptr, lda);
      else
        quadrantFused<K, P>(q.rows, q.cols, kc, A0 + q.a_half * kHalfPanel, Bq, Cq, k == 0,
                            last ? &out : nullptr);
    };
    for (int64_t j = 0; j < N; j += kBlock) {
      const int64_t nb = N - j < kBlock ? N - j : kBlock;
      // The first K block's sums start from 0 in registers; only K = 0 stores a cleared buffer.
      if (Kd <= 0) zeroBlock(buf, mb, nb);
      for (int64_t k = 0, pass = 0; k < Kd; k += kStep, ++pass) {
        const int64_t kc = Kd - k < kStep ? Kd - k : kStep;
        // With one K block, A's panels stay valid across a row of blocks and B's, when there is
        // one column of blocks, down it: a panel whose source part is unchanged is not repacked.
        bool a_packed[2] = {j > 0 && one_k, j > 0 && one_k};
        bool b_packed[2] = {i > 0 && one_k && N <= kBlock, i > 0 && one_k && N <= kBlock};
        const bool last = k + kStep >= Kd;
        // Each half-panel is packed just before the first quadrant that uses it, and a full
        // block's quadrants run A0B0, A0B1, A1B1, A1B0: each shares a half-panel with the one
        // before, which is then likely still in L2. Every other K block runs them backwards: its
        // first quadrant's partial sums are those written last. Each quadrant has C elements of
        // its own: the order changes no result.
        const Quadrants qs = quadrantsOf(mb, nb);
        constexpr int kFullOrder[4] = {0, 1, 3, 2};
        const bool back = pass % 2 == 1;
        for (int n0 = 0; n0 < qs.n; ++n0) {
          const int n = back ? qs.n - 1 - n0 : n0;
          const Quadrant &q = qs.q[qs.n == 4 ? kFullOrder[n] : n];
          if (!a_packed[q.a_half] && !a_in_place) {
            const int64_t r0 = i + q.row0;
            packA<K, TA>(TA ? A + k * lda + r0 : A + r0 * lda + k, lda,
                         A0 + q.a_half * kHalfPanel, q.rows, kc);
            a_packed[q.a_half] = true;
          }
          if (!b_packed[q.b_half]) {
            const int64_t c0 = j + q.col0;
            packB<K, TB>(TB ? B + c0 * ldb + k : B + k * ldb + c0, ldb,
                         B0 + q.b_half * kHalfPanel, kc, q.cols);
            b_packed[q.b_half] = true;
          }
          product(q, i, j, k, kc, last, buf);
        }
        if (pair)
          for (const Quadrant &q : quadrantsOf(mb2, nb)) product(q, i2, j, k, kc, last, A0);
      }
      if (Kd <= 0) storeBlock<K>(buf, mb, nb, alpha, beta, C + i * ldc + j, ldc);
    }
    if (pair) break;
  }
}

}  // namespace yew_x86::gemm

#endif
