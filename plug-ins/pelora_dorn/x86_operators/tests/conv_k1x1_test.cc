// The 1x1 convolution: every FMA micro-kernel against its ordered reference, the FMA and AVX
// drivers over a table of channel and pixel counts (tiles of 24, 16, 8 and the masked tail,
// input- and output-channel blocks), the stride-2 decimation, the packing and the sizes.
#include <algorithm>

#include "conv/direct/k1x1_kernels.h"
#include "conv_pointwise_support.h"
#include "yew_x86_conv_pointwise.h"

namespace {

using yew_x86::Level;
using yew_x86::conv::K1x1Row;
using yew_x86::conv::kK1x1Rows;
using namespace yew_x86_test;

constexpr int kTileWidth[] = {24, 16, 8, 8};

// One kernel call on a plane of P pixels at pixel t: c output rows of the tile, everything else
// of the output untouched; source-in kernels stage the tile, source-ws kernels read only it.
TEST(K1x1Kernels, EveryInstanceMatchesItsOrderedSum) {
  if (!fmaRuns()) GTEST_SKIP() << "no FMA on this processor";
  constexpr int64_t P = 45, t = 13;
  // The driver finds members by position.
  for (int i = 0; i < 64; ++i) {
    const K1x1Row &row = kK1x1Rows[i];
    EXPECT_EQ(yew_x86::conv::k1x1Index(row.add, row.from_in, row.tile, row.channels), i)
        << row.name;
  }
  for (const K1x1Row &row : kK1x1Rows)
    for (int wb : {0, 1, 7}) {
      SCOPED_TRACE(std::string(row.name) + " wb " + std::to_string(wb));
      const int w = kTileWidth[row.tile];
      const int lanes = 5;  // tail mask: the last 5 lanes of the window
      int32_t mask[8];
      for (int l = 0; l < 8; ++l) mask[l] = l >= 8 - lanes ? -1 : 0;
      const std::vector<float> in = randomFloats(static_cast<size_t>(std::max(wb, 1) * P), 1),
                               quad = randomFloats(static_cast<size_t>(std::max(wb, 1) * 4), 2),
                               bias = randomFloats(4, 3), old = randomFloats(4 * P, 4);
      std::vector<float> staged = randomFloats(static_cast<size_t>(std::max(wb, 1) * w), 5);
      if (!row.from_in)  // what a source-in kernel would have staged
        for (int i = 0; i < wb; ++i)
          for (int p = 0; p < w; ++p) staged[i * w + p] = in[i * P + t + p];
      GuardedBuffer<float> gin(in.size()), gquad(quad.size()), gws(staged.size()),
          gout(old.size()), gbias(4);
      copyInto(gin, in);
      copyInto(gquad, quad);
      copyInto(gws, staged);
      copyInto(gout, old);
      copyInto(gbias, bias);
      row.fn(gout.data() + t, row.from_in ? gin.data() + t : nullptr, gquad.data(), gws.data(),
             row.add ? nullptr : gbias.data(), P, wb, mask);
      std::vector<float> want = old;
      for (int j = 0; j < row.channels; ++j)
        for (int p = 0; p < w; ++p) {
          if (row.tile == yew_x86::conv::kTile8m && p < 8 - lanes) continue;
          float acc = row.add ? 0.0f : bias[j];
          for (int i = 0; i < wb; ++i) acc = fmaOrder(quad[4 * i + j], in[i * P + t + p], acc);
          float &o = want[j * P + t + p];
          o = row.add ? o + acc : acc;
        }
      EXPECT_EQ(firstMismatch(gout.data(), want), -1);
      // The masked tail loads only its lanes, so only those are staged.
      if (row.from_in) {
        for (int i = 0; i < wb; ++i)
          for (int p = 0; p < w; ++p) {
            if (row.tile == yew_x86::conv::kTile8m && p < 8 - lanes) continue;
            ASSERT_EQ(gws[i * w + p], in[i * P + t + p]) << i << "," << p;
          }
      }
      EXPECT_TRUE(gout.canariesIntact());
    }
}

struct Pixels {
  int H, W;  // output plane (stride 1: also the input plane)
};

// A plane of P pixels for each count of the table.
const Pixels kPixels[] = {{2, 4}, {3, 5}, {4, 4}, {1, 23}, {4, 6}, {1, 47}, {3, 19}, {56, 56}};

struct Case1x1 {
  int Cin, Cout;
  Pixels px;
  int stride;
  bool bias;
};

std::vector<Case1x1> cases1x1() {
  std::vector<Case1x1> cases;
  for (int stride : {1, 2})
    for (int Cin : {1, 3, 17, 300})
      for (int Cout : {1, 5, 16, 33, 1000})
        for (const Pixels &px : kPixels) {
          const int64_t macs = int64_t{Cin} * Cout * px.H * px.W;
          // The blocked layer (300 -> 1000) at two plane sizes: tail and no tail.
          const bool blocked = Cin == 300 && Cout == 1000 && (px.W == 23 || px.W == 6);
          if (macs <= 600000 || blocked)
            cases.push_back({Cin, Cout, px, stride, (Cin + Cout + px.W) % 3 != 0});
        }
  return cases;
}

void run1x1(Level level, const Case1x1 &c) {
  const int Ho = c.px.H, Wo = c.px.W;
  // Stride 2: an input of 2 Ho - 1 or 2 Ho rows (and columns) decimates to Ho x Wo.
  const int H = c.stride == 1 ? Ho : 2 * Ho - (Ho % 2), W = c.stride == 1 ? Wo : 2 * Wo - (Wo % 2);
  const int64_t P = int64_t{H} * W, Po = int64_t{Ho} * Wo;
  const std::vector<float> in = randomFloats(static_cast<size_t>(c.Cin * P), 11),
                           w = randomFloats(static_cast<size_t>(c.Cin) * c.Cout, 12),
                           bias = randomFloats(static_cast<size_t>(c.Cout), 13);
  std::vector<float> decimated(static_cast<size_t>(c.Cin * Po));
  for (int64_t ch = 0; ch < c.Cin; ++ch)
    for (int y = 0; y < Ho; ++y)
      for (int x = 0; x < Wo; ++x)
        decimated[(ch * Ho + y) * Wo + x] = in[(ch * H + y * c.stride) * W + x * c.stride];
  const bool fma = level == Level::kFma;
  const std::vector<float> want = reference1x1(c.stride == 1 ? in : decimated, Po, c.Cin, w,
                                               c.bias ? bias.data() : nullptr, c.Cout, fma);
  GuardedBuffer<float> gin(in.size()), gout(want.size()), gbias(bias.size());
  copyInto(gin, in);
  copyInto(gbias, bias);
  const float *b = c.bias ? gbias.data() : nullptr;
  if (fma) {
    const int64_t ws = yew_x86_conv_direct_k1_workspace_size_fma(H, W, c.Cin, c.stride);
    GuardedBuffer<float> gpacked(
        static_cast<size_t>(yew_x86_conv_direct_k1_packed_size_fma(c.Cin, c.Cout) / 4)),
        gws(static_cast<size_t>(ws / 4));
    yew_x86_conv_direct_k1_pack_fma(w.data(), c.Cout, c.Cin, gpacked.data());
    (c.stride == 1 ? yew_x86_conv_direct_k1s1_fma : yew_x86_conv_direct_k1s2_fma)(
        gin.data(), H, W, c.Cin, gpacked.data(), b, c.Cout, gws.data(), gout.data());
    EXPECT_TRUE(gws.canariesIntact());
  } else {
    GuardedBuffer<float> gw(w.size()),
        gws(static_cast<size_t>(yew_x86_conv_direct_k1_workspace_size_avx(c.Cin, c.Cout) / 4));
    copyInto(gw, w);
    yew_x86_conv_direct_k1s1_avx(gin.data(), H, W, c.Cin, gw.data(), b, c.Cout, gws.data(),
                                 gout.data());
    EXPECT_TRUE(gws.canariesIntact());
  }
  EXPECT_EQ(firstMismatch(gout.data(), want), -1);
  EXPECT_TRUE(gout.canariesIntact());
}

TEST(K1x1Driver, MatchesTheOrderedReferenceAtEachLevel) {
  forEachLevel([](Level level) {
    if (level < Level::kAvx) return;  // no 1x1 direct path below AVX
    for (const Case1x1 &c : cases1x1()) {
      if (c.stride == 2 && level != Level::kFma) continue;  // stride 2 is FMA only
      SCOPED_TRACE(testing::Message() << "Cin " << c.Cin << " Cout " << c.Cout << " plane "
                                      << c.px.H << "x" << c.px.W << " stride " << c.stride
                                      << (c.bias ? "" : " no bias"));
      run1x1(level, c);
      if (testing::Test::HasFailure()) return;
    }
  });
}

// Packing: the position of every weight, the zero quad padding and the block stride.
TEST(K1x1Pack, LayoutAndSizes) {
  struct Row {
    int Cin, Cout;
    int64_t bytes, blockIn;
  };
  const Row rows[] = {
      {300, 1000, 2 * 256 * 1000 * 4, 256},  // 300000 > 275251.2: blocks of 256 and 44
      {200, 1000, 200 * 1000 * 4, 200},      // 200000 fits: one block
      {3, 5, 3 * 8 * 4, 3},                  // two quads, three padding channels
      {68812, 4, 68812 * 4 * 4, 68812},      // exact fit: 275248 <= 275251.2
      {68813, 4, 269 * 256 * 4 * 4, 256},    // one past: 275252, 269 blocks, the last of 205
      {100, 4000, 100 * 4000 * 4, 100},      // too large but narrower than 256: one block
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.Cin << " -> " << r.Cout);
    const int64_t bytes = yew_x86_conv_direct_k1_packed_size_fma(r.Cin, r.Cout);
    EXPECT_EQ(bytes, r.bytes);
    std::vector<float> w(static_cast<size_t>(r.Cin) * r.Cout);
    for (size_t i = 0; i < w.size(); ++i) w[i] = float(i + 1);
    GuardedBuffer<float> packed(static_cast<size_t>(bytes / 4));
    for (size_t i = 0; i < packed.size(); ++i) packed[i] = -1.0f;
    yew_x86_conv_direct_k1_pack_fma(w.data(), r.Cout, r.Cin, packed.data());
    const int64_t Cout4 = (r.Cout + 3) / 4 * 4, Bc = r.blockIn;
    std::vector<float> want(packed.size(), 0.0f);
    for (int64_t o = 0; o < r.Cout; ++o)
      for (int64_t c = 0; c < r.Cin; ++c) {
        const int64_t f = c / Bc, wf = std::min(Bc, r.Cin - f * Bc);
        want[f * Bc * Cout4 + 4 * ((o / 4) * wf + c % Bc) + o % 4] = w[o * r.Cin + c];
      }
    EXPECT_EQ(firstMismatch(packed.data(), want), -1);
  }
}

