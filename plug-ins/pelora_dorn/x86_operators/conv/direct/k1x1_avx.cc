// 1x1 convolution at stride 1 on AVX processors without FMA: blocks of 32 pixels and pairs of
// output channels over the caller's weights, the product rounded before the sum; the partial
// last block goes through staging rows in both directions so no pixel outside a plane is
// touched. Compiled for AVX alone.
#include <immintrin.h>
#include <string.h>

#include "yew_x86_conv_pointwise.h"

namespace {

// C output channels (rows of w, Cin apart) over 8 x NV staged pixels (rows `rs` apart).
template <int NV, int C>
void pairBlock(const float *stage, int64_t rs, const float *w, int Cin, const float *bias,
               float *dst, int64_t ds) {
  // At the largest size, 2 channels by 4 vectors, this takes 8 accumulators beside 4 pixel vectors
  // and 1 weight, which fits the 16 AVX registers.
  __m256 acc[C][NV];
  #pragma GCC unroll 16
  for (int j = 0; j < C; ++j) {
    // The sum starts from the bias, so it is added once, before the products; the final store
    // overwrites dst instead of accumulating into it.
    const __m256 b = bias ? _mm256_set1_ps(bias[j]) : _mm256_setzero_ps();
    #pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) acc[j][v] = b;
  }
  for (int c = 0; c < Cin; ++c) {
    __m256 x[NV];
    #pragma GCC unroll 16
    // Every load is a full vector, so each staged row must hold 8 x NV readable floats, padding
    // included.
    for (int v = 0; v < NV; ++v) x[v] = _mm256_loadu_ps(stage + c * rs + 8 * v);
    #pragma GCC unroll 16
    for (int j = 0; j < C; ++j) {
      const __m256 wv = _mm256_set1_ps(w[int64_t{j} * Cin + c]);
      #pragma GCC unroll 16
      for (int v = 0; v < NV; ++v) acc[j][v] = _mm256_add_ps(_mm256_mul_ps(wv, x[v]), acc[j][v]);
    }
  }
  #pragma GCC unroll 16
  for (int j = 0; j < C; ++j)
    #pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) _mm256_storeu_ps(dst + j * ds + 8 * v, acc[j][v]);
}

template <int NV>
void allChannels(const float *stage, int64_t rs, const float *w, int Cin, const float *bias,
                 int Cout, float *dst, int64_t ds) {
  int o = 0;
  // Cout = 5 runs pairs at 0 and 2, then a single channel at 4. The bias pointer is advanced only
  // when present, so that pairBlock still sees null.
  for (; o + 2 <= Cout; o += 2)
    pairBlock<NV, 2>(stage, rs, w + int64_t{o} * Cin, Cin, bias ? bias + o : nullptr,
                     dst + o * ds, ds);
  if (o < Cout)
    pairBlock<NV, 1>(stage, rs, w + int64_t{o} * Cin, Cin, bias ? bias + o : nullptr,
                     dst + o * ds, ds);
}

}  // namespace

extern "C" {

void yew_x86_conv_direct_k1_stage_avx(const float *source, int count, int source_stride,
                                      int channels, float *destination) {
  if (!source || !destination || count <= 0 || channels <= 0) return;
  // Rounds up to whole vectors: 13 pixels give rows of 16 with 3 trailing zeros.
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
  const int64_t row = (int64_t{count} + 7) / 8 * 8;
  for (int64_t c = 0; c < channels; ++c)
    memcpy(destination + c * destination_stride, source + c * row,
           static_cast<size_t>(count) * sizeof(float));
}

void yew_x86_conv_direct_k1s1_avx(const float *input, int H, int W, int Cin,
                                  const float *weights, const float *bias, int Cout,
                                  float *workspace, float *output) {
  if (!input || !weights || !workspace || !output || H <= 0 || W <= 0 || Cin <= 0 || Cout <= 0)
    return;
  // P = 100 gives nb = 3 full blocks and rr = 4 leftover pixels.
  const int64_t P = int64_t{H} * W, nb = P / 32, rr = P - 32 * nb;
  // Results start after the Cin staged rows of 32 floats, so the kernel never overwrites input it
  // still has to read; Cout x 32 floats must follow.
  float *results = workspace + int64_t{Cin} * 32;
  for (int64_t b = 0; b < nb; ++b) {
    // Gathers the same 32 pixels of every channel into dense rows, since in the input they lie P
    // floats apart. The results go straight to the output because all 32 pixels belong to the
    // plane.
    for (int64_t c = 0; c < Cin; ++c)
      memcpy(workspace + c * 32, input + c * P + 32 * b, 32 * sizeof(float));
    allChannels<4>(workspace, 32, weights, Cin, bias, Cout, output + 32 * b, P);
  }
  if (rr == 0) return;
  // rr is 1 to 31 here, so Wr is 8, 16, 24 or 32; it is also the row spacing that staging and
  // unstaging compute for themselves from rr.
  const int64_t Wr = (rr + 7) / 8 * 8;
  yew_x86_conv_direct_k1_stage_avx(input + 32 * nb, static_cast<int>(rr), static_cast<int>(P),
                                   Cin, workspace);
  // The vector count is a template argument, so the run-time width has to pick an instantiation;
  // rr from 25 to 31 takes case 4.
  switch (Wr / 8) {
    case 4: allChannels<4>(workspace, Wr, weights, Cin, bias, Cout, results, Wr); break;
    case 3: allChannels<3>(workspace, Wr, weights, Cin, bias, Cout, results, Wr); break;
    case 2: allChannels<2>(workspace, Wr, weights, Cin, bias, Cout, results, Wr); break;
    default: allChannels<1>(workspace, Wr, weights, Cin, bias, Cout, results, Wr); break;
  }
  // Only rr values per channel are copied. Storing the padded vectors directly would run into the
  // next channel's plane, or past the end of the output after the last one.
  yew_x86_conv_direct_k1_unstage_avx(results, static_cast<int>(rr), static_cast<int>(P), Cout,
                                     output + 32 * nb);
}

}  // extern "C"
