// 1x1 convolution, plain parts: the packing of the FMA weights, the sizes, the staging rows of
// the partial last block and the stride-2 decimation.
#include <string.h>

#include "conv/direct/k1x1_kernels.h"
#include "yew_x86_conv_pointwise.h"

using yew_x86::conv::k1x1BlockIn;
using yew_x86::conv::roundUp4;

extern "C" {

// Lays out the memory that the 1x1 kernels work on. The size functions tell a caller how many
// bytes to allocate, and the pack function then fills the weight buffer using the same block
// width, so both must keep deriving it from k1x1BlockIn. The stage and unstage pair moves a short
// run of pixels into padded rows and back, and the decimation builds the smaller planes a stride-2
// pass reads.
int64_t yew_x86_conv_direct_k1_packed_size_fma(int Cin, int Cout) {
  if (Cin <= 0 || Cout <= 0) return 0;
  const int64_t Cout4 = roundUp4(Cout), Bc = k1x1BlockIn(Cin, Cout4);
  // The last block counts at full width even when narrower: Cin 600 and Cout 510 give Cout4 512,
  // Bc 256 and 3 blocks, so 1572864 bytes.
  return (Cin + Bc - 1) / Bc * Bc * Cout4 * 4;
}

int64_t yew_x86_conv_direct_k1_workspace_size_fma(int H, int W, int Cin, int stride) {
  if (H <= 0 || W <= 0 || Cin <= 0) return 0;
  const int64_t staged = int64_t{Cin} * 32 * 4;
  if (stride == 1) return staged;
  // The decimated planes round up: 5 x 7 becomes 3 x 4 per channel.
  if (stride == 2) return (int64_t{H} + 1) / 2 * ((int64_t{W} + 1) / 2) * Cin * 4 + staged;
  return 0;
}

int64_t yew_x86_conv_direct_k1_workspace_size_avx(int Cin, int Cout) {
  if (Cin <= 0 || Cout <= 0) return 0;
  // Cin staged input rows come first, then Cout result rows, 32 floats each.
  return (int64_t{Cin} + Cout) * 32 * 4;
}

// Weight (o, c) at f Bc Cout4 + 4 ((o / 4) wf + c mod Bc) + o mod 4, f = c / Bc; the rest 0.
void yew_x86_conv_direct_k1_pack_fma(const float *weights, int Cout, int Cin, float *packed) {
  if (!weights || !packed || Cin <= 0 || Cout <= 0) return;
  const int64_t Cout4 = roundUp4(Cout), Bc = k1x1BlockIn(Cin, Cout4);
  const int64_t nb = (Cin + Bc - 1) / Bc;
  memset(packed, 0, static_cast<size_t>(nb * Bc * Cout4) * sizeof(float));
  for (int64_t o = 0; o < Cout; ++o)
    for (int64_t c = 0; c < Cin; ++c) {
      // With Cin 600, Cout4 512 and Bc 256, weight (5, 520) has f = 2 and wf = 88, so it lands at
      // 262144 + 4 (88 + 8) + 1 = 262529.
      const int64_t f = c / Bc, wf = Cin - f * Bc < Bc ? Cin - f * Bc : Bc;
      packed[f * Bc * Cout4 + 4 * ((o / 4) * wf + c % Bc) + o % 4] = weights[o * Cin + c];
    }
}

void yew_x86_conv_direct_k1_stage_avx(const float *source, int count, int source_stride,
                                      int channels, float *destination) {
  if (!source || !destination || count <= 0 || channels <= 0) return;
  const int64_t row = (int64_t{count} + 7) / 8 * 8;
  for (int64_t c = 0; c < channels; ++c) {
    float *d = destination + c * row;
    memcpy(d, source + c * source_stride, static_cast<size_t>(count) * sizeof(float));
    memset(d + count, 0, static_cast<size_t>(row - count) * sizeof(float));
  }
}

void yew_x86_conv_direct_k1_unstage_avx(const float *source, int count, int destination_stride,
                                        int channels, float *destination) {
  if (!source || !destination || count <= 0 || channels <= 0) return;
  // Must match the staging width; padding lanes are not copied back.
  const int64_t row = (int64_t{count} + 7) / 8 * 8;
  for (int64_t c = 0; c < channels; ++c)
    memcpy(destination + c * destination_stride, source + c * row,
           static_cast<size_t>(count) * sizeof(float));
}

void yew_x86_conv_direct_subsample2(float *destination, const float *source, int images,
                                    int channels, int H, int W) {
  if (!destination || !source || images <= 0 || channels <= 0 || H <= 0 || W <= 0) return;
  // Rounding up keeps the last even row: H = 5 reads rows 0, 2 and 4.
  const int64_t Hd = (int64_t{H} + 1) / 2, Wd = (int64_t{W} + 1) / 2, planes = int64_t{images} * channels;
  for (int64_t p = 0; p < planes; ++p) {
    const float *s = source + p * H * W;
    float *d = destination + p * Hd * Wd;
    for (int64_t i = 0; i < Hd; ++i)
      for (int64_t j = 0; j < Wd; ++j) d[i * Wd + j] = s[2 * i * W + 2 * j];
  }
}

}  // extern "C"
