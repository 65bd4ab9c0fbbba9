// The local convolution against its ordered reference (bit for bit at every level) and a numpy
// loop in float64 (one python run), and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "conv_support.h"
#include "python_reference.h"
#include "x86_test_support.h"
#include "yew_x86.h"
#include "yew_x86_conv.h"

namespace {

using yew_x86::Level;
using yew_x86_test::GuardedBuffer;

struct LocalCase {
  int N, H, W, k, pad;
  bool bias;
  // Every output position has its own weight for each of the k x k taps, so there is one H x W
  // plane per tap, and the bias adds a last plane. With k 5 and bias that is 25 + 1 = 26 planes.
  int planes() const { return k * k + (bias ? 1 : 0); }
  std::string name() const {
    std::ostringstream o;
    o << "N " << N << " " << H << "x" << W << " k " << k << " pad " << pad
      << (bias ? " bias" : "");
    return o.str();
  }
};

// Rows past 32 and 16 columns with tails, padding beyond what the kernel needs, a 1x1 kernel.
const std::vector<LocalCase> kCases = {
    {1, 8, 8, 5, 2, false}, {1, 8, 8, 5, 2, true},   {2, 7, 13, 3, 1, true},
    {1, 1, 1, 1, 0, false}, {1, 5, 37, 3, 2, true},  {1, 9, 49, 7, 3, false},
    {2, 4, 17, 3, 1, false},
};

// Owns p from the constructor to the destructor. It is passed by reference, since a copy would
// destroy the same p a second time.
struct Descs {
  yew_x86_tensor_desc_t in{}, kt{}, out{};
  yew_x86_local_conv_param *p = nullptr;
  // A kernelW or planes below 0 stands for the right value of the case. The refusal rows pass
  // other values to get a kernel descriptor that disagrees with the image.
  Descs(const LocalCase &c, int stride = 1, int channels = 1, int kernelW = -1, int planes = -1) {
    EXPECT_EQ(yew_x86_local_conv_param_create(&p), 0);
    yew_x86_local_conv_param_set(p, c.bias, c.k, stride, stride, c.pad);
    yew_x86_tensor_desc_set_4d(101, c.W, c.H, channels, c.N, &in);
    yew_x86_tensor_desc_set_4d(101, kernelW < 0 ? c.W : kernelW, c.H,
                               planes < 0 ? c.planes() : planes, 1, &kt);
    int64_t nd = 0, dims[4] = {};
    EXPECT_EQ(yew_x86_local_conv_output_shape(p, &in, &kt, &nd, dims), 0);
    yew_x86_tensor_desc_set_4d(101, dims[0], dims[1], dims[2], dims[3], &out);
    // The check is not given the kernel descriptor, so a kernel of the wrong shape passes here and
    // is left for the forward call to refuse.
    EXPECT_EQ(yew_x86_local_conv_check(p, &in, &out), 0);
  }
  ~Descs() { yew_x86_local_conv_param_destroy(p); }
};

struct Result {
  int status;
  std::vector<float> out;
};

// Asks the library for the workspace size, runs one forward on guarded copies of the inputs and
// hands back the status with whatever the output then holds, also after a refusal.
Result run(const Descs &d, const LocalCase &c, const std::vector<float> &in,
           const std::vector<float> &kernels) {
  yew_x86_context ctx{1};
  int64_t bytes = 0;
  EXPECT_EQ(yew_x86_local_conv_workspace_size(&ctx, d.p, &d.in, &d.kt, &d.out, &bytes), 0);
  auto gi = yew_x86_conv_test::guarded(in), gk = yew_x86_conv_test::guarded(kernels);
  GuardedBuffer<float> work(size_t(bytes / 4)), out(size_t(d.out.count));
  // The marker must be in place before the call: a refused forward is recognised by an output that
  // is still 42 throughout.
  for (size_t i = 0; i < out.size(); ++i) out[i] = 42.0f;
  Result r;
  r.status = yew_x86_local_conv_forward(&ctx, d.p, &d.in, gi->data(), &d.kt, gk->data(),
                                        work.data(), &d.out, out.data());
  EXPECT_TRUE(out.canariesIntact() && work.canariesIntact());
  r.out.assign(out.data(), out.data() + out.size());
  return r;
}

// Taps in (i, j) order, each output from its bias (or 0), fused at the FMA level.
std::vector<float> reference(const LocalCase &c, const std::vector<float> &in,
                             const std::vector<float> &kt, bool fused) {
  const size_t plane = size_t(c.H) * c.W;
  std::vector<float> out(plane * c.N);
  for (int n = 0; n < c.N; ++n)
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) {
        const size_t at = size_t(y) * c.W + x;
        // The bias plane follows the k x k weight planes. For k 5 on an 8x8 image it starts at 25
        // x 64 = 1600.
        float s = c.bias ? kt[size_t(c.k) * c.k * plane + at] : 0.0f;
        for (int i = 0; i < c.k; ++i)
          for (int j = 0; j < c.k; ++j) {
            // With pad 2 the first tap of output (0, 0) reads (-2, -2), which lies outside the
            // image.
            const int iy = y + i - c.pad, ix = x + j - c.pad;
            // The range test comes before the indexing, so a negative iy or ix never forms an
            // index. A tap outside reads 0 but still takes its turn in the multiply-add chain.
            const float v =
                iy < 0 || iy >= c.H || ix < 0 || ix >= c.W ? 0.0f : in[n * plane + iy * c.W + ix];
            // The weight is looked up at the output position, not the input position, and the
            // running sum is the addend, so the order of the taps decides the rounding.
            s = yew_x86_conv_test::mulAdd(fused, v, kt[(size_t(i) * c.k + j) * plane + at], s);
          }
        out[n * plane + at] = s;
      }
  return out;
}

