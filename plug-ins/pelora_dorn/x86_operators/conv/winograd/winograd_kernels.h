// The Winograd forwards, written once over a transform set S, lane traits K, the multiply-add
// policy of the channel products (MP) and that of the tile transforms (TP). Include only from
// the per-level files (winograd_<level>.cc); winograd_variants.inc lists the instances.
#ifndef PELORA_DORN_X86_OPERATORS_CONV_WINOGRAD_WINOGRAD_KERNELS_H
#define PELORA_DORN_X86_OPERATORS_CONV_WINOGRAD_WINOGRAD_KERNELS_H

#include <utility>

#ifdef __AVX__
#include <immintrin.h>
#endif

#include "conv/winograd/winograd_sets.h"
#include "simd/lanes_scalar.h"
#ifdef __AVX__
#include "simd/lanes_avx.h"
#endif

namespace yew_x86::winograd {

// Transform matrices seen as rows x cols coefficient tables.
template <class S>
struct InputMatrix {
  static constexpr int rows = S::a, cols = S::a;
  static constexpr float at(int i, int j) { return S::BT[i][j]; }
};
template <class S>
struct OutputMatrix {
  static constexpr int rows = S::m, cols = S::a;
  static constexpr float at(int i, int j) { return S::AT[i][j]; }
};

// One row of M times x (x[j*s]); zero coefficients drop out and +-1 become additions at compile
// time, so the data tables cost what a hand-written factorisation of the zeros would.
template <class K, class TP, class M, int I, int J>
inline typename K::V rowRest(typename K::V acc, const typename K::V *x, int s) {
  if constexpr (J == M::cols) {
    return acc;
  } else {
    constexpr float c = M::at(I, J);
    if constexpr (c == 0.0f)
      return rowRest<K, TP, M, I, J + 1>(acc, x, s);
    else if constexpr (c == 1.0f)
      return rowRest<K, TP, M, I, J + 1>(K::add(acc, x[J * s]), x, s);
    else if constexpr (c == -1.0f)
      return rowRest<K, TP, M, I, J + 1>(K::sub(acc, x[J * s]), x, s);
    else
      return rowRest<K, TP, M, I, J + 1>(TP::template madd<K>(K::set1(c), x[J * s], acc), x, s);
  }
}

template <class K, class TP, class M, int I, int J = 0>
inline typename K::V rowFirst(const typename K::V *x, int s) {
  static_assert(J < M::cols, "a transform row of zeros");
  constexpr float c = M::at(I, J);
  if constexpr (c == 0.0f)
    return rowFirst<K, TP, M, I, J + 1>(x, s);
  else if constexpr (c == 1.0f)
    return rowRest<K, TP, M, I, J + 1>(x[J * s], x, s);
  else
    return rowRest<K, TP, M, I, J + 1>(K::mul(K::set1(c), x[J * s]), x, s);
}

template <class K, class TP, class M, int... I>
inline void apply1d(const typename K::V *x, int xs, typename K::V *y, int ys,
                    std::integer_sequence<int, I...>) {
  ((y[I * ys] = rowFirst<K, TP, M, I>(x, xs)), ...);
}

// y (rows x rows) = M x M^T for x (cols x cols), both row-major, one tile per lane.
template <class K, class TP, class M>
inline void apply2d(const typename K::V *x, typename K::V *y) {
  using Seq = std::make_integer_sequence<int, M::rows>;
  typename K::V t[M::cols * M::rows];
  for (int i = 0; i < M::cols; ++i) apply1d<K, TP, M>(x + i * M::cols, 1, t + i * M::rows, 1, Seq{});
  for (int l = 0; l < M::rows; ++l) apply1d<K, TP, M>(t + l, M::rows, y + l, M::rows, Seq{});
}

#ifdef __AVX__
// The first n floats at p (n = 6 or 8), zeros above.
inline __m256 loadFirst(const float *p, int n) {
  if (n == 8) return _mm256_loadu_ps(p);
  return _mm256_maskload_ps(p, _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0));
}
inline void storeFirst(float *p, __m256 v, int n) {
  if (n == 8)
    _mm256_storeu_ps(p, v);
  else if (n == 4)
    _mm_storeu_ps(p, _mm256_castps256_ps128(v));
  else
    _mm256_maskstore_ps(p, _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0), v);
}
#endif

