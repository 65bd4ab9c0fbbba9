// The generic convolution (column matrix and matrix multiplication): bit for bit against the
// column-matrix reference at every level over a table of shapes, the workspace answers, and
// torch as an outside oracle.
#include <algorithm>

#include "conv_support.h"
#include "yew_x86_conv.h"

namespace {

using yew_x86::Level;
using yew_x86_conv_test::AlignedWorkspace;
using yew_x86_conv_test::ConvCase;
using yew_x86_conv_test::firstDifference;
using yew_x86_conv_test::guarded;
using yew_x86_conv_test::randomValues;
using yew_x86_test::GuardedBuffer;

using yew_x86_conv_test::squareCase;

// Filters 1 to 7 with strides, pads and dilations, unpadded 1x1 (the planes multiplied
// directly) beside 1x1 with stride or padding, stems of 7x7 at stride 2, several groups and
// images, Cout and Cin across the matrix product's tile edges, and rectangular filters.
std::vector<ConvCase> gemmCases() {
  std::vector<ConvCase> out = {
      squareCase(3, 8, 9, 9, 1, 1, 0),          squareCase(17, 33, 13, 7, 1, 1, 0, 1, 2, 2),
      squareCase(5, 13, 9, 9, 1, 2, 0),         squareCase(4, 5, 6, 7, 1, 1, 1),
      squareCase(3, 16, 30, 30, 7, 2, 3),       squareCase(3, 64, 56, 56, 7, 2, 3),
      squareCase(8, 17, 16, 17, 3, 1, 2, 2),    squareCase(3, 31, 13, 13, 5, 1, 4, 2),
      squareCase(17, 24, 9, 8, 3, 2, 1, 2, 2),  squareCase(64, 48, 8, 8, 3, 1, 1),
      squareCase(1, 1, 1, 1, 3, 1, 1),          squareCase(1, 3, 5, 4, 5, 2, 2),
      squareCase(8, 32, 17, 16, 3, 2, 0, 1, 1, 2), squareCase(3, 49, 7, 9, 2, 1, 0),
  };
  ConvCase rect{3, 12, 11, 10, 3, 5};
  rect.sh = 2;
  rect.pw = 2;
  rect.dh = 2;
  out.push_back(rect);
  return out;
}

bool runCase(const ConvCase &c, Level level, bool null_bias, unsigned seed) {
  SCOPED_TRACE(c.name() + (null_bias ? " bias NULL" : ""));
  const std::vector<float> in = randomValues(c.inputCount(), seed);
  const std::vector<float> w = randomValues(c.weightCount(), seed + 1);
  const std::vector<float> bias = randomValues(size_t(c.groups) * c.Cout, seed + 2);
  auto gin = guarded(in);
  auto gw = guarded(w);
  auto gbias = guarded(bias);
  AlignedWorkspace ws(yew_x86_conv_gemm_workspace_size(1, c.H, c.W, c.Cin, c.Ho(), c.Wo(), c.kh,
                                                       c.kw, c.sh, c.sw, c.ph, c.pw, c.dh, c.dw,
                                                       c.Cout));
  GuardedBuffer<float> out(c.outputCount());
  std::fill(out.data(), out.data() + out.size(), std::nanf("3"));
  yew_x86_conv_gemm_forward(c.N, c.groups, gin->data(), c.H, c.W, c.Cin, c.kh, c.kw, gw->data(),
                            c.ph, c.pw, c.sh, c.sw, c.dh, c.dw, c.Ho(), c.Wo(), c.Cout,
                            null_bias ? nullptr : gbias->data(), ws.data(), out.data());
  EXPECT_TRUE(ws.canariesIntact() && out.canariesIntact());
  const std::vector<float> want = yew_x86_conv_test::gemmReference(
      c, in.data(), w.data(), null_bias ? nullptr : bias.data(), level == Level::kFma);
  const long d = firstDifference(out.data(), want);
  if (d >= 0) {
    ADD_FAILURE() << "element " << d << ": " << out[size_t(d)] << " want " << want[size_t(d)];
    return false;
  }
  return true;
}

TEST(GemmConv, EveryLevelMatchesTheColumnMatrixReferenceOverTheCaseTable) {
  yew_x86_test::forEachLevel([](Level level) {
    unsigned seed = 1;
    for (const ConvCase &c : gemmCases()) {
      if (!runCase(c, level, false, seed)) return;
      if (!runCase(c, level, true, seed + 7)) return;
      seed += 10;
    }
  });
}

// A caller's output size that disagrees with an unpadded 1x1 filter at stride 1 must not make
// the product read the planes as a larger matrix than they are.
TEST(GemmConv, OneByOneWithAMismatchedOutputStaysInsideTheInput) {
  ConvCase c = squareCase(4, 6, 5, 5, 1, 1, 0);
  const std::vector<float> in = randomValues(c.inputCount(), 4);
  const std::vector<float> w = randomValues(c.weightCount(), 5);
  auto gin = guarded(in);
  const int Ho = 6, Wo = 7;  // larger than the 5 x 5 input
  AlignedWorkspace ws(yew_x86_conv_gemm_workspace_size(1, 5, 5, 4, Ho, Wo, 1, 1, 1, 1, 0, 0, 1, 1,
                                                       6));
  GuardedBuffer<float> out(size_t(6) * Ho * Wo);
  yew_x86_conv_gemm_forward(1, 1, gin->data(), 5, 5, 4, 1, 1, w.data(), 0, 0, 1, 1, 1, 1, Ho, Wo,
                            6, nullptr, ws.data(), out.data());
  // Positions outside the input see zeros; inside, the plain dot product over channels.
  for (int o = 0; o < 6; ++o)
    for (int y = 0; y < Ho; ++y)
      for (int x = 0; x < Wo; ++x) {
        double s = 0;
        if (y < 5 && x < 5)
          for (int i = 0; i < 4; ++i) s += double(w[o * 4 + i]) * in[(i * 5 + y) * 5 + x];
        ASSERT_NEAR(out[(size_t(o) * Ho + y) * Wo + x], s, 1e-5) << o << " " << y << " " << x;
      }
}

TEST(GemmConv, WorkspaceAnswers) {
  const int64_t gemm = yew_x86_sgemm_workspace_size(1, 0, 0, 0);
  struct Row {
    int threads, H, W, Cin, Ho, Wo, k, s, p, d, Cout;
    int64_t bytes;
  };
  const Row rows[] = {
      {1, 9, 9, 3, 9, 9, 1, 1, 0, 1, 8, gemm},               // planes are the matrix
      {1, 9, 9, 3, 9, 9, 1, 1, 0, 2, 8, gemm},               // dilation does not matter there
      {1, 9, 9, 3, 5, 5, 1, 2, 0, 1, 8, gemm + 3 * 25 * 4},  // stride 2
      {1, 9, 9, 3, 11, 11, 1, 1, 1, 1, 8, gemm + 3 * 121 * 4},
      {0, 9, 9, 3, 9, 9, 3, 1, 1, 1, 8, gemm + 27 * 81 * 4},  // threads below 1 count as 1
      {-3, 9, 9, 3, 9, 9, 3, 1, 1, 1, 8, gemm + 27 * 81 * 4},
      {2, 9, 9, 3, 9, 9, 3, 1, 1, 1, 8, 2 * gemm + 27 * 81 * 4},
      {1, 224, 224, 3, 112, 112, 7, 2, 3, 1, 64, gemm + 147 * 12544 * 4},
      // 64-bit: 4096 x 9 x 256 x 256 floats is past what 32 bits hold.
      {1, 256, 256, 4096, 256, 256, 3, 1, 1, 1, 8, gemm + int64_t{4096} * 9 * 65536 * 4},
  };
  for (const Row &r : rows)
    EXPECT_EQ(yew_x86_conv_gemm_workspace_size(r.threads, r.H, r.W, r.Cin, r.Ho, r.Wo, r.k, r.k,
                                               r.s, r.s, r.p, r.p, r.d, r.d, r.Cout),
              r.bytes)
        << "threads " << r.threads << " k " << r.k << " s " << r.s << " p " << r.p;
}

// torch's float64 conv2d with groups, dilation, strides and rectangular padding.
TEST(GemmConv, AgreesWithTorchOnRandomCases) {
  std::mt19937 rng(77);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  yew_x86_conv_test::TorchCases cases;
  for (int i = 0; i < 20; ++i) {
    ConvCase c{pick(1, 12), pick(1, 40), pick(1, 24), pick(1, 24), pick(1, 7), pick(1, 7)};
    c.sh = pick(1, 3);
    c.sw = pick(1, 3);
    c.dh = pick(1, 2);
    c.dw = pick(1, 2);
    c.ph = pick(0, 3);
    c.pw = pick(0, 3);
    c.groups = pick(1, 3);
    c.N = pick(1, 2);
    if (c.Ho() < 1 || c.Wo() < 1) {
      c.H += c.dh * c.kh;
      c.W += c.dw * c.kw;
    }
    cases.add(c, 500 + 3 * i, i % 4 != 3);
  }
  cases.check([](const ConvCase &c, const std::vector<float> &in, const std::vector<float> &w,
                 const float *bias) {
    AlignedWorkspace ws(yew_x86_conv_gemm_workspace_size(1, c.H, c.W, c.Cin, c.Ho(), c.Wo(),
                                                         c.kh, c.kw, c.sh, c.sw, c.ph, c.pw,
                                                         c.dh, c.dw, c.Cout));
    std::vector<float> out(c.outputCount());
    yew_x86_conv_gemm_forward(c.N, c.groups, in.data(), c.H, c.W, c.Cin, c.kh, c.kw, w.data(),
                              c.ph, c.pw, c.sh, c.sw, c.dh, c.dw, c.Ho(), c.Wo(), c.Cout, bias,
                              ws.data(), out.data());
    return out;
  });
}

}  // namespace