TEST(LocalConvOperator, MatchesOrderedReferenceAndNumpy) {
  std::vector<yew_x86_test::Values> data;
  std::ostringstream prog;
  prog << "import numpy as np\nshapes = [";
  for (size_t i = 0; i < kCases.size(); ++i) {
    const LocalCase &c = kCases[i];
    prog << "(" << c.N << "," << c.H << "," << c.W << "," << c.k << "," << c.pad << ","
         << (c.bias ? 1 : 0) << "),";
    // Case i fills entries 2i (image) and 2i + 1 (kernel), the same places the python program and
    // the level loop read. The seeds follow the same pattern, so no two arrays share one.
    for (const std::vector<float> &v :
         {yew_x86_conv_test::randomValues(size_t(c.N) * c.H * c.W, 20 + 2 * i),
          yew_x86_conv_test::randomValues(size_t(c.planes()) * c.H * c.W, 21 + 2 * i)})
      data.emplace_back(v.begin(), v.end());
  }
  prog << "]\n"
          "for i, (n, h, w, k, p, b) in enumerate(shapes):\n"
          "    x = np.pad(inputs[2*i].reshape(n, h, w), ((0, 0), (p, p), (p, p)))\n"
          "    kt = inputs[2*i+1].reshape(-1, h, w)\n"
          "    out = np.repeat(kt[k*k][None], n, 0) if b else np.zeros((n, h, w))\n"
          "    for a in range(k):\n"
          "        for c in range(k):\n"
          "            out = out + x[:, a:a+h, c:c+w] * kt[a*k+c]\n"
          "    outputs.append(out)\n";
  const std::vector<yew_x86_test::Values> want = yew_x86_test::pythonReference(prog.str(), data);
  ASSERT_EQ(want.size(), kCases.size());
  yew_x86_test::forEachLevel([&](Level L) {
    for (size_t i = 0; i < kCases.size(); ++i) {
      const LocalCase &c = kCases[i];
      SCOPED_TRACE(c.name());
      const std::vector<float> in(data[2 * i].begin(), data[2 * i].end());
      const std::vector<float> kt(data[2 * i + 1].begin(), data[2 * i + 1].end());
      Descs d(c);
      const Result r = run(d, c, in, kt);
      ASSERT_EQ(r.status, 0);
      // Only the FMA level rounds once per tap; the other levels are compared with the
      // twice-rounded chain. A result of -1 means that no element differs.
      EXPECT_EQ(yew_x86_conv_test::firstDifference(r.out.data(),
                                                   reference(c, in, kt, L == Level::kFma)),
                -1);
      ASSERT_EQ(r.out.size(), want[i].size());
      // The float64 result can only be matched closely, and the allowance grows with the number of
      // terms: 26 planes give 2.6e-5.
      for (size_t j = 0; j < r.out.size(); ++j)
        ASSERT_NEAR(r.out[j], want[i][j], 1e-6 * c.planes()) << j;
    }
  });
}