// x[i*a + j] lane t = tile[t][offset + i*Wp + j] for t < N, other lanes 0. Eight-lane vectors
// with rows of 6 or 8 load whole rows and transpose them; the rest goes through the scratch
// (K::W floats per element).
template <class S, class K, int N>
inline void gatherTiles(const float *const *tile, int64_t offset, int Wp, float *scratch,
                        typename K::V *x) {
  constexpr int a = S::a, E = a * a, L = int(K::W);
#ifdef __AVX__
  if constexpr (L == 8 && (a == 6 || a == 8)) {
    for (int i = 0; i < a; ++i) {
      __m256 r[8];
      for (int t = 0; t < 8; ++t)
        r[t] = t < N ? loadFirst(tile[t] + offset + i * Wp, a) : _mm256_setzero_ps();
      Avx<float>::transpose(r);
      for (int j = 0; j < a; ++j) x[i * a + j] = r[j];
    }
    return;
  }
#endif
  for (int t = 0; t < N; ++t) {
    const float *src = tile[t] + offset;
    for (int i = 0; i < a; ++i)
      for (int j = 0; j < a; ++j) scratch[(i * a + j) * L + t] = src[i * Wp + j];
  }
  for (int t = N; t < L; ++t)
    for (int eps = 0; eps < E; ++eps) scratch[eps * L + t] = 0.0f;
  for (int eps = 0; eps < E; ++eps) x[eps] = K::load(scratch + eps * L);
}

// Writes m x m blocks from y (row-major, lane l = block l) to dst[l] + i*stride + j, l < n.
template <int m, class K>
inline void scatterBlocks(const typename K::V *y, float *const *dst, int64_t stride, int n,
                          float *scratch) {
  constexpr int L = int(K::W);
#ifdef __AVX__
  if constexpr (L == 8 && (m == 4 || m == 6)) {
    for (int i = 0; i < m; ++i) {
      __m256 r[8];
      for (int j = 0; j < 8; ++j) r[j] = j < m ? y[i * m + j] : _mm256_setzero_ps();
      Avx<float>::transpose(r);
      for (int l = 0; l < n; ++l) storeFirst(dst[l] + i * stride, r[l], m);
    }
    return;
  }
#endif
  for (int k = 0; k < m * m; ++k) K::store(scratch + L * k, y[k]);
  for (int l = 0; l < n; ++l)
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) dst[l][i * stride + j] = scratch[L * (i * m + j) + l];
}

// y = B^T x B for the blocks of N tiles at tile[t] + offset, tile t in lane t.
template <class S, class K, class TP, int N>
inline void transformTiles(const float *const *tile, int64_t offset, int Wp, float *scratch,
                           typename K::V *y) {
  typename K::V x[S::a * S::a];
  gatherTiles<S, K, N>(tile, offset, Wp, scratch, x);
  apply2d<K, TP, InputMatrix<S>>(x, y);
}

// ---------------------------------------------------------------------------------------------
// Whole-image variants (eight tiles per vector, one GEMM per tile element; MP is the GEMM's).
template <class S, class K, class MP, class TP>
struct GemmForward {
  using V = typename K::V;
  using Plan = GemmPlan<S>;
  static constexpr int a = S::a, m = S::m, E = a * a, L = 8, halo = S::r - 1;
  static_assert(K::W == L, "eight tiles per vector");

  // V[eps][n] for the global tiles n = (channel, tile row, tile column).
  static void inputTransform(const float *Xp, int C, int Hp, int Wp, float *scratch, float *out) {
    const int64_t e = Hp - halo, d = Wp - halo, across = d / m, tiles = (e / m) * across;
    const int64_t total = C * tiles, plane = int64_t(Hp) * Wp;
    float *elems = scratch + L * E;
    for (int64_t first = 0; first < total; first += L) {
      const int nb = int(std::min<int64_t>(L, total - first));
      // Lanes past the last tile repeat it; their results are dropped.
      const float *tile[L];
      for (int l = 0; l < L; ++l) {
        const int64_t n = first + std::min(l, nb - 1), c = n / tiles, t = n % tiles;
        tile[l] = Xp + c * plane + (t / across) * m * Wp + (t % across) * m;
      }
      V y[E];
      transformTiles<S, K, TP, L>(tile, 0, Wp, scratch, y);
      store(y, E, out + first, total, nb, elems);
    }
  }

