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

// Every member, for the dispatch helper and the tests.
extern const Im2colRow<float> kIm2colF32[2];
extern const Im2colRow<double> kIm2colF64[2];

// The member the CPU record admits now: the vectorised one with AVX or FMA, else the plain one.
Im2colFn<float> im2colFor(Level level);
Im2colFn<double> im2colF64For(Level level);
inline Im2colFn<float> im2col() { return im2colFor(activeLevel()); }
inline Im2colFn<double> im2colF64() { return im2colF64For(activeLevel()); }

}  // namespace yew_x86
#endif

#endif
