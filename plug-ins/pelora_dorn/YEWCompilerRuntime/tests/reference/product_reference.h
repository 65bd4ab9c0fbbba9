// Ordered scalar references of the product-based entries: each runs the GEMM family's ordered
// reference of its level (the few-rows path where the FMA level takes it) and then the entry's
// own passes in its order of operations, so results compare bit for bit. Defined in
// product_reference.cc, which compiles optimised (references.cmake) however its callers compile.
#ifndef YEW_RUNTIME_TESTS_REFERENCE_PRODUCT_REFERENCE_H
#define YEW_RUNTIME_TESTS_REFERENCE_PRODUCT_REFERENCE_H

#include <stdint.h>
#include <string.h>

#include <cmath>
#include <vector>

#include "gemm_reference.h"

namespace yew_ref {

// sgemm_<level>: the few-rows path for 'N', 'T' below 8 rows at the FMA level, else blocked.
void levelSgemm(const Gemm &g, bool fma);

// gemm_bias_fp32_<level> with bias mode 1 and scale 1: C cleared, the product, then + bias[j].
void levelBiasedGemm(const float *A, const float *B, const float *bias, bool ta, bool tb, int M,
                     int N, int K, float *C, bool fma);

// One product op(A) op(B) into C (m x n).
void matmulItem(char ta, char tb, const float *A, const float *B, int m, int n, int k, float *C,
                bool fma);

void fullyConnected(const float *in, const float *W, const float *bias, int M, int K, int N,
                    float *out, bool fma);

float sigmoid(float x);

// weights[d] = {W, R, Wb, Rb}; Y [T, B, D, H]; Yh [D, B, H] or null.
void gru(int T, int B, int I, int H, int D, const float *X, const float *h0,
         const float *const weights[2][4], float *Y, float *Yh, bool fma);

void chainCrf(const float *X, const float *mask, const float *Ws, const float *bs, const float *Wt,
              const float *bt, const float *Tm, int P, int K, int L, bool bigram, float *E,
              bool fma);

// Correlation of X [N, C, H, W] with F [Nf, Cf, kh, kw] in groups: im2col and the level's GEMM
// per slice (the slice's data as the column matrix for 1 x 1 filters).
std::vector<float> correlation(const float *X, const float *F, int N, int C, int H, int W, int Nf,
                               int Cf, int kh, int kw, int G, bool fma);

// Transposed convolution: the SSE GEMM's column product per image, col2im, then + bias.
std::vector<float> deconv(const float *X, const float *Wt, const float *bias, int N, int Ci, int Hi,
                          int Wi, int Co, int kh, int kw, int sh, int sw, int ph, int pw, int dh,
                          int dw);

// The locally connected filter on the first plane; columns below `fusedEnd` of each row fused.
std::vector<float> localConv(const float *in, const float *w, bool bias, int C, int H, int W, int k,
                             int p, int fusedEnd);

}  // namespace yew_ref

#endif