  // Yp[o][rows][columns of tile t] for the items n = o*tiles + t of P.
  static void outputTransform(const float *P, int Cout, int e, int d, float *scratch, float *Yp) {
    const int64_t across = d / m, tiles = (int64_t(e) / m) * across, total = Cout * tiles;
    float *elems = scratch + L * E;
    for (int64_t first = 0; first < total; first += L) {
      const int nb = int(std::min<int64_t>(L, total - first));
      V x[E], y[m * m];
      if (nb == L) {
        for (int eps = 0; eps < E; ++eps) x[eps] = K::load(P + eps * total + first);
      } else {
        for (int eps = 0; eps < E; ++eps) {
          for (int l = 0; l < L; ++l) elems[eps * L + l] = l < nb ? P[eps * total + first + l] : 0.0f;
          x[eps] = K::load(elems + eps * L);
        }
      }
      apply2d<K, TP, OutputMatrix<S>>(x, y);
      float *dst[L];
      for (int l = 0; l < nb; ++l) {
        const int64_t n = first + l, o = n / tiles, t = n % tiles;
        dst[l] = Yp + o * e * d + (t / across) * m * d + (t % across) * m;
      }
      scatterBlocks<m, K>(y, dst, d, nb, elems);
    }
  }

  // The nb real lanes of each of the count vectors, vector k at out + k*stride.
  static void store(const V *y, int count, float *out, int64_t stride, int nb, float *spill) {
    for (int k = 0; k < count; ++k) {
      if (nb == L) {
        K::store(out + k * stride, y[k]);
      } else {
        K::store(spill, y[k]);
        memcpy(out + k * stride, spill, sizeof(float) * size_t(nb));
      }
    }
  }

  static void forward(const float *input, int H, int W, int Cin, int ph, int pw,
                      const float *packed, int Cout, const float *bias, void *workspace,
                      float *output) {
    if (Plan::workspace(H, W, Cin, ph, pw, Cout) < 0) return;
    const typename Plan::Geometry g = Plan::geometry(H, W, ph, pw);
    if (g.Ho < 1 || g.Wo < 1) return;
    const int e = int(g.e), d = int(g.d), tiles = int(g.tiles);
    char *base = static_cast<char *>(workspace);
    float *scratch = reinterpret_cast<float *>(base);
    const int64_t gws = yew_x86_sgemm_workspace_size(1, Cout, tiles, Cin);
    void *gemm_ws = base + Plan::kScratch;
    float *region_a = reinterpret_cast<float *>(base + Plan::kScratch + gws);
    const int64_t ra = std::max<int64_t>(int64_t(4) * E * Cin * tiles, int64_t(4) * Cout * e * d);
    float *region_b = reinterpret_cast<float *>(reinterpret_cast<char *>(region_a) + ra);
    yew_x86_winograd_pad_input(input, H, W, Cin, pw, d + halo - W - pw, e + halo - H - ph, ph,
                               region_b);
    inputTransform(region_b, Cin, e + halo, d + halo, scratch, region_a);
    yew_x86_winograd_batch_gemm(packed, region_a, tiles, Cout, Cin, E, gemm_ws, region_b);
    outputTransform(region_b, Cout, e, d, scratch, region_a);
    yew_x86_winograd_crop_output(region_a, e, d, Cout, int(d - g.Wo), int(e - g.Ho), bias, output);
  }
};

// The blocked kernels' workspace in order: tile table (entries pairs, built here), scratch,
// transformed-input block, padded input (filled only when a pad is non-zero; else the input is
// read in place), products.
struct BlockedWorkspace {
  int32_t *table;
  float *scratch, *block, *prod;
  const float *src;
};
inline BlockedWorkspace blockedWorkspace(void *workspace, int64_t entries, int64_t scratch_bytes,
                                         int64_t block_bytes, const float *input, int H, int W,
                                         int Cin, int ph, int pw, int Ho, int Wo, int m,
                                         int group) {
  char *p = static_cast<char *>(workspace);
  BlockedWorkspace w;
  w.table = reinterpret_cast<int32_t *>(p);
  p += 8 * entries;
  w.scratch = reinterpret_cast<float *>(p);
  p += scratch_bytes;
  w.block = reinterpret_cast<float *>(p);
  p += block_bytes;
  float *padded = reinterpret_cast<float *>(p);
  p += int64_t(4) * Cin * (H + 2 * ph) * (W + 2 * pw);
  w.prod = reinterpret_cast<float *>(p);
  w.src = input;
  if (ph != 0 || pw != 0) {
    yew_x86_winograd_pad_input(input, H, W, Cin, pw, pw, ph, ph, padded);
    w.src = padded;
  }
  buildTileTable(w.table, Ho, Wo, m, group);
  return w;
}

