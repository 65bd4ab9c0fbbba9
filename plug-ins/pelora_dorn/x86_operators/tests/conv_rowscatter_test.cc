// The row-scatter convolution (algorithm 9): every micro-kernel of both families against its
// ordered sum with guarded operands, the drivers over output channels, widths, filters, pads
// and strides, the packing and sizes; and the algorithm-10 entries, which never apply.
#include <algorithm>
#include <limits>

#include "conv/rowscatter/rowscatter_kernels.h"
#include "conv_pointwise_support.h"
#include "yew_x86_conv_pointwise.h"

namespace {

using yew_x86::Level;
using yew_x86::conv::kRowScatterRows;
using yew_x86::conv::RsKernelRow;
using namespace yew_x86_test;

constexpr float kUntouched = -777.0f;

// One call: only the c x w values of the run change, by their sum formed from zero; the
// operands end at guard pages, so any read past the last input value, the last weight lane the
// kernel may read, or the last output value faults.
void checkKernel(const RsKernelRow &row, int step, int K) {
  const int w = row.width, c = row.channels, L = row.lanes;
  const int in_stride = (w - 1) * step + 5, out_stride = w + 3;
  const size_t inN = K > 0 ? static_cast<size_t>((K - 1) * in_stride + (w - 1) * step + 1) : 1;
  // Kernels of up to 8 channels on 16-lane rows read lanes 0 to 7 only.
  const int readLanes = L == 16 && c <= 8 ? 8 : L;
  const size_t wN = K > 0 ? static_cast<size_t>((K - 1) * L + readLanes) : 1;
  const size_t outN = static_cast<size_t>((c - 1) * out_stride + w);
  const std::vector<float> in = randomFloats(inN, 51), wts = randomFloats(wN, 52);
  GuardedBuffer<float> gin(inN), gw(wN), gout(outN);
  copyInto(gin, in);
  copyInto(gw, wts);
  const std::vector<float> old = randomFloats(outN, 53);
  std::vector<float> want = old;
  for (size_t i = 0; i < outN; ++i)
    if (static_cast<int>(i % out_stride) >= w) want[i] = kUntouched;
  copyInto(gout, want);
  for (int l = 0; l < c; ++l)
    for (int j = 0; j < w; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < K; ++k)
        sum = madd(L == 16, wts[k * L + l], in[k * in_stride + j * step], sum);
      if (K > 0) want[l * out_stride + j] = want[l * out_stride + j] + sum;
    }
  row.fn(gout.data(), gin.data(), gw.data(), step, K, out_stride, in_stride);
  EXPECT_EQ(firstMismatch(gout.data(), want), -1);
  EXPECT_TRUE(gout.canariesIntact());
}

TEST(RowScatterKernels, EveryInstanceAddsItsSumOnce) {
  forEachLevel([](Level level) {
    for (const RsKernelRow &row : kRowScatterRows) {
      if (row.level > level) continue;
      for (int step : {1, 2, 3})
        for (int K : {0, 1, 7}) {
          SCOPED_TRACE(testing::Message() << row.name << " step " << step << " K " << K);
          checkKernel(row, step, K);
        }
    }
  });
}

// Null pointers and empty counts: nothing is read (null operands would fault) or written.
TEST(RowScatterKernels, EmptyCallsTouchNothing) {
  forEachLevel([](Level level) {
    float out[4] = {1, 2, 3, 4};
    const float in[4] = {1, 1, 1, 1};
    for (const RsKernelRow &row : kRowScatterRows) {
      if (row.level > level) continue;
      row.fn(out, nullptr, in, 1, 3, 1, 1);
      row.fn(out, in, nullptr, 1, 3, 1, 1);
      row.fn(nullptr, in, in, 1, 3, 1, 1);
      row.fn(out, in, in, 1, -2, 1, 1);
    }
    using Cols = decltype(&yew_x86_conv_rowscatter4_cols);
    for (Cols cols : {yew_x86_conv_rowscatter4_cols, yew_x86_conv_rowscatter16_tiles_fma}) {
      if (cols == yew_x86_conv_rowscatter16_tiles_fma && level != Level::kFma) continue;
      cols(nullptr, nullptr, nullptr, 1, 0, 5, 3, 1, 1);   // no output channels
      cols(nullptr, nullptr, nullptr, 1, -4, 5, 3, 1, 1);
      cols(nullptr, nullptr, nullptr, 1, 8, 0, 3, 1, 1);   // no columns
      cols(nullptr, nullptr, nullptr, 1, 8, -1, 3, 1, 1);
    }
    EXPECT_EQ(out[0] + out[1] + out[2] + out[3], 10.0f);
  });
}

