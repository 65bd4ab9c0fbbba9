// 1x1 convolution at stride 1 and 2 on FMA processors: the micro-kernel family (the shared
// template of k1x1_tile.h, instantiated from k1x1_kernels.inc) and the driver that walks
// channel blocks and pixel tiles. Compiled for FMA alone.
#include <string.h>

#include "conv/direct/k1x1_kernels.h"
#include "conv/direct/k1x1_tile.h"
#include "yew_x86_conv_pointwise.h"

// Expands one kernel list twice, first into exported functions and then into a table of pointers
// to them, and drives that table over a whole image. The stride-1 driver loops over input-channel
// blocks, output-channel blocks, pixel tiles and finally groups of up to four output channels. Its
// first input block writes the output and later ones add to it, so blocks must run in order. The
// stride-2 entry decimates into the workspace and hands the result to the stride-1 driver.
#define YEW_K1X1_PHASE_bias false
#define YEW_K1X1_PHASE_add true
#define YEW_K1X1_SRC_in true
#define YEW_K1X1_SRC_ws false
#define YEW_K1X1_TILE_24 24
#define YEW_K1X1_TILE_16 16
#define YEW_K1X1_TILE_8 8
// Width 0 selects the masked branch of the template, while the table position comes from the
// separate enum mapping.
#define YEW_K1X1_TILE_8m 0
#define YEW_K1X1_ENUM_24 kTile24
#define YEW_K1X1_ENUM_16 kTile16
#define YEW_K1X1_ENUM_8 kTile8
#define YEW_K1X1_ENUM_8m kTile8m

extern "C" {
#define YEW_K1X1(phase, source, tile, c)                                                     \
  void yew_x86_conv_direct_k1_##phase##_##source##_w##tile##_oc##c##_fma(                    \
      float *out, const float *in, const float *quad, float *ws, const float *bias,          \
      int64_t P, int wb, const int32_t *mask) {                                              \
    yew_x86::conv::k1x1<YEW_K1X1_PHASE_##phase, YEW_K1X1_SRC_##source, YEW_K1X1_TILE_##tile, \
                        c>(out, in, quad, ws, bias, P, wb, mask);                            \
  }
#include "conv/direct/k1x1_kernels.inc"
#undef YEW_K1X1
}

namespace yew_x86::conv {

// The driver computes positions instead of searching, so list order must match k1x1Index: add, ws,
// tile 8 and 3 channels is 3 x 16 + 2 x 4 + 2 = 58.
const K1x1Row kK1x1Rows[kK1x1Count] = {
#define YEW_K1X1(phase, source, tile, c)                                                 \
  {"k1_" #phase "_" #source "_w" #tile "_oc" #c "_fma", YEW_K1X1_PHASE_##phase,          \
   YEW_K1X1_SRC_##source, YEW_K1X1_ENUM_##tile, c,                                       \
   yew_x86_conv_direct_k1_##phase##_##source##_w##tile##_oc##c##_fma},
#include "conv/direct/k1x1_kernels.inc"
#undef YEW_K1X1
};

}  // namespace yew_x86::conv

extern "C" void yew_x86_conv_direct_k1s1_fma(const float *input, int H, int W, int Cin,
                                             const float *packed, const float *bias, int Cout,
                                             float *workspace, float *output) {
  using namespace yew_x86::conv;
  if (!input || !packed || !workspace || !output || H <= 0 || W <= 0 || Cin <= 0 || Cout <= 0)
    return;
  const int64_t P = int64_t{H} * W;
  if (P < 8) return;  // the tail window reads the last 8 pixels of a plane
  const int64_t Cout4 = roundUp4(Cout), Bc = k1x1BlockIn(Cin, Cout4),
                Bo = k1x1BlockOut(Cin, Cout4, Bc);
  const int r = static_cast<int>(P % 8);
  int32_t mask[8];
  // For P = 35, r = 3 enables lanes 5 to 7; the window starts at 27, so they are pixels 32 to 34.
  for (int l = 0; l < 8; ++l) mask[l] = l >= 8 - r ? -1 : 0;
  for (int64_t m = 0; m < Cin; m += Bc) {
    const int wb = static_cast<int>(Cin - m < Bc ? Cin - m : Bc);
    const bool add = m > 0;
    // Earlier blocks are all full, hence the Bc stride; inside this block a quad takes 4 wb
    // floats, hence o x wb below.
    const float *pf = packed + (m / Bc) * Bc * Cout4;
    const float *in = input + m * P;
    // Bo is a multiple of 4, so every v starts on a packed quad.
    for (int64_t v = 0; v < Cout; v += Bo) {
      const int64_t n = Cout - v < Bo ? Cout - v : Bo;
      auto call = [&](K1x1Tile kind, bool fromIn, int64_t o, int64_t c, int64_t t) {
        kK1x1Rows[k1x1Index(add, fromIn, kind, static_cast<int>(c))].fn(
            output + o * P + t, in + t, pf + o * wb, workspace, bias ? bias + o : nullptr, P, wb,
            mask);
      };
      // Quads of the block over one tile; the first reads and stages the input.
      auto tile = [&](K1x1Tile kind, int64_t t) {
        // n = 10 makes two quads and a call for 2 channels. The first call must run first because
        // it fills the workspace the others read; with n below 4 the remainder call does it.
        const int64_t q4 = n / 4 * 4, e = n - q4;
        for (int64_t o = v; o < v + q4; o += 4) call(kind, o == v, o, 4, t);
        if (e > 0) call(kind, q4 == 0, v + q4, e, t);
      };
      // The masked window covers the last 8 pixels: only the lanes no earlier tile wrote.
      k1x1Tiles(P, [&](int width, int64_t t) {
        // Without the mask, the overlap with the previous tile would receive this block's sum
        // twice in the add phase.
        tile(width == 24 ? kTile24 : width == 16 ? kTile16 : width == 8 ? kTile8 : kTile8m, t);
      });
    }
  }
}

extern "C" void yew_x86_conv_direct_k1s2_fma(const float *input, int H, int W, int Cin,
                                             const float *packed, const float *bias, int Cout,
                                             float *workspace, float *output) {
  if (!input || !workspace || H <= 0 || W <= 0 || Cin <= 0) return;
  // The copy sits past the staging area, which the stride-1 driver overwrites while reading the
  // copy.
  float *copy = workspace + int64_t{Cin} * 32;
  yew_x86_conv_direct_subsample2(copy, input, 1, Cin, H, W);
  yew_x86_conv_direct_k1s1_fma(copy, (H + 1) / 2, (W + 1) / 2, Cin, packed, bias, Cout,
                               workspace, output);
}