// ---------------------------------------------------------------------------------------------
// Blocked kernel of 6 tiles by 16 output channels, eight-lane vectors with tiles in lanes 0..5.
template <class S, class K, class MP, class TP>
struct Blocked16Forward {
  using V = typename K::V;
  using Plan = Blocked16Plan<S>;
  static constexpr int a = S::a, m = S::m, E = a * a;

  // Chunk layout of one group: element e at 6*B*e, channel c at +6*c, tile at +t.
  static void inputTransform(const float *const tile[6], float *dst, float *scratch, int B,
                             int64_t cs, int Wp) {
    for (int c = 0; c < B; ++c) {
      V y[E];
      transformTiles<S, K, TP, 6>(tile, c * cs, Wp, scratch, y);
      // Eight-lane stores spill two lanes into the next channel's slot, which is written later;
      // the last channel of each element stores its six lanes alone.
      for (int eps = 0; eps < E; ++eps) {
        float *p = dst + 6 * B * eps + 6 * c;
        if (c + 1 < B) {
          K::store(p, y[eps]);
        } else {
          alignas(32) float l[8];
          K::store(l, y[eps]);
          memcpy(p, l, 6 * sizeof(float));
        }
      }
    }
  }

  template <bool ADD>
  static void multiply(float *prod, const float *filter, const float *in, int B) {
    // Fully unrolled so that the twelve accumulators live in registers.
    V acc[6][2];
#pragma GCC unroll 6
    for (int t = 0; t < 6; ++t)
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) acc[t][h] = ADD ? K::load(prod + 16 * t + 8 * h) : K::set1(0.0f);
    for (int c = 0; c < B; ++c) {
      const V f0 = K::load(filter + 16 * c), f1 = K::load(filter + 16 * c + 8);
#pragma GCC unroll 6
      for (int t = 0; t < 6; ++t) {
        const V b = K::set1(in[6 * c + t]);
        acc[t][0] = MP::template madd<K>(b, f0, acc[t][0]);
        acc[t][1] = MP::template madd<K>(b, f1, acc[t][1]);
      }
    }
#pragma GCC unroll 6
    for (int t = 0; t < 6; ++t)
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) K::store(prod + 16 * t + 8 * h, acc[t][h]);
  }

  // One tile, n (1..8) channels from the product block (element e at +96*e, lane = channel).
  static void outputTransform(float *out, const float *prod, float *scratch, const float *bias,
                              int64_t ocs, int Wo, int n) {
    V x[E], y[m * m];
    for (int eps = 0; eps < E; ++eps) x[eps] = K::load(prod + 96 * eps);
    apply2d<K, TP, OutputMatrix<S>>(x, y);
    alignas(32) float b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (bias) memcpy(b, bias, sizeof(float) * size_t(n));
    const V bv = K::load(b);
    float *dst[8];
    for (int k = 0; k < m * m; ++k) y[k] = K::add(y[k], bv);
    for (int k = 0; k < n; ++k) dst[k] = out + k * ocs;
    scatterBlocks<m, K>(y, dst, Wo, n, scratch);
  }

  static void forward(const float *input, int H, int W, int Cin, int ph, int pw,
                      const float *packed, int Cout, const float *bias, void *workspace,
                      float *output) {
    if (Plan::workspace(H, W, Cin, ph, pw, Cout) < 0) return;
    const int64_t KB = Plan::kb(Cin, Cout);
    const int64_t Hp = H + 2 * ph, Wp = W + 2 * pw;
    const int64_t ho = Hp - (S::r - 1), wo = Wp - (S::r - 1);
    if (ho < m || wo < m) return;
    const int64_t T = Plan::tiles(Hp, Wp), T6 = roundUp(T, 6), NB = ceilDiv(Cout, 16);
    const BlockedWorkspace w = blockedWorkspace(workspace, T6, 4096, 4 * 24 * E * KB, input, H, W,
                                                Cin, ph, pw, int(ho), int(wo), m, 6);
    const int32_t *table = w.table;
    float *scratch = w.scratch, *chunk = w.block, *prod = w.prod;
    const float *src = w.src;
    const int64_t cs = Hp * Wp, ocs = ho * wo;
    for (int64_t c0 = 0; c0 < Cin; c0 += KB) {
      const int B = int(std::min<int64_t>(Cin - c0, KB));
      const int64_t jb = c0 / KB;
      for (int64_t t0 = 0; t0 < T6; t0 += 24) {
        const int64_t n = std::min<int64_t>((T6 - t0) / 6, 4);
        for (int64_t q = 0; q < n; ++q) {
          const float *tile[6];
          for (int t = 0; t < 6; ++t) {
            const int32_t *o = table + 2 * (t0 + 6 * q + t);
            tile[t] = src + c0 * cs + int64_t(o[0]) * Wp + o[1];
          }
          inputTransform(tile, chunk + 6 * E * B * q, scratch, B, cs, int(Wp));
        }
        for (int64_t ob = 0; ob < NB; ++ob)
          for (int eps = 0; eps < E; ++eps)
            for (int64_t q = 0; q < n; ++q) {
              const float *f = packed + 16 * E * KB * (jb * NB + ob) + 16 * KB * eps;
              const float *x = chunk + 6 * E * B * q + 6 * B * eps;
              float *pr = prod + 16 * E * T6 * ob + 96 * E * (t0 / 6 + q) + 96 * eps;
              if (c0 == 0)
                multiply<false>(pr, f, x, B);
              else
                multiply<true>(pr, f, x, B);
            }
        if (c0 + KB < Cin) continue;
        for (int64_t oc0 = 0; oc0 < roundUp(Cout, 16); oc0 += 16)
          for (int64_t q = 0; q < n; ++q) {
            const int64_t g = t0 / 6 + q;
            for (int t = 0; t < 6; ++t) {
              const int32_t *o = table + 2 * (6 * g + t);
              for (int64_t oc = oc0; oc < std::min<int64_t>(oc0 + 16, Cout); oc += 8)
                outputTransform(output + oc * ocs + int64_t(o[0]) * wo + o[1],
                                prod + 16 * E * T6 * (oc0 / 16) + 96 * E * g + 16 * t + oc % 16,
                                scratch, bias ? bias + oc : nullptr, ocs, int(wo),
                                int(std::min<int64_t>(8, Cout - oc)));
            }
          }
      }
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Blocked kernel of 1 tile by 32 output channels, four-lane vectors with one tile per lane.
template <class S, class K, class MP, class TP>
struct Blocked32Forward {
  using V = typename K::V;
  using Plan = Blocked32Plan<S>;
  static constexpr int a = S::a, m = S::m, E = a * a;
  static_assert(K::W == 4, "four tiles per vector");

  // Element e, channel c, tile t at (e*Bc + c)*4 + t.
  static void inputTransform(const float *const tile[4], float *scratch, float *dst, int Bc,
                             int64_t cs, int Wp) {
    for (int c = 0; c < Bc; ++c) {
      V y[E];
      transformTiles<S, K, TP, 4>(tile, c * cs, Wp, scratch, y);
      for (int eps = 0; eps < E; ++eps) K::store(dst + (eps * Bc + c) * 4, y[eps]);
    }
  }

  // Products of element e for 4 tiles by 32 channels: tile t at 32*E*t, quad q at +4*E*q.
  static void multiply(float *prod, const float *filter, const float *in, int Bc) {
    for (int t = 0; t < 4; ++t) {
      V acc[8];
#pragma GCC unroll 8
      for (int q = 0; q < 8; ++q) acc[q] = K::set1(0.0f);
      for (int c = 0; c < Bc; ++c) {
        const V b = K::set1(in[4 * c + t]);
#pragma GCC unroll 8
        for (int q = 0; q < 8; ++q)
          acc[q] = MP::template madd<K>(K::load(filter + 32 * c + 4 * q), b, acc[q]);
      }
#pragma GCC unroll 8
      for (int q = 0; q < 8; ++q) K::store(prod + 32 * E * t + 4 * E * q, acc[q]);
    }
  }

  // n (1..4) channels of one tile; STORE adds the bias and writes the whole block, otherwise the
  // block is added, leaving out the rows and columns the tiles before a shifted one covered.
  template <bool STORE>
  static void output(float *out, const float *quad, float *scratch, const float *bias,
                     int64_t ocs, int Wo, int row, int col, int n) {
    V x[E], y[m * m];
    for (int eps = 0; eps < E; ++eps) x[eps] = K::load(quad + 4 * eps);
    apply2d<K, TP, OutputMatrix<S>>(x, y);
    for (int k = 0; k < m * m; ++k) K::store(scratch + 4 * k, y[k]);
    const int r0 = STORE ? 0 : int(roundUp(row, m) - row), j0 = STORE ? 0 : int(roundUp(col, m) - col);
    for (int k = 0; k < n; ++k) {
      float *o = out + k * ocs;
      for (int i = r0; i < m; ++i)
        for (int j = j0; j < m; ++j) {
          const float v = scratch[4 * (i * m + j) + k];
          if (STORE)
            o[i * Wo + j] = v + (bias ? bias[k] : 0.0f);
          else
            o[i * Wo + j] = o[i * Wo + j] + v;
        }
    }
  }

  static void forward(const float *input, int H, int W, int Cin, int ph, int pw,
                      const float *packed, int Cout, const float *bias, void *workspace,
                      float *output) {
    if (Plan::workspace(H, W, Cin, ph, pw, Cout) < 0) return;
    const int64_t Hp = H + 2 * ph, Wp = W + 2 * pw;
    const int64_t ho = Hp - (S::r - 1), wo = Wp - (S::r - 1);
    if (ho < m || wo < m) return;
    const int64_t T = Blocked16Plan<S>::tiles(Hp, Wp), T4 = roundUp(T, 4), NB64 = ceilDiv(Cout, 64);
    const BlockedWorkspace w = blockedWorkspace(workspace, T4, Plan::kScratch, Plan::kInput, input,
                                                H, W, Cin, ph, pw, int(ho), int(wo), m, 4);
    const int32_t *table = w.table;
    float *scratch = w.scratch, *tin = w.block, *prod = w.prod;
    const float *src = w.src;
    const int64_t cs = Hp * Wp, ocs = ho * wo, cout32 = roundUp(Cout, 32);
    for (int64_t c0 = 0; c0 < Cin; c0 += 64) {
      const int Bc = int(std::min<int64_t>(Cin - c0, 64));
      const int64_t jb = c0 / 64;
      for (int64_t o0 = 0; o0 < 64 * NB64; o0 += 64) {
        const int64_t ob = o0 / 64;
        for (int64_t g = 0; g < T4 / 4; ++g) {
          const int nr = int(std::min<int64_t>(T - 4 * g, 4));
          const float *tile[4];
          for (int t = 0; t < 4; ++t) {
            const int32_t *o = table + 2 * (4 * g + t);
            tile[t] = src + c0 * cs + int64_t(o[0]) * Wp + o[1];
          }
          inputTransform(tile, scratch, tin, Bc, cs, int(Wp));
          for (int64_t h = o0; h < std::min<int64_t>(cout32, o0 + 64); h += 32) {
            const float *f = packed + 4096 * E * (jb * NB64 + ob) + 2048 * ((h % 64) / 32);
            for (int eps = 0; eps < E; ++eps)
              multiply(prod + 4 * eps, f + 4096 * eps, tin + 4 * Bc * eps, Bc);
            const int64_t hr = std::min<int64_t>(h + 32, Cout);
            for (int t = 0; t < nr; ++t) {
              const int32_t *o = table + 2 * (4 * g + t);
              float *out = output + int64_t(o[0]) * wo + o[1];
              for (int64_t oc = h; oc < hr; oc += 4) {
                const int n = int(std::min<int64_t>(4, hr - oc));
                const float *quad = prod + 32 * E * t + 4 * E * ((oc % 32) / 4);
                if (c0 == 0)
                  Blocked32Forward::output<true>(out + oc * ocs, quad, scratch, bias ? bias + oc : nullptr, ocs,
                                                 int(wo), o[0], o[1], n);
                else
                  Blocked32Forward::output<false>(out + oc * ocs, quad, scratch, bias ? bias + oc : nullptr, ocs,
                                                  int(wo), o[0], o[1], n);
              }
            }
          }
        }
      }
    }
  }
};

}  // namespace yew_x86::winograd

#endif