struct Filter {
  int kH, kW, pH, pW;
};

struct Path {
  bool fma;
  decltype(&yew_x86_conv_rowscatter_pack) pack;
  decltype(&yew_x86_conv_rowscatter_packed_size) packed;
  decltype(&yew_x86_conv_rowscatter_forward) forward;
};
const Path kPaths[] = {
    {true, yew_x86_conv_rowscatter_pack_fma, yew_x86_conv_rowscatter_packed_size_fma,
     yew_x86_conv_rowscatter_forward_fma},
    {false, yew_x86_conv_rowscatter_pack, yew_x86_conv_rowscatter_packed_size,
     yew_x86_conv_rowscatter_forward},
};

void runRowScatter(const Path &path, const ConvShape &s, bool withBias) {
  const std::vector<float> in = randomFloats(static_cast<size_t>(s.inC) * s.H * s.W, 61),
                           w = randomFloats(static_cast<size_t>(s.outC) * s.inC * s.kH * s.kW, 62),
                           bias = randomFloats(static_cast<size_t>(s.outC), 63);
  const std::vector<float> want =
      referenceRowScatter(in, s, w, withBias ? bias.data() : nullptr, path.fma);
  GuardedBuffer<float> gin(in.size()), gout(want.size()), gbias(bias.size()),
      gpacked(static_cast<size_t>(path.packed(s.inC, s.outC, s.kH, s.kW) / 4));
  copyInto(gin, in);
  copyInto(gbias, bias);
  for (size_t i = 0; i < gout.size(); ++i) gout[i] = kUntouched;
  path.pack(w.data(), s.outC, s.inC, s.kH, s.kW, s.sH, s.sW, gpacked.data());
  path.forward(gin.data(), s.H, s.W, s.outH, s.outW, s.inC, s.sH, s.sW, s.pH, s.pW, nullptr,
               gpacked.data(), s.kH, s.kW, s.outC, gout.data(), withBias ? gbias.data() : nullptr);
  EXPECT_EQ(firstMismatch(gout.data(), want), -1);
  EXPECT_TRUE(gout.canariesIntact());
}

TEST(RowScatterDriver, MatchesTheOrderedReferenceAtEachLevel) {
  const Filter filters[] = {{1, 1, 0, 0}, {3, 3, 1, 1}, {3, 3, 0, 0}, {5, 3, 2, 0}};
  forEachLevel([&](Level level) {
    for (const Path &path : kPaths) {
      if (path.fma && level != Level::kFma) continue;
      for (int stride : {1, 2})
        for (const Filter &f : filters)
          for (int outC : {1, 4, 15, 16, 17, 37})
            for (int outW : {1, 6, 7, 13}) {
              const int inC = outC % 2 ? 3 : 6, outH = 3;
              ConvShape s{inC,      outC,     (outH - 1) * stride + f.kH - 2 * f.pH,
                          (outW - 1) * stride + f.kW - 2 * f.pW,
                          f.kH,     f.kW,     stride,
                          stride,   f.pH,     f.pW,
                          outH,     outW};
              if (s.H <= 0 || s.W <= 0) continue;
              SCOPED_TRACE(testing::Message()
                           << (path.fma ? "16" : "4") << "-channel path, outC " << outC << " outW "
                           << outW << " filter " << f.kH << "x" << f.kW << " stride " << stride);
              runRowScatter(path, s, (outC + outW) % 3 != 0);
              if (testing::Test::HasFailure()) return;
            }
    }
  });
}

// Taps that reach no output column read nothing: a one-column input with pad 1, a 3-wide
// filter and stride 2 has one output column, which tap kx = 2 does not reach; and a group
// without output channels neither fills nor reads.
TEST(RowScatterDriver, EdgeShapes) {
  forEachLevel([](Level level) {
    for (const Path &path : kPaths) {
      if (path.fma && level != Level::kFma) continue;
      runRowScatter(path, ConvShape{2, 5, 4, 1, 3, 3, 2, 2, 1, 1, 2, 1}, true);
      // Taller pads than the filter: whole output rows hold the bias only.
      runRowScatter(path, ConvShape{2, 3, 2, 2, 1, 1, 1, 1, 2, 1, 6, 4}, true);
      path.forward(nullptr, 4, 4, 4, 4, 2, 1, 1, 0, 0, nullptr, nullptr, 1, 1, 0, nullptr,
                   nullptr);
    }
  });
}

