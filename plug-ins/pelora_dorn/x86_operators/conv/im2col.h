// The column matrix of one convolution group: K = C x kh x kw rows of P = Ho x Wo values, row
// k = (c x kh + ky) x kw + kx, column oy x Wo + ox, holding the input of channel c at
// (oy x stride_h - pad_h + ky x dil_h, ox x stride_w - pad_w + kx x dil_w), 0 outside the
// C planes of H x W. Every form writes exactly that matrix, bit for bit.
#ifndef PELORA_DORN_X86_OPERATORS_CONV_IM2COL_H
#define PELORA_DORN_X86_OPERATORS_CONV_IM2COL_H

#include "isa_dispatch.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Arguments: input, C, H, W, kh, kw, pad_h, pad_w, stride_h, stride_w, dil_h, dil_w, Ho, Wo,
 * columns. Nothing is written when a size is not positive, a stride or dilation is not positive
 * or a pointer is NULL. Pads may be negative (they crop). */
void yew_x86_im2col(const float *input, int C, int H, int W, int kh, int kw, int pad_h,
                    int pad_w, int stride_h, int stride_w, int dil_h, int dil_w, int Ho, int Wo,
                    float *columns);
/* The vectorised form; on a CPU record without AVX or FMA it runs the plain form instead. */
void yew_x86_im2col_avx(const float *input, int C, int H, int W, int kh, int kw, int pad_h,
                        int pad_w, int stride_h, int stride_w, int dil_h, int dil_w, int Ho,
                        int Wo, float *columns);
/* Another name of yew_x86_im2col_avx. */
void yew_x86_im2col_fp32_avx(const float *input, int C, int H, int W, int kh, int kw, int pad_h,
                             int pad_w, int stride_h, int stride_w, int dil_h, int dil_w, int Ho,
                             int Wo, float *columns);
/* The double-precision matrix, with the form the CPU record admits. */
void yew_x86_im2col_f64(const double *input, int C, int H, int W, int kh, int kw, int pad_h,
                        int pad_w, int stride_h, int stride_w, int dil_h, int dil_w, int Ho,
                        int Wo, double *columns);

#ifdef __cplusplus
}

namespace yew_x86 {

template <class T>
using Im2colFn = void (*)(const T *input, int C, int H, int W, int kh, int kw, int pad_h,
                          int pad_w, int stride_h, int stride_w, int dil_h, int dil_w, int Ho,
                          int Wo, T *columns);

// One member of the family: the plain member has level kNone so that it is found whatever the
// record holds; the vectorised member serves the AVX and FMA levels.
template <class T>
struct Im2colRow {
  const char *name;
  Level level;
  Im2colFn<T> run;
};

// The plain member and one per row of im2col_levels.inc.
constexpr unsigned kIm2colMembers = 1
#define YEW_IM2COL_LEVEL(...) +1
#include "conv/im2col_levels.inc"
#undef YEW_IM2COL_LEVEL
    ;

// Every member, for the dispatch helper and the tests.
extern const Im2colRow<float> kIm2colF32[kIm2colMembers];
extern const Im2colRow<double> kIm2colF64[kIm2colMembers];

// The members of the table rows.
#define YEW_IM2COL_ARGS(T)                                                                    \
  const T *input, int C, int H, int W, int kh, int kw, int pad_h, int pad_w, int stride_h,    \
      int stride_w, int dil_h, int dil_w, int Ho, int Wo, T *columns
namespace conv {
#define YEW_IM2COL_LEVEL(name, level)                 \
  void im2col_##name##_f32(YEW_IM2COL_ARGS(float));   \
  void im2col_##name##_f64(YEW_IM2COL_ARGS(double));
#include "conv/im2col_levels.inc"
#undef YEW_IM2COL_LEVEL
}  // namespace conv

// The member the CPU record admits now: the vectorised one with AVX or FMA, else the plain one.
Im2colFn<float> im2colFor(Level level);
Im2colFn<double> im2colF64For(Level level);
inline Im2colFn<float> im2col() { return im2colFor(activeLevel()); }
inline Im2colFn<double> im2colF64() { return im2colF64For(activeLevel()); }

}  // namespace yew_x86
#endif

#endif
