// Generic convolution: per image and group one matrix product of the group's weights with the
// group's column matrix (or with the input planes themselves for an unpadded 1x1 filter at
// stride 1), then the bias once per output row.
#include <stddef.h>

#include "conv/im2col.h"
#include "isa_dispatch.h"
#include "yew_x86.h"
#include "yew_x86_conv.h"

namespace {

// The input planes already are the K x P matrix: a 1x1 filter, no padding, stride 1 and an
// output as large as the input (the caller's Ho and Wo are trusted only when they say so; any
// other output goes through the column matrix, which never reads outside the planes).
bool planesAreColumns(int H, int W, int Ho, int Wo, int kh, int kw, int sh, int sw, int ph,
                      int pw) {
  return kh == 1 && kw == 1 && ph == 0 && pw == 0 && sh == 1 && sw == 1 && Ho == H && Wo == W;
}

int64_t gemmWorkspaceFloats() { return yew_x86_sgemm_workspace_size(1, 0, 0, 0) / 4; }

}  // namespace

extern "C" {

int64_t yew_x86_conv_gemm_workspace_size(int threads, int H, int W, int Cin_g, int Ho, int Wo,
                                         int kh, int kw, int stride_h, int stride_w, int pad_h,
                                         int pad_w, int, int, int Cout_g) {
  if (Cin_g < 0 || Ho < 0 || Wo < 0 || kh < 0 || kw < 0 || Cout_g < 0) return 0;
  const int64_t K = int64_t{Cin_g} * kh * kw, P = int64_t{Ho} * Wo;
  int64_t bytes = yew_x86_sgemm_workspace_size(threads < 1 ? 1 : threads, size_t(Cout_g),
                                               size_t(P), size_t(K));
  if (!planesAreColumns(H, W, Ho, Wo, kh, kw, stride_h, stride_w, pad_h, pad_w))
    bytes += K * P * 4;
  return bytes;
}

void yew_x86_conv_gemm_forward(int N, int G, const float *input, int H, int W, int Cin_g, int kh,
                               int kw, const float *weights, int pad_h, int pad_w, int stride_h,
                               int stride_w, int dil_h, int dil_w, int Ho, int Wo, int Cout_g,
                               const float *bias, float *workspace, float *output) {
  if (N <= 0 || G <= 0 || Cout_g <= 0 || Ho <= 0 || Wo <= 0 || Cin_g < 0 || !input || !weights ||
      !workspace || !output)
    return;
  const size_t K = size_t(Cin_g) * size_t(kh) * size_t(kw), P = size_t(Ho) * size_t(Wo);
  float *columns = workspace + gemmWorkspaceFloats();
  const bool direct = planesAreColumns(H, W, Ho, Wo, kh, kw, stride_h, stride_w, pad_h, pad_w);
  yew_x86::Im2colFn<float> build = yew_x86_im2col;
  if (!direct) {
    const yew_x86::Level level = yew_x86::activeLevel();
    if (level >= yew_x86::Level::kAvx) build = yew_x86_im2col_avx;
  }
  const size_t in_group = size_t(Cin_g) * size_t(H) * size_t(W), out_group = size_t(Cout_g) * P;
  for (int n = 0; n < N; ++n) {
    float *image = output + size_t(n) * G * out_group;
    for (int g = 0; g < G; ++g) {
      const float *in = input + (size_t(n) * G + g) * in_group;
      if (!direct)
        build(in, Cin_g, H, W, kh, kw, pad_h, pad_w, stride_h, stride_w, dil_h, dil_w, Ho, Wo,
              columns);
      yew_x86_sgemm(1, size_t(Cout_g), P, K, 1.0f, K, weights + size_t(g) * Cout_g * K, P,
                    direct ? in : columns, workspace, 0.0f, P, image + g * out_group);
    }
    if (bias)
      yew_x86_gemm_add_row_bias(nullptr, size_t(G) * Cout_g, P, P, 1.0f, bias, 1.0f, image);
  }
}

}  // extern "C"
