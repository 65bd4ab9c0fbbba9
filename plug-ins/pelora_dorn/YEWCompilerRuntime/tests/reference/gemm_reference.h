// Ordered scalar references of the generated GEMM family: each follows the kernels' order of
// operations step by step, so results compare bit for bit. Defined in gemm_reference.cc, which
// compiles optimised (references.cmake) however its callers compile.
#ifndef YEW_RUNTIME_TESTS_REFERENCE_GEMM_REFERENCE_H
#define YEW_RUNTIME_TESTS_REFERENCE_GEMM_REFERENCE_H

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "x86_test_support.h"

namespace yew_ref {

// One multiply-add in either order, as the operator library's tests define them.
using yew_x86_test::fmaOrder;
using yew_x86_test::productThenSum;

struct Gemm {
  char ta, tb;
  int M, N, K;
  float alpha;
  int lda;
  const float *A;
  int ldb;
  const float *B;
  float beta;
  int ldc;
  float *C;
  float a(int i, int k) const {
    return ta == 'N' ? A[static_cast<int64_t>(i) * lda + k] : A[static_cast<int64_t>(k) * lda + i];
  }
  float b(int k, int j) const {
    return tb == 'N' ? B[static_cast<int64_t>(k) * ldb + j] : B[static_cast<int64_t>(j) * ldb + k];
  }
};

// The blocked path: per element a k-ordered chain from +0 (fused, or product then sum), then the
// write-back rule of its 288 x 288 block (full blocks: exact copy, or fused at the FMA level).
void blockedSgemm(const Gemm &g, bool fma);

// The few-rows path ("N", "T", M < 8): rows in a group of 4 (when M >= 4), then 3, 2 or 1;
// per group its column step and depth step; tiled columns sum lanes k mod 8 by fused chains
// below the last whole depth step, then the depth tail product then sum; the other columns
// are plain sequential dot products.
void fewRowsSgemm(const Gemm &g);

// The product in double precision, for tolerance checks.
std::vector<double> doubleGemm(const Gemm &g);

struct ConvGeometry {
  int C, in_h, in_w, out_h, out_w, kh, kw, pad_h, pad_w, stride_h, stride_w, dil_h, dil_w;
};

// The column matrix by its definition, positions found in integers.
std::vector<float> im2col(const float *image, const ConvGeometry &q);

// col2im: scale (or clear) each plane, then add the column values in (ky, kx, oh, ow) order.
void col2im(const float *col, const ConvGeometry &q, float beta, float *image);

// The implicit-GEMM tile: per output its own fused chain over the input channels from +0,
// added once to the stored value.
void implicitTile(float *out, const float *in, const float *panels, int step, int pixels,
                  int channels, int depth, int ops, int ips);

struct ConvShape {
  int N, G, ICg, OCg, H, W, kh, kw, stride_h, stride_w, pad_h, pad_w;
  int OH() const { return (H + 2 * pad_h - kh) / stride_h + 1; }
  int OW() const { return (W + 2 * pad_w - kw) / stride_w + 1; }
};

// The whole implicit-GEMM convolution on the unpacked filter: bias, then per kernel row and
// column in order the input-channel chain of that tap, added once.
std::vector<float> implicitConv(const ConvShape &s, const float *input, const float *filter,
                                const float *bias);

}  // namespace yew_ref

#endif
