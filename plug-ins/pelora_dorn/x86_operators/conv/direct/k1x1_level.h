// 1x1 convolution at stride 1 over the caller's weights, at one level: blocks of 32 pixels and
// pairs of output channels, each product and sum by the level's multiply-add policy (the AVX
// row rounds the product before the sum); the partial last block goes through staging rows in
// both directions so no pixel outside a plane is touched. The template of the family's
// generated per-level sources, which include the level header (simd/level_<set>.h) first.
#include <string.h>

#include "yew_x86_conv_pointwise.h"

namespace yew_x86::conv::k1x1_level {
namespace {

using L = yew::simd::level::Lanes<float>;
using Madd = yew::simd::level::Madd;
using V = L::V;
constexpr int kW = static_cast<int>(L::W);
// The staging rows are rounded to 8 pixels, a whole number of vectors.
static_assert(8 % kW == 0, "1x1 body: 8 pixels must be whole vectors");

// C output channels (rows of w, Cin apart) over kW x NV staged pixels (rows `rs` apart).
template <int NV, int C>
void pairBlock(const float *stage, int64_t rs, const float *w, int Cin, const float *bias,
               float *dst, int64_t ds) {
  V acc[C][NV];
  #pragma GCC unroll 16
  for (int j = 0; j < C; ++j) {
    const V b = bias ? L::set1(bias[j]) : L::zero();
    #pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) acc[j][v] = b;
  }
  for (int c = 0; c < Cin; ++c) {
    V x[NV];
    #pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) x[v] = L::load(stage + c * rs + kW * v);
    #pragma GCC unroll 16
    for (int j = 0; j < C; ++j) {
      const V wv = L::set1(w[int64_t{j} * Cin + c]);
      #pragma GCC unroll 16
      for (int v = 0; v < NV; ++v) acc[j][v] = Madd::madd<L>(wv, x[v], acc[j][v]);
    }
  }
  #pragma GCC unroll 16
  for (int j = 0; j < C; ++j)
    #pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) L::store(dst + j * ds + kW * v, acc[j][v]);
}

// Groups of 8 pixels (N of them) over all Cout channels, in pairs.
template <int N>
void allChannels(const float *stage, int64_t rs, const float *w, int Cin, const float *bias,
                 int Cout, float *dst, int64_t ds) {
  constexpr int NV = N * 8 / kW;
  int o = 0;
  for (; o + 2 <= Cout; o += 2)
    pairBlock<NV, 2>(stage, rs, w + int64_t{o} * Cin, Cin, bias ? bias + o : nullptr,
                     dst + o * ds, ds);
  if (o < Cout)
    pairBlock<NV, 1>(stage, rs, w + int64_t{o} * Cin, Cin, bias ? bias + o : nullptr,
                     dst + o * ds, ds);
}

void forward(const float *input, int H, int W, int Cin, const float *weights, const float *bias,
             int Cout, float *workspace, float *output) {
  if (!input || !weights || !workspace || !output || H <= 0 || W <= 0 || Cin <= 0 || Cout <= 0)
    return;
  const int64_t P = int64_t{H} * W, nb = P / 32, rr = P - 32 * nb;
  float *results = workspace + int64_t{Cin} * 32;
  for (int64_t b = 0; b < nb; ++b) {
    for (int64_t c = 0; c < Cin; ++c)
      memcpy(workspace + c * 32, input + c * P + 32 * b, 32 * sizeof(float));
    allChannels<4>(workspace, 32, weights, Cin, bias, Cout, output + 32 * b, P);
  }
  if (rr == 0) return;
  const int64_t Wr = (rr + 7) / 8 * 8;
  yew_x86_conv_direct_k1_stage_avx(input + 32 * nb, static_cast<int>(rr), static_cast<int>(P),
                                   Cin, workspace);
  switch (Wr / 8) {
    case 4: allChannels<4>(workspace, Wr, weights, Cin, bias, Cout, results, Wr); break;
    case 3: allChannels<3>(workspace, Wr, weights, Cin, bias, Cout, results, Wr); break;
    case 2: allChannels<2>(workspace, Wr, weights, Cin, bias, Cout, results, Wr); break;
    default: allChannels<1>(workspace, Wr, weights, Cin, bias, Cout, results, Wr); break;
  }
  yew_x86_conv_direct_k1_unstage_avx(results, static_cast<int>(rr), static_cast<int>(P), Cout,
                                     output + 32 * nb);
}

}  // namespace
}  // namespace yew_x86::conv::k1x1_level

#define YEW_K1X1_PLAIN_LEVEL(name, level)                                                     \
  PELORA_AT_##name(extern "C" void yew_x86_conv_direct_k1s1_##name(                           \
      const float *input, int H, int W, int Cin, const float *weights, const float *bias,     \
      int Cout, float *workspace, float *output) {                                            \
    yew_x86::conv::k1x1_level::forward(input, H, W, Cin, weights, bias, Cout, workspace, output); \
  })
#include "conv/direct/k1x1_levels.inc"
#undef YEW_K1X1_PLAIN_LEVEL
