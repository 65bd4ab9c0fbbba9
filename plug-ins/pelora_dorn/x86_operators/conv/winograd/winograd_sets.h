// Winograd transform sets as data (G, B^T, A^T of one tile size), the geometry every variant
// shares, and the plain parts of the three families: checks, sizes and filter packing. Plain
// x86-64; the forwards live in winograd_kernels.h.
#ifndef PELORA_DORN_X86_OPERATORS_CONV_WINOGRAD_WINOGRAD_SETS_H
#define PELORA_DORN_X86_OPERATORS_CONV_WINOGRAD_WINOGRAD_SETS_H

#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "yew_x86.h"

namespace yew_x86::winograd {

// F(m x m, r x r): tiles of a = m + r - 1 inputs. fma_kb_floor is the least input-channel block
// of the FMA blocked kernel (0: none, the block may come out empty).
struct F2x3 {
  static constexpr int m = 2, r = 3, a = 4, fma_kb_floor = 32;
  static constexpr float G[4][3] = {{1, 0, 0}, {0.5f, 0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {0, 0, 1}};
  static constexpr float BT[4][4] = {{1, 0, -1, 0}, {0, 1, 1, 0}, {0, -1, 1, 0}, {0, -1, 0, 1}};
  static constexpr float AT[2][4] = {{1, 1, 1, 0}, {0, 1, -1, 1}};
};

// The same filter transform with the last input row and output column negated.
struct F2x3Avx {
  static constexpr int m = 2, r = 3, a = 4, fma_kb_floor = 32;
  static constexpr const auto &G = F2x3::G;
  static constexpr float BT[4][4] = {{1, 0, -1, 0}, {0, 1, 1, 0}, {0, -1, 1, 0}, {0, 1, 0, -1}};
  static constexpr float AT[2][4] = {{1, 1, 1, 0}, {0, 1, -1, -1}};
};

struct F4x3 {
  static constexpr int m = 4, r = 3, a = 6, fma_kb_floor = 0;
  static constexpr float G[6][3] = {{1.0f / 4, 0, 0},
                                    {-1.0f / 6, -1.0f / 6, -1.0f / 6},
                                    {-1.0f / 6, 1.0f / 6, -1.0f / 6},
                                    {1.0f / 24, 1.0f / 12, 1.0f / 6},
                                    {1.0f / 24, -1.0f / 12, 1.0f / 6},
                                    {0, 0, 1}};
  static constexpr float BT[6][6] = {{4, 0, -5, 0, 1, 0},   {0, -4, -4, 1, 1, 0},
                                     {0, 4, -4, -1, 1, 0},  {0, -2, -1, 2, 1, 0},
                                     {0, 2, -1, -2, 1, 0},  {0, 4, 0, -5, 0, 1}};
  static constexpr float AT[4][6] = {
      {1, 1, 1, 1, 1, 0}, {0, 1, -1, 2, -2, 0}, {0, 1, 1, 4, 4, 0}, {0, 1, -1, 8, -8, 1}};
};

// Points 0, 1, -1, 2, -2, 1/2, -1/2 and infinity for both 8x8 sets.
constexpr float kBT8[8][8] = {{1, 0, -21.0f / 4, 0, 21.0f / 4, 0, -1, 0},
                              {0, 1, 1, -17.0f / 4, -17.0f / 4, 1, 1, 0},
                              {0, -1, 1, 17.0f / 4, -17.0f / 4, -1, 1, 0},
                              {0, 0.5f, 0.25f, -2.5f, -1.25f, 2, 1, 0},
                              {0, -0.5f, 0.25f, 2.5f, -1.25f, -2, 1, 0},
                              {0, 2, 4, -2.5f, -5, 0.5f, 1, 0},
                              {0, -2, 4, 2.5f, -5, -0.5f, 1, 0},
                              {0, -1, 0, 21.0f / 4, 0, -21.0f / 4, 0, 1}};

struct F4x5 {
  static constexpr int m = 4, r = 5, a = 8, fma_kb_floor = 0;
  static constexpr float G[8][5] = {
      {1, 0, 0, 0, 0},
      {-2.0f / 9, -2.0f / 9, -2.0f / 9, -2.0f / 9, -2.0f / 9},
      {-2.0f / 9, 2.0f / 9, -2.0f / 9, 2.0f / 9, -2.0f / 9},
      {1.0f / 90, 1.0f / 45, 2.0f / 45, 4.0f / 45, 8.0f / 45},
      {1.0f / 90, -1.0f / 45, 2.0f / 45, -4.0f / 45, 8.0f / 45},
      {4.0f / 45, 2.0f / 45, 1.0f / 45, 1.0f / 90, 1.0f / 180},
      {4.0f / 45, -2.0f / 45, 1.0f / 45, -1.0f / 90, 1.0f / 180},
      {0, 0, 0, 0, 1}};
  static constexpr const auto &BT = kBT8;
  static constexpr float AT[4][8] = {{1, 1, 1, 1, 1, 8, 8, 0},
                                     {0, 1, -1, 2, -2, 4, -4, 0},
                                     {0, 1, 1, 4, 4, 2, 2, 0},
                                     {0, 1, -1, 8, -8, 1, -1, 1}};
};

struct F6x3 {
  static constexpr int m = 6, r = 3, a = 8, fma_kb_floor = 0;
  static constexpr float G[8][3] = {{1, 0, 0},
                                    {-2.0f / 9, -2.0f / 9, -2.0f / 9},
                                    {-2.0f / 9, 2.0f / 9, -2.0f / 9},
                                    {1.0f / 90, 1.0f / 45, 2.0f / 45},
                                    {1.0f / 90, -1.0f / 45, 2.0f / 45},
                                    {32.0f / 45, 16.0f / 45, 8.0f / 45},
                                    {32.0f / 45, -16.0f / 45, 8.0f / 45},
                                    {0, 0, 1}};
  static constexpr const auto &BT = kBT8;
  static constexpr float AT[6][8] = {{1, 1, 1, 1, 1, 1, 1, 0},
                                     {0, 1, -1, 2, -2, 0.5f, -0.5f, 0},
                                     {0, 1, 1, 4, 4, 0.25f, 0.25f, 0},
                                     {0, 1, -1, 8, -8, 0.125f, -0.125f, 0},
                                     {0, 1, 1, 16, 16, 1.0f / 16, 1.0f / 16, 0},
                                     {0, 1, -1, 32, -32, 1.0f / 32, -1.0f / 32, 1}};
};

// Byte counts at or above this are outside what the callers' 32-bit arithmetic expresses.
constexpr int64_t kSizeLimit = int64_t(1) << 31;
constexpr int64_t kRefused = -1;

inline int64_t ceilDiv(int64_t x, int64_t n) { return (x + n - 1) / n; }
inline int64_t roundUp(int64_t x, int64_t n) { return ceilDiv(x, n) * n; }

// A byte count, or kRefused when it reaches the limit (the factors are at most 2^31 each, so
// the wide product cannot wrap).
inline int64_t bytesOrRefused(__int128 bytes) {
  return bytes < 0 || bytes >= kSizeLimit ? kRefused : int64_t(bytes);
}

// U = G g G^T of one r x r filter into u (a x a): tmp = G g with sums over the kernel rows in
// ascending order from 0, then u = tmp G^T by the shared matmul. scratch: a*r + a*a floats.
template <class S>
void filterTransform(const float *g, float *scratch, float *u) {
  constexpr int a = S::a, r = S::r;
  float gt[r * a];
  for (int i = 0; i < a; ++i)
    for (int j = 0; j < r; ++j) gt[j * a + i] = S::G[i][j];
  float *tmp = scratch;
  for (int k = 0; k < a; ++k)
    for (int c = 0; c < r; ++c) {
      float s = 0.0f;
      for (int j = 0; j < r; ++j) s = s + S::G[k][j] * g[j * r + c];
      tmp[k * r + c] = s;
    }
  yew_x86_winograd_filter_matmul(a, a, r, tmp, gt, u);
}

// (row, column) origins in row-major order, the last row and column shifted back so that every
// tile is whole, then copies of the last pair up to a multiple of group. Returns the tile count.
int64_t buildTileTable(int32_t *table, int Ho, int Wo, int m, int group);

inline bool blockedCheck(int a, int H, int W, int kh, int kw, int sh, int sw, int ph, int pw) {
  return sh == 1 && sw == 1 && kh == 3 && kw == kh && int64_t(H) + 2 * int64_t(ph) >= a &&
         int64_t(W) + 2 * int64_t(pw) >= a;
}

inline bool layerUsable(int Cin, int Cout, int ph, int pw) {
  return Cin >= 1 && Cout >= 1 && ph >= 0 && pw >= 0;
}

// Whole-image variants: pad to whole tiles, transform every tile, one GEMM per tile element,
// transform back, crop with bias.
template <class S>
struct GemmPlan {
  static constexpr int E = S::a * S::a, halo = S::r - 1;
  static constexpr int64_t kScratch = 64 * E;  // eight patches, then the same element by element

