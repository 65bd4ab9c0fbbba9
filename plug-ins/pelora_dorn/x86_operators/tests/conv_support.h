// Shared support of the convolution tests: one convolution case, seeded data, ordered scalar
// references (the direct order and the column-matrix order) and guarded buffers placed so that
// the kernels see exactly 32-byte aligned workspaces.
#ifndef PELORA_DORN_X86_OPERATORS_TESTS_CONV_SUPPORT_H
#define PELORA_DORN_X86_OPERATORS_TESTS_CONV_SUPPORT_H

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "python_reference.h"
#include "x86_test_support.h"

namespace yew_x86_conv_test {

// One convolution of N images; Cin and Cout are per group.
struct ConvCase {
  int Cin, Cout, H, W, kh, kw;
  int sh = 1, sw = 1, ph = 0, pw = 0, dh = 1, dw = 1, groups = 1, N = 1;

  static int extent(int in, int pad, int dil, int k, int stride) {
    const int span = in + 2 * pad - dil * (k - 1) - 1;
    return span < 0 ? 0 : span / stride + 1;
  }
  int Ho() const { return extent(H, ph, dh, kh, sh); }
  int Wo() const { return extent(W, pw, dw, kw, sw); }
  size_t inputCount() const { return size_t(N) * groups * Cin * H * W; }
  size_t weightCount() const { return size_t(groups) * Cout * Cin * kh * kw; }
  size_t outputCount() const { return size_t(N) * groups * Cout * Ho() * Wo(); }
  // One stream, not thirty concatenations of temporaries: inlined at -O1 under the address
  // sanitizer, those took a second to compile in every program that names its cases.
  std::string name() const {
    std::ostringstream o;
    o << "Cin " << Cin << " Cout " << Cout << " " << H << "x" << W << " k " << kh << "x" << kw
      << " s " << sh << "," << sw << " p " << ph << "," << pw << " d " << dh << "," << dw << " g "
      << groups << " n " << N;
    return o.str();
  }
};

// A square filter with equal strides, pads and dilations.
inline ConvCase squareCase(int Cin, int Cout, int H, int W, int k, int s, int p, int d = 1,
                           int groups = 1, int N = 1) {
  ConvCase c{Cin, Cout, H, W, k, k};
  c.sh = c.sw = s;
  c.ph = c.pw = p;
  c.dh = c.dw = d;
  c.groups = groups;
  c.N = N;
  return c;
}

// Seeded values in [-1, 1) (or small integers, whose sums stay exact).
inline std::vector<float> randomValues(size_t n, unsigned seed, bool integers = false) {
  if (!integers) return yew_x86_test::randomFloats(n, seed);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> di(-3, 3);
  std::vector<float> v(n);
  for (float &x : v) x = float(di(rng));
  return v;
}

inline float mulAdd(bool fused, float a, float b, float s) {
  return fused ? yew_x86_test::fmaOrder(a, b, s) : yew_x86_test::productThenSum(a, b, s);
}

// Input value of one group's plane c at (iy, ix), 0 outside.
inline float at(const float *in, const ConvCase &c, int ch, int iy, int ix) {
  if (iy < 0 || iy >= c.H || ix < 0 || ix >= c.W) return 0.0f;
  return in[(size_t(ch) * c.H + iy) * c.W + ix];
}

// The direct path's order: each output from 0, terms by input channel, then ky, then kx (the
// padding's zero products included), then + bias (0 when NULL). One image of one group.
inline std::vector<float> directReference(const ConvCase &c, const float *in, const float *w,
                                          const float *bias, bool fused) {
  std::vector<float> out(size_t(c.Cout) * c.Ho() * c.Wo());
  for (int o = 0; o < c.Cout; ++o)
    for (int y = 0; y < c.Ho(); ++y)
      for (int x = 0; x < c.Wo(); ++x) {
        float s = 0.0f;
        for (int i = 0; i < c.Cin; ++i)
          for (int ky = 0; ky < c.kh; ++ky)
            for (int kx = 0; kx < c.kw; ++kx)
              s = mulAdd(fused, at(in, c, i, y * c.sh - c.ph + ky * c.dh, x * c.sw - c.pw + kx * c.dw),
                         w[((size_t(o) * c.Cin + i) * c.kh + ky) * c.kw + kx], s);
        volatile float r = s + (bias ? bias[o] : 0.0f);
        out[(size_t(o) * c.Ho() + y) * c.Wo() + x] = r;
      }
  return out;
}

// The generic path's order for all images and groups: column matrix, then each product summed
// from 0 over k = (c kh + ky) kw + kx, then + bias when there is one.
inline std::vector<float> gemmReference(const ConvCase &c, const float *in, const float *w,
                                        const float *bias, bool fused) {
  const int Ho = c.Ho(), Wo = c.Wo();
  const size_t K = size_t(c.Cin) * c.kh * c.kw, P = size_t(Ho) * Wo;
  std::vector<float> out(c.outputCount());
  std::vector<float> col(K * P);
  for (int n = 0; n < c.N; ++n)
    for (int g = 0; g < c.groups; ++g) {
      const float *gin = in + (size_t(n) * c.groups + g) * c.Cin * c.H * c.W;
      for (size_t k = 0; k < K; ++k) {
        const int ch = int(k / (c.kh * c.kw)), ky = int(k / c.kw % c.kh), kx = int(k % c.kw);
        for (int y = 0; y < Ho; ++y)
          for (int x = 0; x < Wo; ++x)
            col[k * P + size_t(y) * Wo + x] =
                at(gin, c, ch, y * c.sh - c.ph + ky * c.dh, x * c.sw - c.pw + kx * c.dw);
      }
      for (int o = 0; o < c.Cout; ++o) {
        const float *wo = w + (size_t(g) * c.Cout + o) * K;
        float *row = out.data() + ((size_t(n) * c.groups + g) * c.Cout + o) * P;
        for (size_t p = 0; p < P; ++p) {
          float s = 0.0f;
          for (size_t k = 0; k < K; ++k) s = mulAdd(fused, wo[k], col[k * P + p], s);
          volatile float r = bias ? s + bias[size_t(g) * c.Cout + o] : s;
          row[p] = r;
        }
      }
    }
  return out;
}

// A guarded workspace whose start is 32-byte aligned but not 64-byte aligned, so a kernel that
// assumes more alignment than promised faults or misreads; its end runs into the guard page
// within 60 bytes of the bytes asked for.
class AlignedWorkspace {
 public:
  explicit AlignedWorkspace(int64_t bytes) {
    size_t floats = (size_t(bytes < 0 ? 0 : bytes) / 4 + 7) / 8 * 8;
    if (floats * 4 % 64 == 0) floats += 8;
    buf_ = std::make_unique<yew_x86_test::GuardedBuffer<float>>(floats);
  }
  float *data() { return buf_->data(); }
  bool canariesIntact() const { return buf_->canariesIntact(); }

