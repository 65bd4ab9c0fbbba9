// The Winograd convolutions against a float64 cross-correlation, level by level through the
// variant table that dispatch uses.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <sstream>

#include "conv/winograd/winograd_table.h"
#include "python_reference.h"
#include "winograd_support.h"
#include "x86_test_support.h"

namespace {

using yew_x86::Level;
using yew_x86::winograd::kVariants;
using yew_x86::winograd::Variant;
using yew_x86_test::ConvCase;
using yew_x86_test::ConvData;

bool runnable(const Variant &v) {
  for (const yew_x86_test::LevelCase &l : yew_x86_test::supportedLevels())
    if (l.level == v.level) return true;
  return false;
}

// The flags that make the library's GEMM (called by the whole-image variants) run at the
// variant's own level, as it does when the front chooses that variant.
void forceLevel(Level level) {
  for (const yew_x86_test::LevelCase &l : yew_x86_test::supportedLevels())
    if (l.level == level) yew_x86_set_isa_flags(l.flags);
}

double tolerance(const Variant &v) {
  if (v.algorithm == 6) return 1e-5;
  if (v.algorithm == 7 && v.kernel == 3) return 1e-4;
  return 1e-3;
}

// Odd and even outputs, the shifted last tile, single tiles, in-place reads (pad 0), two input
// blocks (Cin 33 with Cout 2049; 100 with 300; 65 for the 64-channel blocks), output-channel
// tails (15, 17, 35), groups and asymmetric pads.
const ConvCase kCases[] = {
    {1, 1, 1, 1, 1, 1, 1},      {3, 8, 2, 2, 1, 1, 1},    {3, 15, 3, 5, 1, 2, 1},
    {33, 17, 7, 7, 1, 1, 1},    {64, 16, 13, 17, 0, 0, 1}, {33, 2049, 3, 5, 2, 2, 1},
    {100, 300, 10, 10, 1, 1, 1}, {64, 16, 56, 56, 1, 1, 1}, {3, 8, 7, 9, 1, 1, 1},
    {2, 4, 7, 7, 2, 0, 2},      {6, 34, 9, 11, 1, 1, 2},  {1, 35, 12, 12, 0, 0, 1},
    {65, 8, 8, 8, 0, 0, 1},     {5, 3, 5, 5, 1, 1, 1},    {3, 1, 4, 4, 0, 0, 1},
};

TEST(WinogradTest, MatchesFloat64Correlation) {
  int ran[10] = {};
  for (const ConvCase &c : kCases)
    for (int k : {3, 5}) {
      if (c.Ho(k) < 1 || c.Wo(k) < 1) continue;
      const ConvData d = yew_x86_test::makeData(c, k, uint32_t(c.Cin * 131 + c.Cout * 7 + k), false);
      const std::vector<double> want = yew_x86_test::directReference(c, k, d);
      for (size_t vi = 0; vi < 10; ++vi) {
        const Variant &v = kVariants[vi];
        if (v.kernel != k || !runnable(v)) continue;
        forceLevel(v.level);
        SCOPED_TRACE(std::string(v.name) + " " + c.name(k));
        const yew_x86_test::LayerRun run = yew_x86_test::runLayer(v, c, d);
        if (!run.applies) continue;
        ++ran[vi];
        EXPECT_TRUE(run.within_sizes);
        ASSERT_EQ(run.output.size(), want.size());
        const double tol = tolerance(v) * std::sqrt(double(c.Cin / c.groups) * k * k);
        size_t bad = 0;
        for (size_t i = 0; i < want.size(); ++i) {
          const double err = std::fabs(double(run.output[i]) - want[i]);
          if (!(err <= tol * std::max(1.0, std::fabs(want[i])))) {
            if (++bad <= 3) ADD_FAILURE() << "at " << i << ": " << run.output[i] << " vs " << want[i];
          }
        }
        EXPECT_EQ(bad, 0u);
      }
    }
  for (size_t vi = 0; vi < 10; ++vi)
    if (runnable(kVariants[vi])) { EXPECT_GE(ran[vi], 5) << kVariants[vi].name; }
}

// The float64 oracle itself against torch's conv2d in float64 (one python run for all cases).
TEST(WinogradTest, ReferenceAgreesWithTorch) {
  const ConvCase cases[] = {{3, 15, 3, 5, 1, 2, 1}, {6, 34, 9, 11, 1, 1, 2}, {2, 4, 7, 7, 2, 0, 2}};
  std::vector<yew_x86_test::Values> inputs;
  std::ostringstream program;
  program << "import torch\n";
  std::vector<std::vector<double>> mine;
  int slot = 0;
  for (const ConvCase &c : cases)
    for (int k : {3, 5}) {
      const ConvData d = yew_x86_test::makeData(c, k, 11u + uint32_t(slot), false);
      inputs.emplace_back(d.input.begin(), d.input.end());
      inputs.emplace_back(d.weights.begin(), d.weights.end());
      inputs.emplace_back(d.bias.begin(), d.bias.end());
      program << "x = torch.tensor(inputs[" << slot << "]).reshape(1, " << c.Cin << ", " << c.H
              << ", " << c.W << ")\n"
              << "w = torch.tensor(inputs[" << slot + 1 << "]).reshape(" << c.Cout << ", "
              << c.Cin / c.groups << ", " << k << ", " << k << ")\n"
              << "outputs.append(torch.nn.functional.conv2d(x, w, torch.tensor(inputs["
              << slot + 2 << "]), padding=(" << c.pad_h << ", " << c.pad_w
              << "), groups=" << c.groups << ").numpy())\n";
      slot += 3;
      mine.push_back(yew_x86_test::directReference(c, k, d));
    }
  const std::vector<yew_x86_test::Values> torch = yew_x86_test::pythonReference(program.str(), inputs);
  ASSERT_EQ(torch.size(), mine.size());
  for (size_t i = 0; i < mine.size(); ++i) {
    ASSERT_EQ(torch[i].size(), mine[i].size()) << i;
    for (size_t j = 0; j < mine[i].size(); ++j) EXPECT_NEAR(torch[i][j], mine[i][j], 1e-12);
  }
}

// Small integers go through F(2x2,3x3) without rounding at every level (the transforms only
// halve), so any wrong index or dropped term shows as an inexact value.
TEST(WinogradTest, SmallIntegersAreExactForF2x3) {
  const ConvCase cases[] = {{5, 9, 7, 9, 1, 1, 1}, {70, 40, 5, 6, 0, 1, 1}, {4, 6, 4, 4, 1, 0, 2}};
  for (const Variant &v : kVariants) {
    if (v.algorithm != 6 || !runnable(v)) continue;
    forceLevel(v.level);
    for (const ConvCase &c : cases) {
      SCOPED_TRACE(std::string(v.name) + " " + c.name(3));
      const ConvData d = yew_x86_test::makeData(c, 3, 5u, true);
      const std::vector<double> want = yew_x86_test::directReference(c, 3, d);
      const yew_x86_test::LayerRun run = yew_x86_test::runLayer(v, c, d);
      ASSERT_TRUE(run.applies);
      ASSERT_EQ(run.output.size(), want.size());
      size_t bad = 0;
      for (size_t i = 0; i < want.size(); ++i) bad += double(run.output[i]) != want[i];
      EXPECT_EQ(bad, 0u);
    }
  }
}

// One packing serves both F(4x4) forwards of a kernel size.
TEST(WinogradTest, F4PackedFiltersMatchAcrossLevels) {
  for (int k : {3, 5}) {
    const Variant *fma = nullptr, *avx = nullptr;
    for (const Variant &v : kVariants)
      if (v.algorithm == 7 && v.kernel == k) (v.level == Level::kFma ? fma : avx) = &v;
    ASSERT_TRUE(fma && avx);
    const ConvCase c{7, 5, 1, 1, 0, 0, 1};
    const ConvData d = yew_x86_test::makeData(c, k, 3u, false);
    ASSERT_EQ(fma->packed_size(7, 5), avx->packed_size(7, 5));
    const size_t n = size_t(fma->packed_size(7, 5) / 4);
    std::vector<float> a(n, 1.0f), b(n, 2.0f), scratch(size_t(fma->pack_scratch_floats));
    fma->pack_filter(d.weights.data(), 7, 5, scratch.data(), a.data());
    avx->pack_filter(d.weights.data(), 7, 5, scratch.data(), b.data());
    EXPECT_EQ(memcmp(a.data(), b.data(), n * sizeof(float)), 0) << "k " << k;
  }
}

struct CheckRow {
  const char *variant;
  int H, W, kh, kw, sh, sw, ph, pw, want;
};

// Exact fit and one short of the blocked kernels' least padded size; kernel and stride refusals.
TEST(WinogradTest, ChecksAcceptTheirShapes) {
  const CheckRow rows[] = {
      {"f2x3_fma", 2, 2, 3, 3, 1, 1, 1, 1, 1}, {"f2x3_fma", 1, 4, 3, 3, 1, 1, 1, 0, 0},
      {"f2x3_sse", 4, 4, 3, 3, 1, 1, 0, 0, 1}, {"f2x3_sse", 3, 4, 3, 3, 1, 1, 0, 0, 0},
      {"f2x3_avx", 1, 1, 3, 3, 1, 1, 1, 1, 1}, {"f2x3_fma", 9, 9, 3, 5, 1, 1, 1, 1, 0},
      {"f2x3_avx", 9, 9, 3, 3, 2, 1, 1, 1, 0}, {"f6x3_fma", 8, 8, 3, 3, 1, 1, 0, 0, 1},
      {"f6x3_fma", 7, 8, 3, 3, 1, 1, 0, 0, 0}, {"f6x3_sse", 6, 6, 3, 3, 1, 1, 1, 1, 1},
      {"f6x3_sse", 5, 6, 3, 3, 1, 1, 1, 1, 0}, {"f6x3_avx", 1, 1, 3, 3, 1, 1, 1, 1, 1},
      {"f6x3_fma", 9, 9, 5, 5, 1, 1, 1, 1, 0}, {"f6x3_avx", 9, 9, 3, 3, 1, 2, 1, 1, 0},
      {"f4x3_fma", 9, 9, 3, 3, 1, 1, 1, 1, 1}, {"f4x5_avx", 9, 9, 5, 5, 1, 1, 0, 0, 1},
      {"f4x3_avx", 9, 9, 3, 5, 1, 1, 1, 1, 0}, {"f4x5_fma", 9, 9, 7, 7, 1, 1, 1, 1, 0},
      {"f4x3_fma", 9, 9, 3, 3, 2, 1, 1, 1, 0},
  };
  for (const CheckRow &r : rows) {
    const Variant *v = nullptr;
    for (const Variant &x : kVariants)
      if (strcmp(x.name, r.variant) == 0) v = &x;
    ASSERT_NE(v, nullptr) << r.variant;
    EXPECT_EQ(v->check(r.H, r.W, 8, r.kh, r.kw, r.sh, r.sw, r.ph, r.pw, 8), r.want)
        << r.variant << " " << r.H << "x" << r.W << " k " << r.kh << "x" << r.kw << " s "
        << r.sh << "," << r.sw << " pad " << r.ph << "," << r.pw;
  }
  // The shared F(4x4) check takes both kernel sizes, and no other.
  EXPECT_EQ(yew_x86_winograd_f4_check_fma(9, 9, 8, 5, 5, 1, 1, 1, 1, 8), 1);
  EXPECT_EQ(yew_x86_winograd_f4_check_avx(9, 9, 8, 3, 3, 1, 1, 1, 1, 8), 1);
  EXPECT_EQ(yew_x86_winograd_f4_check_avx(9, 9, 8, 3, 5, 1, 1, 1, 1, 8), 0);
}

// Byte counts of the layouts the kernels walk, on shapes that pin each term.
TEST(WinogradTest, SizesFollowTheLayouts) {
  // KB = 54 for 300 output channels: 304 x 108 slots of 64 elements.
  EXPECT_EQ(yew_x86_winograd_f6x3_packed_size_fma(100, 300), int64_t(304) * 108 * 64 * 4);
  // KB never below 32: Cin 33 with Cout 2049 packs 64 input slots.
  EXPECT_EQ(yew_x86_winograd_f2x3_packed_size_fma(33, 2049), int64_t(2064) * 64 * 64);
  EXPECT_EQ(yew_x86_winograd_f2x3_packed_size_sse(1, 1), int64_t(64) * 64 * 64);
  EXPECT_EQ(yew_x86_winograd_f6x3_packed_size_sse(65, 1), int64_t(128) * 64 * 64 * 4);
  EXPECT_EQ(yew_x86_winograd_f2x3_packed_size_avx(3, 5), int64_t(3) * 5 * 64);
  EXPECT_EQ(yew_x86_winograd_f4x3_packed_size_fma(3, 5), int64_t(144) * 15);
  EXPECT_EQ(yew_x86_winograd_f4x5_packed_size_avx(3, 5), int64_t(256) * 15);
  EXPECT_EQ(yew_x86_winograd_f6x3_packed_size_avx(3, 5), int64_t(256) * 15);
  // F(2x2,3x3) FMA, 7x9 pad 1, Cin 3, Cout 17: KB 32, T = 4*5 = 20, T6 = 24, NB = 2.
  EXPECT_EQ(yew_x86_winograd_f2x3_workspace_size_fma(7, 9, 3, 1, 1, 17),
            4 * (384 * 32 + 9 * 11 * 3) + (1024 * 2 + 8) * 24 + 4096);
  // SSE: T = 20, T4 = 20.
  EXPECT_EQ(yew_x86_winograd_f2x3_workspace_size_sse(7, 9, 3, 1, 1),
            4 * (9 * 11 * 3 + 2 * 20 + 6208));
  EXPECT_EQ(yew_x86_winograd_f6x3_workspace_size_sse(10, 10, 3, 1, 1),
            4 * (12 * 12 * 3 + 2 * 4 + 24832));
  // F(4x4,3x3) 7x9 pad 1: e 8, d 12, 6 tiles per channel.
  const int64_t gws = yew_x86_sgemm_workspace_size(1, 5, 6, 3);
  EXPECT_EQ(yew_x86_winograd_f4x3_workspace_size_avx(7, 9, 3, 1, 1, 5),
            2304 + gws + std::max(4 * 36 * 3 * 6, 4 * 5 * 8 * 12) +
                std::max(4 * 3 * 10 * 14, 4 * 36 * 5 * 6));
}

// Layers the 32-bit callers cannot size, or that leave the FMA F(6x6,3x3) no input-channel
// block, do not apply; the forward of such a layer returns without touching anything.
TEST(WinogradTest, LayersOutsideTheSizesDoNotApply) {
  EXPECT_GT(yew_x86_winograd_f6x3_workspace_size_fma(8, 8, 4, 0, 0, 16384), 0);
  EXPECT_GT(yew_x86_winograd_f6x3_packed_size_fma(4, 16384), 0);
  EXPECT_LT(yew_x86_winograd_f6x3_workspace_size_fma(8, 8, 4, 0, 0, 16385), 0);
  EXPECT_LT(yew_x86_winograd_f6x3_packed_size_fma(4, 16385), 0);
  EXPECT_LT(yew_x86_winograd_f6x3_workspace_size_fma(8, 8, 4, 0, 0, 20000), 0);
  EXPECT_LT(yew_x86_winograd_f6x3_packed_size_fma(4, 20000), 0);
  std::vector<float> in(8 * 8 * 4, 1.0f), bias(20000, 1.0f), out(4, -7.0f);
  yew_x86_winograd_f6x3_pack_filter_fma(in.data(), 4, 20000, out.data());
  yew_x86_winograd_f6x3_forward_fma(in.data(), 8, 8, 4, 0, 0, in.data(), 20000, bias.data(),
                                    nullptr, out.data());
  for (float v : out) EXPECT_EQ(v, -7.0f);
  // Wide layers: a product of 32-bit counts that reaches 2^31 bytes.
  for (const Variant &v : kVariants) {
    SCOPED_TRACE(v.name);
    EXPECT_LT(v.workspace_size(4096, 4096, 64, 1, 1, 64), 0);
    EXPECT_LT(v.packed_size(46341, 46341), 0);
    EXPECT_LT(v.workspace_size(16, 16, 0, 1, 1, 8), 0);
    EXPECT_LT(v.workspace_size(16, 16, 8, -1, 1, 8), 0);
    EXPECT_GT(v.workspace_size(16, 16, 8, 1, 1, 8), 0);
  }
}

// The table gives each algorithm the flags' own level and never falls back past it.
TEST(WinogradTest, DispatchFollowsTheLevel) {
  using yew_x86::winograd::variantFor;
  EXPECT_STREQ(variantFor(6, 3, Level::kFma)->name, "f2x3_fma");
  EXPECT_STREQ(variantFor(7, 5, Level::kAvx)->name, "f4x5_avx");
  EXPECT_STREQ(variantFor(8, 3, Level::kSse)->name, "f6x3_sse");
  EXPECT_EQ(variantFor(7, 3, Level::kSse), nullptr);
  EXPECT_EQ(variantFor(6, 5, Level::kFma), nullptr);
  EXPECT_EQ(variantFor(8, 3, Level::kNone), nullptr);
}

}  // namespace
