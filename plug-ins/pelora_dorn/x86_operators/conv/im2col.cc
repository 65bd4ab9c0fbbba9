// The plain im2col members, the family tables and the entry points. Plain x86-64.
#include "conv/im2col.h"

#include "conv/im2col_kernels.h"
#include "simd/lanes_scalar.h"

namespace yew_x86 {

// Binds the im2col implementations to their callers through two tables, one for float and one for
// double. Each table starts with the plain member and continues with the rows of the shared level
// list. The selectors pick a row for a CPU level, and the exported functions either take the plain
// row directly or go through a selector with the active level.
const Im2colRow<float> kIm2colF32[kIm2colMembers] = {
    {"plain", Level::kNone, conv::im2colBody<Scalar<float>>},
#define YEW_IM2COL_LEVEL(name, level) {#name, Level::level, conv::im2col_##name##_f32},
#include "conv/im2col_levels.inc"
#undef YEW_IM2COL_LEVEL
};
// Expands the same list as the float table, so both hold the same levels in the same order.
const Im2colRow<double> kIm2colF64[kIm2colMembers] = {
    {"plain_f64", Level::kNone, conv::im2colBody<Scalar<double>>},
#define YEW_IM2COL_LEVEL(name, level) {#name "_f64", Level::level, conv::im2col_##name##_f64},
#include "conv/im2col_levels.inc"
#undef YEW_IM2COL_LEVEL
};

// The result is dereferenced unchecked, which relies on the kNone row matching at any level.
Im2colFn<float> im2colFor(Level level) { return bestFor(kIm2colF32, level)->run; }
Im2colFn<double> im2colF64For(Level level) { return bestFor(kIm2colF64, level)->run; }

}  // namespace yew_x86

extern "C" {

void yew_x86_im2col(const float *input, int C, int H, int W, int kh, int kw, int pad_h,
                    int pad_w, int stride_h, int stride_w, int dil_h, int dil_w, int Ho, int Wo,
                    float *columns) {
  // Index 0 bypasses the level choice, so the plain row must stay first.
  yew_x86::kIm2colF32[0].run(input, C, H, W, kh, kw, pad_h, pad_w, stride_h, stride_w, dil_h,
                             dil_w, Ho, Wo, columns);
}

void yew_x86_im2col_avx(const float *input, int C, int H, int W, int kh, int kw, int pad_h,
                        int pad_w, int stride_h, int stride_w, int dil_h, int dil_w, int Ho,
                        int Wo, float *columns) {
  // The member is looked up on every call; nothing is cached here.
  yew_x86::im2col()(input, C, H, W, kh, kw, pad_h, pad_w, stride_h, stride_w, dil_h, dil_w, Ho,
                    Wo, columns);
}

void yew_x86_im2col_fp32_avx(const float *input, int C, int H, int W, int kh, int kw, int pad_h,
                             int pad_w, int stride_h, int stride_w, int dil_h, int dil_w, int Ho,
                             int Wo, float *columns) {
  yew_x86_im2col_avx(input, C, H, W, kh, kw, pad_h, pad_w, stride_h, stride_w, dil_h, dil_w, Ho,
                     Wo, columns);
}

void yew_x86_im2col_f64(const double *input, int C, int H, int W, int kh, int kw, int pad_h,
                        int pad_w, int stride_h, int stride_w, int dil_h, int dil_w, int Ho,
                        int Wo, double *columns) {
  // Unlike float, double has no exported entry here that is fixed to the plain member.
  yew_x86::im2colF64()(input, C, H, W, kh, kw, pad_h, pad_w, stride_h, stride_w, dil_h, dil_w,
                       Ho, Wo, columns);
}

}  // extern "C"