 private:
  std::unique_ptr<yew_x86_test::GuardedBuffer<float>> buf_;
};

// Copies values into a guarded buffer of exactly their size.
inline std::unique_ptr<yew_x86_test::GuardedBuffer<float>> guarded(const std::vector<float> &v) {
  auto b = std::make_unique<yew_x86_test::GuardedBuffer<float>>(v.size());
  for (size_t i = 0; i < v.size(); ++i) (*b)[i] = v[i];
  return b;
}

// Index of the first element whose bits differ (NaNs alike), or -1.
inline long firstDifference(const float *got, const std::vector<float> &want) {
  for (size_t i = 0; i < want.size(); ++i)
    if (!yew_x86_test::sameValue(got[i], want[i])) return long(i);
  return -1;
}

// torch's float64 conv2d of every case in one python run. data holds, per case, the input (all
// images and groups), the weights and the bias (empty for none). Returns the outputs in order.
inline std::vector<yew_x86_test::Values> torchConv2d(
    const std::vector<ConvCase> &cases, const std::vector<yew_x86_test::Values> &data) {
  std::ostringstream prog;
  prog << "import torch\nF = torch.nn.functional\nshapes = [";
  for (const ConvCase &c : cases)
    prog << "(" << c.N << "," << c.groups << "," << c.Cin << "," << c.Cout << "," << c.H << ","
         << c.W << "," << c.kh << "," << c.kw << "," << c.sh << "," << c.sw << "," << c.ph << ","
         << c.pw << "," << c.dh << "," << c.dw << "),";
  prog << "]\n"
          "for i, (n, g, ci, co, h, w, kh, kw, sh, sw, ph, pw, dh, dw) in enumerate(shapes):\n"
          "    x = torch.from_numpy(inputs[3*i]).reshape(n, g*ci, h, w)\n"
          "    wt = torch.from_numpy(inputs[3*i+1]).reshape(g*co, ci, kh, kw)\n"
          "    b = torch.from_numpy(inputs[3*i+2]) if inputs[3*i+2].size else None\n"
          "    outputs.append(F.conv2d(x, wt, b, stride=(sh, sw), padding=(ph, pw),\n"
          "                            dilation=(dh, dw), groups=g).numpy())\n";
  return yew_x86_test::pythonReference(prog.str(), data);
}

// Random cases checked against torch within 1e-5 relative: add the cases, then check with the
// path under test, which gets each case's input, weights and bias (NULL for none).
class TorchCases {
 public:
  using Run = std::function<std::vector<float>(const ConvCase &, const std::vector<float> &in,
                                               const std::vector<float> &w, const float *bias)>;
  void add(const ConvCase &c, unsigned seed, bool bias) {
    cases_.push_back(c);
    for (const std::vector<float> &v :
         {randomValues(c.inputCount(), seed), randomValues(c.weightCount(), seed + 1),
          bias ? randomValues(size_t(c.groups) * c.Cout, seed + 2) : std::vector<float>()})
      data_.emplace_back(v.begin(), v.end());
  }
  void check(const Run &run) const {
    const std::vector<yew_x86_test::Values> want = torchConv2d(cases_, data_);
    ASSERT_EQ(want.size(), cases_.size());
    for (size_t i = 0; i < cases_.size(); ++i) {
      SCOPED_TRACE(cases_[i].name());
      const std::vector<float> in(data_[3 * i].begin(), data_[3 * i].end());
      const std::vector<float> w(data_[3 * i + 1].begin(), data_[3 * i + 1].end());
      const std::vector<float> b(data_[3 * i + 2].begin(), data_[3 * i + 2].end());
      const std::vector<float> out = run(cases_[i], in, w, b.empty() ? nullptr : b.data());
      ASSERT_EQ(want[i].size(), out.size());
      for (size_t j = 0; j < out.size(); ++j)
        ASSERT_NEAR(out[j], want[i][j], 1e-5 * std::max(1.0, std::fabs(want[i][j]))) << j;
    }
  }

 private:
  std::vector<ConvCase> cases_;
  std::vector<yew_x86_test::Values> data_;
};

}  // namespace yew_x86_conv_test

#endif
