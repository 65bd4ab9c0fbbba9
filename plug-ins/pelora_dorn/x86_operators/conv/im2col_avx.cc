// The vectorised im2col members (AVX instructions only).
#include "conv/im2col_kernels.h"
#include "simd/lanes_avx.h"

namespace yew_x86::conv {

// Binds the shared im2colBody to the AVX lanes, one entry per element type. Arguments pass through
// unchanged, so a null pointer or non-positive size makes the body return with columns unwritten;
// otherwise it writes C x kh x kw rows of Ho x Wo values.
void im2colAvxF32(const float *input, int C, int H, int W, int kh, int kw, int pad_h, int pad_w,
                  int stride_h, int stride_w, int dil_h, int dil_w, int Ho, int Wo,
                  float *columns) {
  im2colBody<Avx<float>>(input, C, H, W, kh, kw, pad_h, pad_w, stride_h, stride_w, dil_h, dil_w,
                         Ho, Wo, columns);
}

void im2colAvxF64(const double *input, int C, int H, int W, int kh, int kw, int pad_h, int pad_w,
                  int stride_h, int stride_w, int dil_h, int dil_w, int Ho, int Wo,
                  double *columns) {
  im2colBody<Avx<double>>(input, C, H, W, kh, kw, pad_h, pad_w, stride_h, stride_w, dil_h,
                          dil_w, Ho, Wo, columns);
}

}  // namespace yew_x86::conv