TEST(LocalConvOperator, RefusalsLeaveTheOutputAlone) {
  const LocalCase c{1, 8, 8, 5, 2, true};
  struct Row {
    const char *what;
    // Here -1 keeps the value that fits the case, so a row spells out just what it changes. The
    // kernel is covered when k - 1 is at most 2 x pad: k 5 with pad 1 needs 4 and has 2, while k 3
    // with pad 1 needs 2 and has 2.
    int stride, channels, kernelW, planes, k, pad, want;
  } rows[] = {
      {"stride 2", 2, 1, -1, -1, 5, 2, 2},
      {"3 channels", 1, 3, -1, -1, 5, 2, 2},
      {"planes right, extent wrong", 1, 1, 7, -1, 5, 2, 7},
      {"extent right, planes short", 1, 1, -1, 25, 5, 2, 7},
      {"extent right, planes one past", 1, 1, -1, 27, 5, 2, 7},
      {"kernel wider than the padding covers", 1, 1, -1, 26, 5, 1, 7},
      {"padding exactly covers", 1, 1, -1, 10, 3, 1, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    LocalCase rc = c;
    rc.k = r.k;
    rc.pad = r.pad;
    Descs d(rc, r.stride, r.channels, r.kernelW, r.planes);
    const std::vector<float> in(size_t(r.channels) * 64, 1.0f);
    // Sized from the descriptor, so a kernel of the wrong shape still comes with a buffer that
    // matches what it declares.
    const std::vector<float> kt(size_t(d.kt.count), 0.5f);
    const Result res = run(d, rc, in, kt);
    EXPECT_EQ(res.status, r.want);
    if (r.want != 0) {
      for (float v : res.out) ASSERT_EQ(v, 42.0f);
    }
  }
  // The bias plane alone when every weight is 0; the workspace of pad 0 is the image itself.
  const LocalCase z{1, 6, 10, 1, 0, true};
  Descs d(z);
  std::vector<float> kt(2 * 60, 0.0f);
  // Values from -7.5 to 51.5, all different and none of them 0, so a shifted or missing bias
  // shows. With zero weights the sum is exactly the bias, hence the exact comparison below.
  for (int i = 0; i < 60; ++i) kt[60 + i] = float(i) - 7.5f;
  const Result res = run(d, z, yew_x86_conv_test::randomValues(60, 3), kt);
  ASSERT_EQ(res.status, 0);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(res.out[i], kt[60 + i]);
  yew_x86_context ctx{1};
  int64_t bytes = 0;
  ASSERT_EQ(yew_x86_local_conv_workspace_size(&ctx, d.p, &d.in, &d.kt, &d.out, &bytes), 0);
  EXPECT_EQ(bytes, 60 * 4);
  // Same dims, but type code 111 in place of 101: the size query itself answers 2.
  yew_x86_tensor_desc_set_4d(111, 10, 6, 1, 1, &d.in);
  EXPECT_EQ(yew_x86_local_conv_workspace_size(&ctx, d.p, &d.in, &d.kt, &d.out, &bytes), 2);
}

}  // namespace