TEST(K1x1Sizes, Workspaces) {
  EXPECT_EQ(yew_x86_conv_direct_k1_workspace_size_fma(4, 4, 3, 1), 3 * 32 * 4);
  EXPECT_EQ(yew_x86_conv_direct_k1_workspace_size_fma(9, 9, 3, 2), 5 * 5 * 3 * 4 + 3 * 32 * 4);
  EXPECT_EQ(yew_x86_conv_direct_k1_workspace_size_fma(9, 9, 3, 3), 0);
  EXPECT_EQ(yew_x86_conv_direct_k1_workspace_size_avx(3, 5), 8 * 32 * 4);
  EXPECT_EQ(yew_x86_conv_direct_k1_workspace_size_avx(0, 5), 0);
}

// A 9 x 9 plane keeps rows and columns 0, 2, 4, 6, 8; two images of two planes.
TEST(K1x1Subsample, KeepsEverySecondRowAndColumn) {
  const int H = 9, W = 9;
  std::vector<float> src(2 * 2 * H * W);
  for (size_t i = 0; i < src.size(); ++i) src[i] = float(i);
  GuardedBuffer<float> dst(2 * 2 * 25);
  yew_x86_conv_direct_subsample2(dst.data(), src.data(), 2, 2, H, W);
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j)
        ASSERT_EQ(dst[(p * 5 + i) * 5 + j], src[(p * H + 2 * i) * W + 2 * j]);
  EXPECT_TRUE(dst.canariesIntact());
}

}  // namespace