TEST(RowScatterPack, TapMajorBlocksAndSizes) {
  for (const Path &path : kPaths) {
    const int B = path.fma ? 16 : 4;
    const int outC = 37, inC = 3, kH = 2, kW = 3;
    const int64_t blocks = (outC + B - 1) / B;
    EXPECT_EQ(path.packed(inC, outC, kH, kW), 4 * inC * blocks * B * kH * kW);
    std::vector<float> w(static_cast<size_t>(outC) * inC * kH * kW);
    for (size_t i = 0; i < w.size(); ++i) w[i] = float(i + 1);
    GuardedBuffer<float> packed(static_cast<size_t>(path.packed(inC, outC, kH, kW) / 4));
    path.pack(w.data(), outC, inC, kH, kW, 2, 2, packed.data());
    std::vector<float> want(packed.size(), 0.0f);
    for (int oc = 0; oc < outC; ++oc)
      for (int ic = 0; ic < inC; ++ic)
        for (int ky = 0; ky < kH; ++ky)
          for (int kx = 0; kx < kW; ++kx)
            want[((ky * kW + kx) * blocks + oc / B) * inC * B + ic * B + oc % B] =
                w[((oc * inC + ic) * kH + ky) * kW + kx];
    EXPECT_EQ(firstMismatch(packed.data(), want), -1);
    const int kMax = std::numeric_limits<int>::max();
    EXPECT_EQ(path.packed(kMax, kMax, kMax, kMax), 0);  // does not fit in 64 bits
    EXPECT_EQ(path.packed(0, 4, 3, 3), 0);
  }
  EXPECT_EQ(yew_x86_conv_rowscatter_workspace_size(), 0);
  EXPECT_EQ(yew_x86_conv_rowscatter_workspace_size_fma(), 0);
}

TEST(RowScatterBiasFill, NullBiasReadsAsZero) {
  float out[6] = {9, 9, 9, 9, 9, 9};
  const float bias[2] = {1.5f, -2.0f};
  yew_x86_conv_rowscatter_bias_fill(out, bias, 2, 3);
  EXPECT_EQ(out[2], 1.5f);
  EXPECT_EQ(out[3], -2.0f);
  yew_x86_conv_rowscatter_bias_fill_fma(out, nullptr, 2, 3);
  EXPECT_TRUE(std::all_of(out, out + 6, [](float v) { return v == 0.0f; }));
}

// Algorithm 10 answers "does not apply" for every shape the other tables use.
TEST(Algo10, NeverAppliesAndPacksSixteenLaneBlocks) {
  for (int H : {1, 2, 7, 13, 56, 112})
    for (int C : {1, 3, 17, 300})
      for (int k : {1, 3, 5, 7}) EXPECT_EQ(yew_x86_conv_algo10_supported(H, H + 1, C, k), 0);
  const int outC = 20, inC = 2, kH = 3, kW = 3, K = inC * kH * kW;
  ASSERT_EQ(yew_x86_conv_algo10_packed_size(inC, outC, kH, kW), inC * 2 * kH * kW * 64);
  std::vector<float> w(static_cast<size_t>(outC) * K);
  for (size_t i = 0; i < w.size(); ++i) w[i] = float(i + 1);
  GuardedBuffer<float> packed(2 * K * 16);
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = -1.0f;
  yew_x86_conv_algo10_pack_fma(w.data(), outC, inC, kH, kW, packed.data());
  for (int b = 0; b < 2; ++b)
    for (int k = 0; k < K; ++k)
      for (int l = 0; l < 16; ++l) {
        const int oc = b * 16 + l;
        ASSERT_EQ(packed[(b * K + k) * 16 + l], oc < outC ? w[oc * K + k] : 0.0f)
            << b << " " << k << " " << l;
      }
  const int kMax = std::numeric_limits<int>::max();
  EXPECT_EQ(yew_x86_conv_algo10_packed_size(kMax, kMax, 3, 3), 0);
  yew_x86_conv_algo10_forward_fma(nullptr, 1, 3);  // computes nothing, reads nothing
}

}  // namespace
