// Test support of the pointwise and per-channel convolutions: random planes, guarded copies and
// the ordered scalar references each kernel must match bit for bit.
#ifndef PELORA_DORN_X86_OPERATORS_TESTS_CONV_POINTWISE_SUPPORT_H
#define PELORA_DORN_X86_OPERATORS_TESTS_CONV_POINTWISE_SUPPORT_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "x86_test_support.h"

namespace yew_x86_test {

// Whether this processor runs the FMA bodies (called directly, without the record).
inline bool fmaRuns() {
  for (const LevelCase &c : supportedLevels())
    if (c.level == yew_x86::Level::kFma) return true;
  return false;
}

// A guarded copy: a read or write one past the end faults.
inline void copyInto(GuardedBuffer<float> &b, const std::vector<float> &v) {
  for (size_t i = 0; i < v.size(); ++i) b[i] = v[i];
}

// Index of the first element that differs bit for bit, or -1.
inline int64_t firstMismatch(const float *got, const std::vector<float> &want) {
  for (size_t i = 0; i < want.size(); ++i)
    if (!sameValue(got[i], want[i])) return static_cast<int64_t>(i);
  return -1;
}

inline float madd(bool fused, float a, float b, float c) {
  return fused ? fmaOrder(a, b, c) : productThenSum(a, b, c);
}

// 1x1 convolution, weights Cout x Cin. FMA order: the input channels fall into the blocks of
// the packing (all of Cin while Cout4 x Cin <= 275251.2, else 256); the first block starts
// from the bias, every later one from 0 and is added to the output once. Otherwise one chain
// from the bias, the product rounded before each sum.
inline std::vector<float> reference1x1(const std::vector<float> &in, int64_t P, int Cin,
                                       const std::vector<float> &w, const float *bias, int Cout,
                                       bool fused) {
  const int64_t Cout4 = (Cout + 3) / 4 * 4;
  const int64_t Bc = !fused || Cout4 * Cin * 5 <= 1376256 ? Cin : std::min(Cin, 256);
  std::vector<float> out(static_cast<size_t>(Cout * P));
  for (int64_t o = 0; o < Cout; ++o)
    for (int64_t p = 0; p < P; ++p) {
      float result = 0.0f;
      for (int64_t m = 0; m < Cin; m += Bc) {
        float acc = m == 0 && bias ? bias[o] : 0.0f;
        for (int64_t c = m; c < std::min<int64_t>(Cin, m + Bc); ++c)
          acc = madd(fused, w[o * Cin + c], in[c * P + p], acc);
        result = m == 0 ? acc : result + acc;
      }
      out[o * P + p] = result;
    }
  return out;
}

// Depthwise convolution, filters Ch x k x k: from the bias, taps row-major, input outside the
// image read as 0.
inline std::vector<float> referenceDepthwise(const std::vector<float> &in, int Ch, int H, int W,
                                             int k, int s, int padH, int padW,
                                             const std::vector<float> &f, const float *bias,
                                             bool fused, int *outH, int *outW) {
  const int oh = (H + 2 * padH - k) / s + 1, ow = (W + 2 * padW - k) / s + 1;
  *outH = oh;
  *outW = ow;
  std::vector<float> out(static_cast<size_t>(Ch) * oh * ow);
  for (int64_t c = 0; c < Ch; ++c)
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        float acc = bias ? bias[c] : 0.0f;
        for (int ky = 0; ky < k; ++ky)
          for (int kx = 0; kx < k; ++kx) {
            const int iy = y * s - padH + ky, ix = x * s - padW + kx;
            const float v = iy >= 0 && iy < H && ix >= 0 && ix < W ? in[(c * H + iy) * W + ix] : 0.0f;
            acc = madd(fused, f[(c * k + ky) * k + kx], v, acc);
          }
        out[(c * oh + y) * ow + x] = acc;
      }
  return out;
}

struct ConvShape {
  int inC, outC, H, W, kH, kW, sH, sW, pH, pW, outH, outW;
};

// Row-scatter order: from the bias; per tap (ky, then kx) that reaches the image, the sum over
// the input channels starts from 0 in ascending order and is added once. Weights
// [outC][inC][kH][kW].
inline std::vector<float> referenceRowScatter(const std::vector<float> &in, const ConvShape &s,
                                              const std::vector<float> &w, const float *bias,
                                              bool fused) {
  std::vector<float> out(static_cast<size_t>(s.outC) * s.outH * s.outW);
  for (int64_t oc = 0; oc < s.outC; ++oc)
    for (int y = 0; y < s.outH; ++y)
      for (int x = 0; x < s.outW; ++x) {
        float acc = bias ? bias[oc] : 0.0f;
        for (int ky = 0; ky < s.kH; ++ky)
          for (int kx = 0; kx < s.kW; ++kx) {
            const int iy = y * s.sH - s.pH + ky, ix = x * s.sW - s.pW + kx;
            if (iy < 0 || iy >= s.H || ix < 0 || ix >= s.W) continue;
            float sum = 0.0f;
            for (int64_t ic = 0; ic < s.inC; ++ic)
              sum = madd(fused, w[((oc * s.inC + ic) * s.kH + ky) * s.kW + kx],
                         in[(ic * s.H + iy) * s.W + ix], sum);
            acc = acc + sum;
          }
        out[(oc * s.outH + y) * s.outW + x] = acc;
      }
  return out;
}

}  // namespace yew_x86_test

#endif
