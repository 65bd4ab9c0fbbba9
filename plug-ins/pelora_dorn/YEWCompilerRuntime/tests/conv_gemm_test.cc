// The convolution by im2col and GEMM (every level of conv_gemm_kernels.inc, plain and ReLU)
// against the column matrix, the GEMM family's ordered chain and the bias pass bit for bit,
// and against a double reference within rounding; its sizes; and the packers and sizes of the
// blocked families that compute nothing.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "reference/gemm_reference.h"
#include "yew/common/aligned_memory.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_blocked_packing.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_gemm.h"
#include "reference/conv_kit.h"
#include "testing/sanitizers.h"

// The failed-allocation cases need requests that cannot be had to come back null.
PELORA_TEST_ALLOCATIONS_MAY_FAIL()

namespace {

using namespace yew_gen_test;
using yew_conv_kit::ConvCase;
using yew_x86_conv_test::squareCase;

using ExecuteFn = decltype(&gen::conv_gemm_execute_fma);
using WorkspaceFn = decltype(&gen::conv_gemm_workspace_bytes_fma);

struct Level {
  const char *name;
  uint32_t flag;
  ExecuteFn plain, relu;
  WorkspaceFn workspace;
};
const Level kLevels[] = {
#define YNCR_CONV_GEMM_LEVEL(name, set, flag, gemm, im2col, lanes, packed)                      \
  {#name, flag, gen::conv_gemm_execute_##name, gen::conv_gemm_relu_execute_##name,              \
   gen::conv_gemm_workspace_bytes_##name},
#include "yew/neuron/runtime/x86/generated/conv/conv_gemm_kernels.inc"
#undef YNCR_CONV_GEMM_LEVEL
};

bool runs(const Level &lv) {
  const uint32_t cpu = yew::common::getCpuInfo()->flags;
  if (lv.flag == 0x1000) return hasFma();  // no product, but its code is built with FMA
  return (cpu & lv.flag) != 0 && (lv.flag != 0x1 || hasAvx());
}

struct Workspace {
  explicit Workspace(int64_t bytes) : p(yew::common::alignedAlloc(bytes > 0 ? bytes : 64, 64)) {
    memset(p, 0x7f, bytes > 0 ? bytes : 64);  // nothing may depend on the old contents
  }
  ~Workspace() { yew::common::alignedFree(p); }
  void *p;
};

int64_t workspaceBytes(const Level &lv, const ConvCase &c) {
  const int oh = c.Ho(), ow = c.Wo();
  return lv.workspace(&c.N, &c.groups, &oh, &ow, &c.Cin, &c.kh, &c.kw, &c.sh, &c.sw, &c.ph, &c.pw);
}

// Runs one entry into a guarded output prefilled with `fill`.
std::vector<float> run(const Level &lv, bool relu, const ConvCase &c, const std::vector<float> &in,
                       const std::vector<float> &w, const float *bias, float fill = NAN,
                       bool *intact = nullptr) {
  GuardedBuffer<float> out(std::max<size_t>(c.outputCount(), 1));
  std::fill(out.data(), out.data() + out.size(), fill);
  GuardedBuffer<float> input(std::max<size_t>(in.size(), 1));
  std::copy(in.begin(), in.end(), input.data());
  Workspace ws(workspaceBytes(lv, c));
  const int oh = c.Ho(), ow = c.Wo();
  (relu ? lv.relu : lv.plain)(input.data(), out.data(), ws.p, w.data(), bias, &c.H, &c.W, &oh, &ow,
                              &c.N, &c.groups, &c.Cin, &c.Cout, &c.kh, &c.kw, &c.sh, &c.sw, &c.ph,
                              &c.pw, &c.dh, &c.dw);
  if (intact) *intact = out.canariesIntact();
  EXPECT_TRUE(out.canariesIntact()) << lv.name << " " << c.name();
  return std::vector<float>(out.data(), out.data() + c.outputCount());
}

// The ordered chain: per pair the column matrix, the GEMM family's blocked chain, then the bias
// (one add) and the ReLU (+0 unless greater than +0).
std::vector<float> orderedReference(bool fma, bool relu, const ConvCase &c,
                                    const std::vector<float> &in, const std::vector<float> &w,
                                    const float *bias) {
  const int oh = c.Ho(), ow = c.Wo(), M = oh * ow, K = c.Cin * c.kh * c.kw;
  std::vector<float> out(c.outputCount());
  const yew_ref::ConvGeometry q{c.Cin, c.H, c.W, oh, ow, c.kh, c.kw, c.ph, c.pw, c.sh, c.sw, c.dh, c.dw};
  for (int n = 0; n < c.N; ++n)
    for (int g = 0; g < c.groups; ++g) {
      const size_t pair = size_t(n) * c.groups + g;
      const std::vector<float> col = yew_ref::im2col(in.data() + pair * c.Cin * c.H * c.W, q);
      float *C = out.data() + pair * size_t(c.Cout) * M;
      yew_ref::Gemm gm{'N', 'N', c.Cout, M, K, 1.0f, K, w.data() + size_t(g) * c.Cout * K,
                       M, col.data(), 0.0f, M, C};
      yew_ref::blockedSgemm(gm, fma);
      for (int o = 0; o < c.Cout; ++o)
        for (int i = 0; i < M; ++i) {
          float &v = C[size_t(o) * M + i];
          if (bias) v = v + bias[g * c.Cout + o];
          if (relu) v = yew_conv_kit::reluOf(v);
        }
    }
  return out;
}

// The convolution in double precision and the same of the absolute values.
void doubleReference(const ConvCase &c, const std::vector<float> &in, const std::vector<float> &w,
                     const float *bias, std::vector<double> *out, std::vector<double> *mag) {
  const int Ho = c.Ho(), Wo = c.Wo();
  out->assign(c.outputCount(), 0.0);
  mag->assign(c.outputCount(), 0.0);
  for (int n = 0; n < c.N; ++n)
    for (int g = 0; g < c.groups; ++g)
      for (int o = 0; o < c.Cout; ++o)
        for (int y = 0; y < Ho; ++y)
          for (int x = 0; x < Wo; ++x) {
            const int oc = g * c.Cout + o;
            double s = bias ? bias[oc] : 0.0, m = bias ? std::fabs(bias[oc]) : 0.0;
            for (int i = 0; i < c.Cin; ++i)
              for (int ky = 0; ky < c.kh; ++ky)
                for (int kx = 0; kx < c.kw; ++kx) {
                  const int iy = y * c.sh - c.ph + ky * c.dh, ix = x * c.sw - c.pw + kx * c.dw;
                  if (iy < 0 || iy >= c.H || ix < 0 || ix >= c.W) continue;
                  const double a = in[((size_t(n) * c.groups + g) * c.Cin + i) * c.H * c.W + size_t(iy) * c.W + ix];
                  const double b = w[((size_t(oc) * c.Cin + i) * c.kh + ky) * c.kw + kx];
                  s += a * b;
                  m += std::fabs(a * b);
                }
            const size_t at = ((size_t(n) * c.groups + g) * c.Cout + o) * Ho * Wo + size_t(y) * Wo + x;
            (*out)[at] = s;
            (*mag)[at] = m;
          }
}

// Kernels 1x1 (pointwise, strided, padded), 3x3, 5x5, 7x3; strides 1-2; dilations 1-2; groups
// 1, 2, 4; batches 1 and 3; planes whose M leaves 1..7 past a multiple of 8; a 288-row block
// edge; a depth past one GEMM depth block.
std::vector<ConvCase> shapeTable() {
  return {
      squareCase(5, 7, 6, 7, 1, 1, 0, 1, 1, 1),     // pointwise, M 42
      squareCase(5, 7, 6, 7, 1, 1, 0, 2, 2, 3),     // pointwise with a dilation that means nothing
      squareCase(5, 6, 7, 9, 1, 2, 0, 1, 1, 1),     // 1x1 stride 2: columns
      squareCase(3, 5, 5, 5, 1, 1, 1, 1, 1, 1),     // 1x1 padded: columns
      squareCase(4, 9, 9, 11, 3, 1, 1, 1, 1, 1),    // M 99
      squareCase(4, 9, 9, 11, 3, 2, 1, 1, 2, 3),
      squareCase(3, 8, 13, 10, 3, 1, 2, 2, 4, 1),   // dilation 2, groups 4
      squareCase(6, 5, 12, 12, 5, 2, 2, 1, 2, 1),
      squareCase(2, 3, 11, 9, 5, 1, 0, 2, 1, 3),
      squareCase(13, 300, 17, 17, 3, 1, 1, 1, 1, 1),  // 300 rows: two row blocks, K 117
      squareCase(70, 3, 6, 6, 1, 1, 0, 1, 1, 1),    // pointwise K 70: two depth blocks
  };
}

ConvCase sevenByThree() {
  ConvCase c = squareCase(3, 6, 12, 10, 7, 1, 2, 1, 2, 1);
  c.kw = 3;
  c.sw = 2;
  c.pw = 1;
  c.dw = 2;
  return c;
}

// Plain and ReLU, with and without the bias, against the ordered chain bit for bit.
void expectOrderedChain(const Level &lv, const ConvCase &c, const std::vector<float> &in,
                        const std::vector<float> &w, const std::vector<float> &b) {
  for (bool relu : {false, true})
    for (const float *bias : {b.data(), static_cast<const float *>(nullptr)}) {
      const std::vector<float> got = run(lv, relu, c, in, w, bias);
      const std::vector<float> want = orderedReference(lv.flag == 0x100, relu, c, in, w, bias);
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(sameValue(want[i], got[i]))
            << lv.name << (relu ? " relu " : " plain ") << (bias ? "bias " : "no bias ") << c.name()
            << " at " << i << ": " << got[i] << " where " << want[i];
    }
}

TEST(ConvGemm, EntriesFollowTheOrderedChainBitForBit) {
  std::vector<ConvCase> table = shapeTable();
  table.push_back(sevenByThree());
  for (const Level &lv : kLevels) {
    if (!runs(lv) || lv.flag == 0x1000) continue;
    for (size_t t = 0; t < table.size(); ++t) {
      const ConvCase &c = table[t];
      const std::vector<float> in = randomFloats(c.inputCount(), 10 + t);
      const std::vector<float> w = randomFloats(c.weightCount(), 20 + t);
      const std::vector<float> b = randomFloats(size_t(c.groups) * c.Cout, 30 + t);
      expectOrderedChain(lv, c, in, w, b);
      if (HasFatalFailure()) return;
    }
  }
}

// Column matrices past 2^17 floats are made in bands of output rows (at least 288 columns):
// band edges inside the top padding, inside the image and past its end, and one-row bands,
// against the whole matrix.
TEST(ConvGemm, ColumnBandsGiveTheWholeMatrixsBits) {
  const ConvCase cases[] = {
      squareCase(16, 4, 64, 64, 3, 1, 1),          // K 144 x 64 columns a row: bands of 14 rows
      squareCase(16, 3, 130, 130, 3, 2, 2, 2, 2),  // stride 2, dilation 2, groups 2: 65 rows
      squareCase(32, 3, 5, 300, 5, 1, 2),          // slices of 200 x 300 columns a row: 2 rows
      squareCase(2, 3, 3, 600, 11, 1, 5),          // K 242 x 600 columns a row: one-row bands
  };
  for (const Level &lv : kLevels) {
    if (!runs(lv) || lv.flag == 0x1000) continue;
    for (size_t t = 0; t < sizeof(cases) / sizeof(cases[0]); ++t) {
      const ConvCase &c = cases[t];
      const std::vector<float> in = randomFloats(c.inputCount(), 40 + t);
      const std::vector<float> w = randomFloats(c.weightCount(), 50 + t);
      const std::vector<float> b = randomFloats(size_t(c.groups) * c.Cout, 60 + t);
      const std::vector<float> got = run(lv, true, c, in, w, b.data());
      const std::vector<float> want = orderedReference(lv.flag == 0x100, true, c, in, w, b.data());
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(sameValue(want[i], got[i]))
            << lv.name << " " << c.name() << " at " << i << ": " << got[i] << " where " << want[i];
    }
  }
}

// Depths past 256 are multiplied a slice of input channels at a time, each slice continuing the
// sums left in the output, and the last one adding the bias and clamping: 28 channels of 3x3
// (252, one slice: exact fit) and 29 (261, two: one past), three uneven slices with groups,
// one channel a slice (17x17: 289 taps), slices inside bands, pointwise depths either side of
// 256. A NaN input must give NaN sums, and +0 once clamped.
TEST(ConvGemm, ChannelSlicesContinueTheOrderedSums) {
  const ConvCase cases[] = {
      squareCase(28, 5, 9, 9, 3, 1, 1),       squareCase(29, 5, 9, 9, 3, 1, 1),
      squareCase(71, 6, 8, 7, 3, 2, 1, 1, 2),  // 639 deep: 24, 24, 23 channels
      squareCase(2, 3, 20, 19, 17, 1, 8),     squareCase(40, 3, 40, 40, 3, 1, 1),  // 3 bands
      squareCase(256, 5, 4, 5, 1, 1, 0),      squareCase(257, 5, 4, 5, 1, 1, 0),
  };
  for (const Level &lv : kLevels) {
    if (!runs(lv) || lv.flag == 0x1000) continue;
    for (size_t t = 0; t < sizeof(cases) / sizeof(cases[0]); ++t) {
      const ConvCase &c = cases[t];
      std::vector<float> in = randomFloats(c.inputCount(), 80 + t);
      in[in.size() / 2] = std::nanf("");
      const std::vector<float> w = randomFloats(c.weightCount(), 90 + t);
      const std::vector<float> b = randomFloats(size_t(c.groups) * c.Cout, 100 + t);
      expectOrderedChain(lv, c, in, w, b);
      if (HasFatalFailure()) return;
    }
  }
}

// Within 2e-6 K max|x||w| of the exact sum: the term sizes bound the single-precision rounding.
TEST(ConvGemm, EntriesAreWithinRoundingOfTheDoubleConvolution) {
  std::vector<ConvCase> table = shapeTable();
  table.push_back(sevenByThree());
  for (const Level &lv : kLevels) {
    if (!runs(lv) || lv.flag == 0x1000) continue;
    for (size_t t = 0; t < table.size(); ++t) {
      const ConvCase &c = table[t];
      const std::vector<float> in = randomFloats(c.inputCount(), 40 + t);
      const std::vector<float> w = randomFloats(c.weightCount(), 50 + t);
      const std::vector<float> b = randomFloats(size_t(c.groups) * c.Cout, 60 + t);
      std::vector<double> want, mag;
      doubleReference(c, in, w, b.data(), &want, &mag);
      const double bound = 2e-6 * c.Cin * c.kh * c.kw;  // |x|, |w| < 1
      for (bool relu : {false, true}) {
        const std::vector<float> got = run(lv, relu, c, in, w, b.data());
        for (size_t i = 0; i < got.size(); ++i) {
          const double exact = relu ? std::max(want[i], 0.0) : want[i];
          ASSERT_NEAR(exact, got[i], bound + 1e-7) << lv.name << " " << c.name() << " at " << i;
        }
      }
    }
  }
}

// torch once, on a grouped strided padded case of both levels.
TEST(ConvGemm, TorchAgreesOnAGroupedStridedCase) {
  const ConvCase c = squareCase(3, 5, 11, 9, 3, 2, 1, 1, 2, 3);
  const std::vector<float> in = randomFloats(c.inputCount(), 71), w = randomFloats(c.weightCount(), 72),
                           b = randomFloats(size_t(c.groups) * c.Cout, 73);
  const std::vector<yew_x86_test::Values> ref = torchConv2d(
      {{c.N, c.groups, c.Cin, c.Cout, c.H, c.W, c.kh, c.kw, c.sh, c.sw, c.ph, c.pw, &in, &w, &b}});
  ASSERT_EQ(2u, ref.size());
  for (const Level &lv : kLevels) {
    if (!runs(lv) || lv.flag == 0x1000) continue;
    const std::vector<float> got = run(lv, false, c, in, w, b.data());
    ASSERT_EQ(ref[0].size(), got.size());
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(ref[0][i], got[i], 2e-6 * c.Cin * 9 * (1.0 + ref[1][i])) << lv.name << " at " << i;
  }
}

// No pair: the tables are taken and freed, nothing is written.
TEST(ConvGemm, NoPairWritesNothing) {
  for (const Level &lv : kLevels) {
    if (!runs(lv)) continue;
    for (int N : {0, 2})
      for (int g : {0, 2}) {
        if (N * g != 0) continue;
        ConvCase c = squareCase(2, 3, 5, 5, 3, 1, 1, 1, g, N);
        ConvCase sized = squareCase(2, 3, 5, 5, 3, 1, 1, 1, 2, 2);
        const std::vector<float> in = randomFloats(sized.inputCount(), 1), w = randomFloats(sized.weightCount(), 2);
        GuardedBuffer<float> out(sized.outputCount());
        std::fill(out.data(), out.data() + out.size(), 5.0f);
        Workspace ws(workspaceBytes(lv, sized));
        const int oh = c.Ho(), ow = c.Wo();
        for (ExecuteFn f : {lv.plain, lv.relu}) {
          f(in.data(), out.data(), ws.p, w.data(), w.data(), &c.H, &c.W, &oh, &ow, &c.N, &c.groups,
            &c.Cin, &c.Cout, &c.kh, &c.kw, &c.sh, &c.sw, &c.ph, &c.pw, &c.dh, &c.dw);
          for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(5.0f, out[i]) << lv.name;
        }
        EXPECT_TRUE(out.canariesIntact());
      }
  }
}

// The pair tables of 2^27 pairs (4 GiB of addresses) cannot be had in a child allowed 64 MiB
// more: the entry returns without writing. With the tables, the pairs would reach far past the
// small buffers.
TEST(ConvGemm, WithoutItsTablesTheEntryWritesNothing) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const ConvCase c = squareCase(1, 1, 2, 2, 3, 1, 1, 1, 1 << 27, 1);
  const int oh = 2, ow = 2;
  std::vector<float> in, w, out, ws;
  yew_gen_test::expectCappedChildSucceeds(size_t{64} << 20, [&] {
    in.assign(4, 1.0f), w.assign(9, 1.0f), out.assign(4, 5.0f);
    ws.assign(size_t(workspaceBytes(kLevels[1], c) / 4), 0.0f);
  }, [&] {
    for (const Level &lv : kLevels)
      if (runs(lv))
        (lv.plain)(in.data(), out.data(), ws.data(), w.data(), w.data(), &c.H, &c.W, &oh, &ow, &c.N,
                   &c.groups, &c.Cin, &c.Cout, &c.kh, &c.kw, &c.sh, &c.sw, &c.ph, &c.pw, &c.dh, &c.dw);
    for (float v : out)
      if (v != 5.0f) return 1;
    return 0;
  });
}

// The packed level multiplies nothing: its bias pass runs over what the output held.
TEST(ConvGemm, PackedLevelOnlyAddsTheBiasToTheOldOutput) {
  const Level &lv = kLevels[2];
  ASSERT_EQ(0x1000u, lv.flag);
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const ConvCase c = squareCase(3, 4, 5, 6, 3, 1, 1, 1, 2, 1);
  const std::vector<float> in = randomFloats(c.inputCount(), 1), b = randomFloats(8, 3);
  std::vector<float> w(size_t(gen::conv_gemm_packed_filter_bytes_isa4096(&c.groups, &c.Cin, &c.Cout, &c.kh, &c.kw) / 4));
  const std::vector<float> plain = run(lv, false, c, in, w, b.data(), -2.0f);
  const std::vector<float> relu = run(lv, true, c, in, w, nullptr, -2.0f);
  const std::vector<float> relued = run(lv, true, c, in, w, b.data(), 0.25f);
  const size_t M = size_t(c.Ho()) * c.Wo();
  for (size_t i = 0; i < plain.size(); ++i) {
    const float bias = b[i / M];
    EXPECT_TRUE(sameValue(-2.0f + bias, plain[i])) << i;
    EXPECT_TRUE(sameValue(0.0f, relu[i])) << i;
    EXPECT_TRUE(sameValue(yew_conv_kit::reluOf(0.25f + bias), relued[i])) << i;
  }
}

TEST(ConvGemm, WorkspaceIsTheScratchPlusOneColumnMatrix) {
  const int64_t scratch[] = {442368, 479232, 156672};  // in the table's order
  struct Row {
    ConvCase c;
    int64_t columns;  // floats of the column buffer
  } rows[] = {
      {squareCase(64, 64, 56, 56, 1, 1, 0, 1, 1, 1), 0},                  // pointwise: S alone
      {squareCase(64, 64, 56, 56, 1, 1, 0, 2, 4, 3), 0},                  // dilation is not tested
      {squareCase(64, 64, 56, 56, 1, 2, 0, 1, 1, 1), 64 * 28 * 28},       // stride 2
      {squareCase(64, 64, 56, 56, 1, 1, 1, 1, 1, 1), 64 * 58 * 58},       // padded
      {squareCase(64, 64, 56, 56, 3, 1, 1, 1, 1, 1), 64 * 9 * 56 * 56},
      {squareCase(3, 64, 224, 224, 7, 2, 3, 1, 1, 1), 3 * 49 * 112 * 112},
      // Past 32 bits in 64: 2^31 floats of columns.
      {squareCase(32768, 1, 256, 256, 1, 1, 1, 1, 1, 1), int64_t{32768} * 258 * 258},
  };
  ASSERT_EQ(3u, sizeof kLevels / sizeof kLevels[0]);
  for (int l = 0; l < 3; ++l)
    for (const Row &r : rows)
      EXPECT_EQ(scratch[l] + 4 * r.columns, workspaceBytes(kLevels[l], r.c)) << kLevels[l].name << " " << r.c.name();
}

TEST(ConvGemm, PackedFilterSizeAndThePackerThatWritesNothing) {
  struct Row {
    int group, ic, oc, kh, kw;
    int64_t bytes;
  } rows[] = {
      {1, 1, 144, 1, 128, 144 * 128 * 4},        // exact fit
      {1, 1, 145, 1, 129, 288 * 256 * 4},        // one past in both
      {2, 3, 10, 3, 3, 2 * 144 * 128 * 4},       // K 27
      {3, 64, 300, 3, 3, 3 * int64_t{432} * 640 * 4},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(r.bytes, gen::conv_gemm_packed_filter_bytes_isa4096(&r.group, &r.ic, &r.oc, &r.kh, &r.kw));
    GuardedBuffer<float> dst(size_t(r.bytes / 4));
    std::fill(dst.data(), dst.data() + dst.size(), 7.0f);
    const std::vector<float> src = randomFloats(size_t(r.group) * r.oc * r.ic * r.kh * r.kw, 1);
    gen::conv_gemm_pack_filter_isa4096(src.data(), dst.data(), &r.group, &r.ic, &r.oc, &r.kh, &r.kw);
    for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(7.0f, dst[i]);
    EXPECT_TRUE(dst.canariesIntact());
  }
}

// ---------------------------------------------------------------------------------------------
// The blocked families without a computing body.

// Packs into a guarded buffer of exactly `bytes`, prefilled with NaN: every element written.
template <class Pack>
std::vector<float> packGuarded(int64_t bytes, Pack pack) {
  GuardedBuffer<float> dst(size_t(bytes / 4));
  std::fill(dst.data(), dst.data() + dst.size(), NAN);
  pack(dst.data());
  EXPECT_TRUE(dst.canariesIntact());
  return std::vector<float>(dst.data(), dst.data() + dst.size());
}

// 48 (blk1x9) or 64 (fc original filter) outputs by 16 inputs per block.
void checkRowsBy16(int lanes, int rows, int cols, int64_t wantBytes) {
  SCOPED_TRACE(std::to_string(lanes) + " lanes, " + std::to_string(rows) + " x " + std::to_string(cols));
  const std::vector<float> src = randomFloats(size_t(rows) * cols, rows + cols, 1.0f, 2.0f);
  int64_t bytes;
  std::vector<float> got;
  if (lanes == 48) {
    bytes = gen::conv_n16chw_direct_f1s1_blk1x9_packed_filter_bytes(&rows, &cols);
    got = packGuarded(bytes, [&](float *d) { gen::conv_n16chw_direct_f1s1_blk1x9_pack_filter(src.data(), &rows, &cols, d); });
  } else {
    bytes = gen::fc_n16chw_original_filter_packed_filter_bytes(&rows, &cols);
    got = packGuarded(bytes, [&](float *d) { gen::fc_n16chw_original_filter_pack_filter(src.data(), &rows, &cols, d); });
  }
  ASSERT_EQ(wantBytes, bytes);
  const int inBlocks = (cols + 15) / 16;
  for (size_t e = 0; e < got.size(); ++e) {
    const size_t block = e / (lanes * 16), inside = e % (lanes * 16);
    const int a = int(block / inBlocks), b = int(block % inBlocks);
    const int k = int(inside / lanes), o = int(inside % lanes);
    const int row = a * lanes + o, col = b * 16 + k;
    const float want = row < rows && col < cols ? src[size_t(row) * cols + col] : 0.0f;
    ASSERT_TRUE(sameValue(want, got[e])) << "element " << e << " block (" << a << ", " << b << ")";
  }
}

TEST(BlockedPacking, FortyEightAndSixtyFourLaneBlocks) {
  checkRowsBy16(48, 50, 20, 12288);   // 2 x 2 blocks; lanes 2..47 and 4..15 of the last are 0
  checkRowsBy16(48, 48, 16, 48 * 16 * 4);  // exact fit: one block, no zero
  checkRowsBy16(48, 49, 17, 96 * 32 * 4);  // one past in both
  checkRowsBy16(48, 1, 1, 48 * 16 * 4);
  checkRowsBy16(64, 64, 16, 64 * 16 * 4);  // one block, no zero
  checkRowsBy16(64, 65, 33, 128 * 48 * 4);
  const int oc = 50;
  EXPECT_EQ(64 * 4, gen::conv_n16chw_direct_f1s1_blk1x9_workspace_bytes(&oc));
}

// The CPU record's L2 size for one test.
struct L2Size {
  explicit L2Size(int64_t bytes) : saved(yew::common::getCpuInfo()->l2CacheSize) {
    const_cast<yew::common::CpuInfo *>(yew::common::getCpuInfo())->l2CacheSize = bytes;
  }
  ~L2Size() { const_cast<yew::common::CpuInfo *>(yew::common::getCpuInfo())->l2CacheSize = saved; }
  int64_t saved;
};

TEST(BlockedPacking, Blk1x14BlocksFollowTheL2Size) {
  struct Row {
    const char *what;
    int64_t l2;
    int group, oc, ic, kh, kw;
    int64_t icb;
  } rows[] = {
      // The group filter 40 x 300 x 9 x 4 = 432,000 bytes.
      {"over L2", 262144, 2, 40, 300, 3, 3, 128},
      {"exact fit: equal to L2 is over", 432000, 1, 40, 300, 3, 3, 128},
      {"one below: under L2", 432001, 2, 40, 300, 3, 3, 304},
      {"1x1 over L2", 1024, 1, 40, 300, 1, 1, 256},
      {"small ic over L2", 64, 1, 33, 20, 3, 3, 32},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    L2Size l2(r.l2);
    ASSERT_EQ(r.icb, gen::conv_nchw16_general_direct_blk1x14_ic_block(&r.oc, &r.ic, &r.kh, &r.kw));
    const int64_t T = r.kh * r.kw, icb = r.icb, OCr = (r.oc + 31) / 32 * 32;
    const int64_t blocks = (r.ic + icb - 1) / icb;
    const int64_t perGroup = blocks * ((r.oc + 31) / 32) * T * icb * 32 * 4;
    EXPECT_EQ(perGroup, gen::conv_nchw16_general_direct_blk1x14_group_filter_bytes(&r.ic, &r.oc, &r.kh, &r.kw));
    const int64_t bytes = gen::conv_nchw16_general_direct_blk1x14_packed_filter_bytes(&r.group, &r.ic, &r.oc, &r.kh, &r.kw);
    ASSERT_EQ(r.group * perGroup + 64, bytes);
    const std::vector<float> src = randomFloats(size_t(r.group) * r.oc * r.ic * T, 9, 1.0f, 2.0f);
    const std::vector<float> got = packGuarded(bytes, [&](float *d) {
      gen::conv_nchw16_general_direct_blk1x14_pack_filter(src.data(), &r.group, &r.oc, &r.ic, &r.kh, &r.kw, d);
    });
    // Every weight at its place, the rest zero.
    std::vector<float> want(got.size(), 0.0f);
    for (int64_t g = 0; g < r.group; ++g)
      for (int64_t i0 = 0; i0 < r.ic; i0 += icb) {
        const int64_t W = std::min(icb, r.ic - i0);  // the last block dense
        for (int64_t o = 0; o < r.oc; ++o)
          for (int64_t t = 0; t < T; ++t)
            for (int64_t i = 0; i < W; ++i)
              want[size_t(g * blocks * icb * OCr * T + i0 * OCr * T + (o / 32) * 32 * W * T + (t * W + i) * 32 + o % 32)] =
                  src[size_t(((g * r.oc + o) * r.ic + i0 + i) * T + t)];
      }
    for (size_t e = 0; e < got.size(); ++e) ASSERT_TRUE(sameValue(want[e], got[e])) << "element " << e;
  }
}

TEST(BlockedPacking, Blk1x14WorkspaceAndTheQueriesNothingCalls) {
  struct Row {
    int oc, ic, kh, kw, in_h, in_w, sh, sw, ph, pw;
  } rows[] = {{40, 300, 3, 3, 28, 28, 1, 1, 1, 1}, {33, 17, 5, 3, 15, 29, 2, 2, 0, 1}, {1, 1, 1, 1, 14, 14, 1, 1, 0, 0}};
  const int g = 3;
  for (const Row &r : rows) {
    const int64_t oh = (r.in_h + 2 * r.ph - r.kh) / r.sh + 1, ow = (r.in_w + 2 * r.pw - r.kw) / r.sw + 1;
    const int64_t want = 4 * ((13 * r.sw + r.kw) * ((r.ic + 15) / 16 * 16) * r.kw + (r.oc + 31) / 32 * 32 +
                              2 * ((ow + 13) / 14 * oh + 248));
    EXPECT_EQ(want, gen::conv_nchw16_general_direct_blk1x14_workspace_bytes(&g, &r.oc, &r.ic, &r.kh, &r.kw, &r.in_h,
                                                                            &r.in_w, &r.sh, &r.sw, &r.ph, &r.pw));
  }
  const int a = 20, c = 3, seven = 2, unread = 99;
  EXPECT_EQ(4 * (13 * 2 + 3) * 32 * 3 + 1856,
            gen::conv_nchw16_general_direct_blk1x14_workspace_bytes_alt(&a, &unread, &c, &unread, &unread, &unread, &seven));
  EXPECT_FALSE(gen::conv_nchw16_general_direct_blk1x14_query());
  EXPECT_FALSE(gen::conv_n16chw_direct_f1s1_blk1x9_query());
  EXPECT_FLOAT_EQ(0.7f, gen::fc_n16chw_cache_share());
  const uint64_t x = 17, m64 = 16;
  const int m = 16;
  EXPECT_EQ(32u, gen::fc_n16chw_round_up(&x, &m));
  EXPECT_EQ(32u, gen::fc_n16chw_round_up_u64(&x, &m64));
  EXPECT_EQ(16u, gen::fc_n16chw_round_up_by_value(16, 16));
  // Output blocks: 1 MiB holds 1024 channels of a 16-channel 4x4 ... blocks of 32.
  {
    L2Size l2(262144);
    const int oc = 64, ic = 16, k = 3;  // icb 16: n = 262144 / 576 = 455 -> min 64 -> r 64 = oc
    EXPECT_EQ(64, gen::conv_nchw16_general_direct_blk1x14_oc_block(&oc, &ic, &k, &k));
    const int oc2 = 500;  // n 455: r 448 > 300 and not 500: half L2, 227 rounded up to 256
    EXPECT_EQ(256, gen::conv_nchw16_general_direct_blk1x14_oc_block(&oc2, &ic, &k, &k));
    const int oc3 = 10;  // min 10, max 32: r 32 > 6 and not 10: half L2 gives 32
    EXPECT_EQ(32, gen::conv_nchw16_general_direct_blk1x14_oc_block(&oc3, &ic, &k, &k));
    // (262144 x 0.7 x 0.25 - 64 x 4 - 32) / (64 + 1024) = 41.9... -> 16 x 41 = 656
    const int t = 9, b = 20, cc = 2000, small = 100;
    EXPECT_EQ(656, gen::fc_n16chw_channel_block(&t, &b, &cc));
    EXPECT_EQ(112, gen::fc_n16chw_channel_block(&t, &b, &small));
  }
  {
    L2Size l2(4096);  // below 64 channels: 64
    const int t = 1, b = 0, cc = 2000;
    EXPECT_EQ(64, gen::fc_n16chw_channel_block(&t, &b, &cc));
  }
  const int one = 1, zero = 0, two = 2, three = 3, five = 5;
  EXPECT_TRUE(gen::fc_n16chw_supported(&one, &five, &five, &one, &one, &one, &one, &one, &one, &zero, &zero));
  EXPECT_FALSE(gen::fc_n16chw_supported(&one, &five, &five, &one, &one, &one, &one, &one, &two, &zero, &zero));
  EXPECT_FALSE(gen::fc_n16chw_supported(&one, &five, &five, &one, &one, &one, &one, &one, &one, &zero, &one));
  struct Shape {
    int kh, kw, s7, s8;
    bool want;
  } shapes[] = {{1, 1, 1, 1, true},  {3, 1, 2, 2, true},  {11, 11, 1, 1, true}, {7, 1, 2, 2, true},
                {5, 3, 1, 1, false}, {3, 3, 1, 2, false}, {3, 3, 3, 3, false},  {13, 13, 1, 1, false}};
  for (const Shape &s : shapes) {
    EXPECT_EQ(s.want, gen::conv_n16chw_general_direct_blk1x6_supported(&one, &three, &s.kh, &s.kw, &three, &three, &s.s7, &s.s8))
        << s.kh << "x" << s.kw << " " << s.s7 << "," << s.s8;
    EXPECT_FALSE(gen::conv_n16chw_general_direct_blk1x6_supported(&two, &three, &s.kh, &s.kw, &three, &three, &s.s7, &s.s8));
  }
}

}  // namespace