  struct Geometry {
    int64_t Ho, Wo, e, d, tiles;
  };
  static Geometry geometry(int64_t H, int64_t W, int64_t ph, int64_t pw) {
    Geometry g;
    g.Ho = H + 2 * ph - halo;
    g.Wo = W + 2 * pw - halo;
    g.e = g.Ho > 0 ? roundUp(g.Ho, S::m) : 0;
    g.d = g.Wo > 0 ? roundUp(g.Wo, S::m) : 0;
    g.tiles = (g.e / S::m) * (g.d / S::m);
    return g;
  }
  static int check(int, int, int, int kh, int kw, int sh, int sw, int, int, int) {
    return sh == 1 && sw == 1 && kh == S::r && kw == kh;
  }
  static int64_t workspace(int H, int W, int Cin, int ph, int pw, int Cout) {
    if (!layerUsable(Cin, Cout, ph, pw)) return kRefused;
    const Geometry g = geometry(H, W, ph, pw);
    const __int128 ra = std::max<__int128>(__int128(4) * E * Cin * g.tiles,
                                           __int128(4) * Cout * g.e * g.d);
    const __int128 rb = std::max<__int128>(__int128(4) * Cin * (g.e + halo) * (g.d + halo),
                                           __int128(4) * E * Cout * g.tiles);
    return bytesOrRefused(kScratch + yew_x86_sgemm_workspace_size(1, Cout, g.tiles, Cin) + ra + rb);
  }
  static int64_t packed(int Cin, int Cout) {
    if (Cin < 1 || Cout < 1) return kRefused;
    return bytesOrRefused(__int128(4) * E * Cin * Cout);
  }
  // Element e of filter (o, c) at e*Cout*Cin + o*Cin + c: one Cout x Cin matrix per element.
  static void pack(const float *w, int Cin, int Cout, float *scratch, float *out) {
    const int64_t plane = int64_t(Cout) * Cin;
    for (int64_t o = 0; o < Cout; ++o)
      for (int64_t c = 0; c < Cin; ++c) {
        float *u = scratch + S::a * S::r;
        filterTransform<S>(w + (o * Cin + c) * S::r * S::r, scratch, u);
        for (int e = 0; e < E; ++e) out[e * plane + o * Cin + c] = u[e];
      }
  }
};

// Blocked kernel of 6 tiles by 16 output channels (FMA): input-channel blocks of KB, products
// of all tiles kept in the transform domain, the output written by the last block.
template <class S>
struct Blocked16Plan {
  static constexpr int E = S::a * S::a;
  static int64_t kb(int Cin, int Cout) {
    const int64_t fit = std::min<int64_t>(Cin, 0x400000 / (int64_t(4) * E * Cout));
    return std::max<int64_t>(S::fma_kb_floor, fit);
  }
  static int64_t tiles(int64_t Hp, int64_t Wp) {
    return ceilDiv(Hp - (S::r - 1), S::m) * ceilDiv(Wp - (S::r - 1), S::m);
  }
  static int check(int H, int W, int, int kh, int kw, int sh, int sw, int ph, int pw, int) {
    return blockedCheck(S::a, H, W, kh, kw, sh, sw, ph, pw);
  }
  static int64_t workspace(int H, int W, int Cin, int ph, int pw, int Cout) {
    if (!layerUsable(Cin, Cout, ph, pw)) return kRefused;
    const int64_t KB = kb(Cin, Cout);
    if (KB < 1) return kRefused;
    const int64_t Hp = H + 2 * int64_t(ph), Wp = W + 2 * int64_t(pw);
    const int64_t T6 = roundUp(tiles(Hp, Wp), 6);
    return bytesOrRefused(__int128(4) * (24 * E * KB + __int128(Hp) * Wp * Cin) +
                          (__int128(64) * E * ceilDiv(Cout, 16) + 8) * T6 + 4096);
  }
  static int64_t packed(int Cin, int Cout) {
    if (Cin < 1 || Cout < 1) return kRefused;
    const int64_t KB = kb(Cin, Cout);
    if (KB < 1) return kRefused;
    return bytesOrRefused(__int128(4) * E * roundUp(Cout, 16) * roundUp(Cin, KB));
  }
  static int64_t index(int64_t KB, int64_t NB, int64_t oc, int64_t ic, int64_t e) {
    return 16 * E * KB * ((ic / KB) * NB + oc / 16) + 16 * KB * e + 16 * (ic % KB) + oc % 16;
  }
  static void pack(const float *w, int Cin, int Cout, float *, float *out) {
    const int64_t KB = kb(Cin, Cout);
    if (KB < 1) return;
    const int64_t NB = ceilDiv(Cout, 16);
    memset(out, 0, size_t(E) * roundUp(Cout, 16) * roundUp(Cin, KB) * sizeof(float));
    float scratch[S::a * S::r], u[E];
    for (int64_t o = 0; o < Cout; ++o)
      for (int64_t c = 0; c < Cin; ++c) {
        filterTransform<S>(w + (o * Cin + c) * S::r * S::r, scratch, u);
        for (int e = 0; e < E; ++e) out[index(KB, NB, o, c, e)] = u[e];
      }
  }
};

// Blocked kernel of 1 tile by 32 output channels over groups of 4 tiles (SSE): 64 x 64 channel
// blocks, sums over input blocks kept in the output itself.
template <class S>
struct Blocked32Plan {
  static constexpr int E = S::a * S::a;
  static constexpr int64_t kScratch = 16 * E, kInput = 1024 * E, kProduct = 512 * E;
  static int check(int H, int W, int, int kh, int kw, int sh, int sw, int ph, int pw, int) {
    return blockedCheck(S::a, H, W, kh, kw, sh, sw, ph, pw);
  }
  static int64_t workspace(int H, int W, int Cin, int ph, int pw, int Cout) {
    if (!layerUsable(Cin, Cout, ph, pw)) return kRefused;
    const int64_t Hp = H + 2 * int64_t(ph), Wp = W + 2 * int64_t(pw);
    const int64_t T4 = roundUp(Blocked16Plan<S>::tiles(Hp, Wp), 4);
    return bytesOrRefused(__int128(4) * Hp * Wp * Cin + 8 * T4 + kScratch + kInput + kProduct);
  }
  static int64_t packed(int Cin, int Cout) {
    if (Cin < 1 || Cout < 1) return kRefused;
    return bytesOrRefused(__int128(4) * E * roundUp(Cin, 64) * roundUp(Cout, 64));
  }
  static int64_t index(int64_t NB64, int64_t oc, int64_t ic, int64_t e) {
    return 4096 * E * ((ic / 64) * NB64 + oc / 64) + 4096 * e + 2048 * ((oc % 64) / 32) +
           32 * (ic % 64) + oc % 32;
  }
  static void pack(const float *w, int Cin, int Cout, float *, float *out) {
    const int64_t NB64 = ceilDiv(Cout, 64);
    memset(out, 0, size_t(E) * roundUp(Cin, 64) * roundUp(Cout, 64) * sizeof(float));
    float scratch[S::a * S::r], u[E];
    for (int64_t o = 0; o < Cout; ++o)
      for (int64_t c = 0; c < Cin; ++c) {
        filterTransform<S>(w + (o * Cin + c) * S::r * S::r, scratch, u);
        for (int e = 0; e < E; ++e) out[index(NB64, o, c, e)] = u[e];
      }
  }
};

}  // namespace yew_x86::winograd

#endif
