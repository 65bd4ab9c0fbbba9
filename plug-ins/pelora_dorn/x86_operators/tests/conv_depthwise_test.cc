// The depthwise convolution: every driver (and so every tile kernel of the table) against the
// ordered reference over channels, planes, pads and strides with negative margins; the pad and
// unpack transposes; the packing and the packed and workspace sizes.
#include <algorithm>
#include <limits>

#include "conv/depthwise/dw_kernels.h"
#include "conv_pointwise_support.h"
#include "yew_x86_conv_pointwise.h"

namespace {

using yew_x86::Level;
using yew_x86::conv::DwTileRow;
using yew_x86::conv::kDwTileRows;
using namespace yew_x86_test;

using DriverFn = void (*)(const float *, int, int, int, int, const float *, const float *, int,
                          float *, float *);
using PackFn = void (*)(const float *, int, int, int, float *);
using PackedSizeFn = int64_t (*)(int, int, int);
using WorkspaceFn = void (*)(int, int, int, int, int, int, int, int, int, int32_t *, int64_t *);

struct Driver {
  const char *tile;  // name of its row in the tile table
  DriverFn fn;
};
const Driver kDrivers[] = {
    {"k3s1_tile_fma", yew_x86_dwconv_k3s1_fma}, {"k3s2_tile_fma", yew_x86_dwconv_k3s2_fma},
    {"k5s1_tile_fma", yew_x86_dwconv_k5s1_fma}, {"k5s2_tile_fma", yew_x86_dwconv_k5s2_fma},
    {"k7s1_tile_fma", yew_x86_dwconv_k7s1_fma}, {"k7s2_tile_fma", yew_x86_dwconv_k7s2_fma},
    {"k3s1_tile_avx", yew_x86_dwconv_k3s1_avx}, {"k3s2_tile_avx", yew_x86_dwconv_k3s2_avx},
    {"k3s1_tile_sse", yew_x86_dwconv_k3s1_sse}, {"k3s2_tile_sse", yew_x86_dwconv_k3s2_sse},
};

DriverFn driverOf(const DwTileRow &row) {
  for (const Driver &d : kDrivers)
    if (std::string(d.tile) == row.name) return d.fn;
  return nullptr;
}

struct LevelFns {
  PackFn pack;
  PackedSizeFn packed;
  WorkspaceFn workspace;
};
LevelFns fnsOf(Level level) {
  if (level == Level::kFma)
    return {yew_x86_conv_depthwise_pack_filter_fma, yew_x86_conv_depthwise_packed_size_fma,
            yew_x86_conv_depthwise_workspace_size_fma};
  if (level == Level::kAvx)
    return {yew_x86_conv_depthwise_pack_filter_avx, yew_x86_conv_depthwise_packed_size_avx,
            yew_x86_conv_depthwise_workspace_size_avx};
  return {yew_x86_conv_depthwise_pack_filter_sse, yew_x86_conv_depthwise_packed_size_sse,
          yew_x86_conv_depthwise_workspace_size_sse};
}

struct Plane {
  int H, W;
};

// Runs one driver through the sizes, the packing and the workspace of its level; false when
// the level's workspace query refuses the shape (then nothing is run).
bool runDepthwise(const DwTileRow &row, int Ch, Plane pl, int padH, int padW, bool withBias) {
  const LevelFns f = fnsOf(row.level);
  const int k = row.k, s = row.stride;
  int32_t flag = -1;
  int64_t bytes = -1;
  f.workspace(pl.H, pl.W, k, k, s, s, padH, padW, Ch, &flag, &bytes);
  const bool fits = pl.H + 2 * padH >= k && pl.W + 2 * padW >= k;
  EXPECT_EQ(flag, fits ? 1 : 0);
  if (!fits) {
    EXPECT_EQ(bytes, 0);
    return false;
  }
  const std::vector<float> in = randomFloats(static_cast<size_t>(Ch) * pl.H * pl.W, 21),
                           filters = randomFloats(static_cast<size_t>(Ch) * k * k, 22),
                           bias = randomFloats(static_cast<size_t>(Ch), 23);
  int outH = 0, outW = 0;
  const std::vector<float> want =
      referenceDepthwise(in, Ch, pl.H, pl.W, k, s, padH, padW, filters,
                         withBias ? bias.data() : nullptr, row.fused, &outH, &outW);
  // Exactly the bytes asked for, starting on the lane-width boundary the level requires.
  GuardedBuffer<float> gin(in.size()), gout(want.size()), gbias(bias.size()),
      gws(static_cast<size_t>(bytes / 4)),
      gpacked(static_cast<size_t>(f.packed(k, k, Ch) / 4));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(gws.data()) % (row.lanes * 4), 0u);
  // A used workspace: a margin the drivers leave unwritten shows as NaN in the output.
  std::fill(gws.data(), gws.data() + gws.size(), std::numeric_limits<float>::quiet_NaN());
  copyInto(gin, in);
  copyInto(gbias, bias);
  f.pack(filters.data(), k, k, Ch, gpacked.data());
  driverOf(row)(gin.data(), pl.H, pl.W, padH, padW, gpacked.data(),
                withBias ? gbias.data() : nullptr, Ch, gws.data(), gout.data());
  EXPECT_EQ(firstMismatch(gout.data(), want), -1);
  EXPECT_TRUE(gout.canariesIntact() && gws.canariesIntact());
  return true;
}

TEST(DepthwiseDrivers, MatchTheOrderedReferenceAtEachLevel) {
  const Plane planes[] = {{1, 1}, {2, 3}, {7, 7}, {13, 17}, {112, 112}};
  forEachLevel([&](Level level) {
    for (const DwTileRow &row : kDwTileRows) {
      if (row.level > level) continue;
      SCOPED_TRACE(row.name);
      for (int Ch : {1, 3, 8, 16, 17, 64})
        for (const Plane &pl : planes)
          for (int pad = 0; pad <= row.k / 2 + 1; ++pad) {
            // The largest plane only at the usual pad and two channel counts.
            if (pl.H == 112 && (pad != row.k / 2 || (Ch != 3 && Ch != 17))) continue;
            const int padW = pl.H == 112 ? pad : (pad + 1) % (row.k / 2 + 2);
            SCOPED_TRACE(testing::Message() << "Ch " << Ch << " plane " << pl.H << "x" << pl.W
                                            << " pad " << pad << "," << padW);
            runDepthwise(row, Ch, pl, pad, padW, (Ch + pad) % 4 != 0);
            if (testing::Test::HasFailure()) return;
          }
    }
  });
}

// Margins of stride 2 that drop the last input row or column: 3 x 3 at inH = 6 without pad
// gives outH = 2, Hp = 5 and a bottom margin of -1.
TEST(DepthwiseDrivers, NegativeMarginsSkipTheUnreadRows) {
  forEachLevel([](Level level) {
    for (const DwTileRow &row : kDwTileRows) {
      if (row.level > level || row.stride != 2) continue;
      SCOPED_TRACE(row.name);
      yew_x86::conv::DwGeometry g;
      ASSERT_TRUE(yew_x86::conv::dwGeometry(row, 6 + row.k - 3, 10, 0, 0, &g));
      if (row.k == 3 && row.lanes == 8) {
        EXPECT_EQ(g.outH, 2);
        EXPECT_EQ(g.Hp, 5);
      }
      EXPECT_TRUE(runDepthwise(row, 9, {6 + row.k - 3, 10}, 0, 0, true));
    }
  });
}

// The general FMA entry serves 5 x 5 and 7 x 7 at equal strides 1 or 2 and nothing else.
TEST(DepthwiseDrivers, GeneralEntryServesOnlyItsShapes) {
  if (!fmaRuns()) GTEST_SKIP() << "no FMA on this processor";
  struct Row {
    int kh, kw, sh, sw;
    bool served;
  };
  const Row rows[] = {{5, 5, 1, 1, true},  {5, 5, 2, 2, true},  {7, 7, 1, 1, true},
                      {7, 7, 2, 2, true},  {3, 3, 1, 1, false}, {9, 9, 1, 1, false},
                      {5, 5, 1, 2, false}, {5, 7, 1, 1, false}, {7, 7, 3, 3, false}};
  const int Ch = 11, H = 12, W = 9, pad = 2;
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.kh << "x" << r.kw << " s " << r.sh << "," << r.sw);
    const int k = r.kh;
    const std::vector<float> in = randomFloats(Ch * H * W, 31), f = randomFloats(Ch * k * k, 32),
                             bias = randomFloats(Ch, 33);
    const int outH = (H + 2 * pad - r.kh) / r.sh + 1, outW = (W + 2 * pad - r.kw) / r.sw + 1;
    std::vector<float> packed(static_cast<size_t>(yew_x86_conv_depthwise_packed_size_fma(7, 7, Ch)));
    yew_x86_conv_depthwise_pack_filter_fma(f.data(), k, k, Ch, packed.data());
    std::vector<float> ws(1 << 16, 0.0f);
    float *aligned = reinterpret_cast<float *>((reinterpret_cast<uintptr_t>(ws.data()) + 31) & ~uintptr_t{31});
    std::vector<float> out(static_cast<size_t>(Ch) * outH * outW, 7.0f);
    yew_x86_dwconv_general_fma(in.data(), H, W, pad, pad, r.kh, r.kw, r.sh, r.sw, packed.data(),
                               bias.data(), Ch, aligned, out.data());
    if (r.served) {
      int oh, ow;
      const std::vector<float> want =
          referenceDepthwise(in, Ch, H, W, k, r.sh, pad, pad, f, bias.data(), true, &oh, &ow);
      EXPECT_EQ(firstMismatch(out.data(), want), -1);
    } else {
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 7.0f; }));
    }
  }
}

// The exported 3 x 3 tile kernels derive Hp and Wp from R and Cc exactly as their drivers do.
TEST(DepthwiseTiles, ThreeByThreeEntriesDeriveThePaddedExtents) {
  using Entry3 = void (*)(const float *, int, int, const float *, const float *, float *);
  struct Named {
    const char *row;
    Entry3 fn;
  };
  const Named entries[] = {{"k3s1_tile_fma", yew_x86_dwconv_k3s1_tile_fma},
                           {"k3s2_tile_fma", yew_x86_dwconv_k3s2_tile_fma},
                           {"k3s1_tile_avx", yew_x86_dwconv_k3s1_tile_avx},
                           {"k3s2_tile_avx", yew_x86_dwconv_k3s2_tile_avx},
                           {"k3s1_tile_sse", yew_x86_dwconv_k3s1_tile_sse},
                           {"k3s2_tile_sse", yew_x86_dwconv_k3s2_tile_sse}};
  const Level best = supportedLevels().front().level;
  for (const Named &e : entries)
    for (const DwTileRow &row : kDwTileRows) {
      if (e.row != std::string(row.name) || row.level > best) continue;
      SCOPED_TRACE(row.name);
      const int R = 2 * row.rb, Cc = 3 * row.cb, Hp = 3 + row.stride * (R - 1),
                Wp = 3 + row.stride * (Cc - 1), B = row.lanes;
      const std::vector<float> padded = randomFloats(static_cast<size_t>(Hp) * Wp * B, 71),
                               f = randomFloats(9 * static_cast<size_t>(B), 72),
                               bias = randomFloats(static_cast<size_t>(B), 73);
      GuardedBuffer<float> gpad(padded.size()), a(static_cast<size_t>(R) * Cc * B),
          b(static_cast<size_t>(R) * Cc * B);
      copyInto(gpad, padded);
      row.fn(gpad.data(), R, Cc, Hp, Wp, f.data(), bias.data(), a.data());
      e.fn(gpad.data(), R, Cc, f.data(), bias.data(), b.data());
      for (size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(sameValue(a[i], b[i])) << i;
    }
}

// The pad and unpack transposes at 8 and 4 lanes.
struct PadLanes {
  int B;
  decltype(&yew_x86_dwconv_pad8) pad;
  decltype(&yew_x86_dwconv_unpack8) unpack;
  Level needs;
};
// What a padded block holds before the pad: every pixel must be written over.
constexpr float kStale = 7.0f;
const PadLanes kPadLanes[] = {
    {8, yew_x86_dwconv_pad8, yew_x86_dwconv_unpack8, Level::kAvx},
    {4, yew_x86_dwconv_pad4_sse, yew_x86_dwconv_unpack4_sse, Level::kSse}};

// Pixel-major padding and its inverse at 4 and 8 lanes, n below, at and above the lane count.
TEST(DepthwisePadUnpack, LayoutWithMargins) {
  struct Margins {
    int left, right, top, bottom;
  };
  // A row's right margin and the next row's left one are zeroed together: 8 pixels as single
  // stores, 9 as one memset (3 + 5 and 4 + 5; 8 + 9 and 9 + 8 at the block's ends too).
  const Margins margins[] = {{0, 0, 0, 0},   {1, 2, 1, 3}, {2, -1, 0, -1}, {0, -3, 2, -2},
                             {3, 5, 0, 0},   {4, 5, 0, 0}, {8, 9, 0, 1},   {9, 8, 1, 0}};
  const Level best = supportedLevels().front().level;
  const int H = 5, W = 19;
  for (const PadLanes &l : kPadLanes) {
    if (l.needs > best) continue;
    for (const Margins &m : margins)
      for (int n : {1, l.B - 1, l.B}) {
        SCOPED_TRACE(testing::Message() << l.B << " lanes, n " << n << " margins " << m.left
                                        << "," << m.right << "," << m.top << "," << m.bottom);
        const std::vector<float> in = randomFloats(static_cast<size_t>(n) * H * W, 41);
        const int Hp = m.top + H + m.bottom, Wp = m.left + W + m.right;
        GuardedBuffer<float> gin(in.size()), gpad(static_cast<size_t>(Hp) * Wp * l.B);
        copyInto(gin, in);
        std::fill(gpad.data(), gpad.data() + gpad.size(), kStale);
        l.pad(gin.data(), H, W, m.left, m.right, m.top, m.bottom, n, gpad.data());
        std::vector<float> want(gpad.size(), 0.0f);
        for (int y = 0; y < Hp; ++y)
          for (int x = 0; x < Wp; ++x)
            for (int j = 0; j < n; ++j) {
              const int iy = y - m.top, ix = x - m.left;
              if (iy >= 0 && iy < H && ix >= 0 && ix < W)
                want[(static_cast<size_t>(y) * Wp + x) * l.B + j] = in[(j * H + iy) * W + ix];
            }
        EXPECT_EQ(firstMismatch(gpad.data(), want), -1);
        // Back: the staging rows are Wp pixels long; n above the lane count writes nothing.
        GuardedBuffer<float> gout(static_cast<size_t>(n) * Hp * (Wp - 1));
        for (size_t i = 0; i < gout.size(); ++i) gout[i] = 5.0f;
        l.unpack(gpad.data(), Hp, Wp - 1, Wp, l.B + 1, gout.data());
        for (size_t i = 0; i < gout.size(); ++i) ASSERT_EQ(gout[i], 5.0f);
        l.unpack(gpad.data(), Hp, Wp - 1, Wp, n, gout.data());
        for (int j = 0; j < n; ++j)
          for (int y = 0; y < Hp; ++y)
            for (int x = 0; x < Wp - 1; ++x)
              ASSERT_EQ(gout[(static_cast<size_t>(j) * Hp + y) * (Wp - 1) + x],
                        want[(static_cast<size_t>(y) * Wp + x) * l.B + j]);
        EXPECT_TRUE(gpad.canariesIntact() && gout.canariesIntact());
      }
  }
}

// Row widths at, below and one past the lane count and its double: a row's last vector is
// read and written whole over the one before it, and a row narrower than the lanes is written
// whole into the plane's next rows; the last row of each plane is masked. Planes of B pixels
// or more with rows that are not whole vectors go B pixels at a time across the rows: B + 2
// rows of B - 1 pixels put a group before the plane's last one across two row ends.
TEST(DepthwisePadUnpack, WidthsAroundTheLaneCount) {
  const Level best = supportedLevels().front().level;
  for (const PadLanes &l : kPadLanes) {
    if (l.needs > best) continue;
    const int B = l.B;
    for (int W : {1, B - 1, B, B + 1, 2 * B - 1, 2 * B, 2 * B + 1})
      for (int H : {1, 3, B + 2})
        for (int m : {0, 1}) {
          SCOPED_TRACE(testing::Message() << B << " lanes, " << H << "x" << W << " margin " << m);
          const int Hp = H + 2 * m, Wp = W + 2 * m;
          const std::vector<float> in = randomFloats(static_cast<size_t>(B) * H * W, 91);
          GuardedBuffer<float> gin(in.size()), gpad(static_cast<size_t>(Hp) * Wp * B);
          copyInto(gin, in);
          std::fill(gpad.data(), gpad.data() + gpad.size(), kStale);
          l.pad(gin.data(), H, W, m, m, m, m, B, gpad.data());
          for (int y = 0; y < Hp; ++y)
            for (int x = 0; x < Wp; ++x)
              for (int j = 0; j < B; ++j) {
                const int iy = y - m, ix = x - m;
                const float want =
                    iy >= 0 && iy < H && ix >= 0 && ix < W ? in[(j * H + iy) * W + ix] : 0.0f;
                ASSERT_TRUE(sameValue(gpad[(static_cast<size_t>(y) * Wp + x) * B + j], want))
                    << y << "," << x << "," << j;
              }
          // The padded block read back as staging rows of Wp pixels, outW = W.
          GuardedBuffer<float> gout(static_cast<size_t>(B) * Hp * W);
          l.unpack(gpad.data(), Hp, W, Wp, B, gout.data());
          for (int j = 0; j < B; ++j)
            for (int y = 0; y < Hp; ++y)
              for (int x = 0; x < W; ++x)
                ASSERT_TRUE(sameValue(gout[(static_cast<size_t>(j) * Hp + y) * W + x],
                                      gpad[(static_cast<size_t>(y) * Wp + x) * B + j]))
                    << j << "," << y << "," << x;
          EXPECT_TRUE(gin.canariesIntact() && gpad.canariesIntact() && gout.canariesIntact());
        }
  }
}

TEST(DepthwisePack, LanesPerChannelAndZeroPadding) {
  struct Row {
    Level level;
    int k, Ch;
    int64_t bytes;
  };
  const Row rows[] = {
      {Level::kFma, 3, 1, 288},      {Level::kFma, 5, 9, 2 * 800},  {Level::kFma, 7, 17, 3 * 1568},
      {Level::kAvx, 3, 1, 288},      {Level::kAvx, 3, 9, 2 * 288},  {Level::kAvx, 5, 9, 0},
      {Level::kSse, 3, 1, 144},      {Level::kSse, 3, 9, 3 * 144},  {Level::kSse, 5, 9, 0},
      {Level::kFma, 9, 8, 0},        {Level::kSse, 3, 0, 0},        {Level::kFma, 3, 8, 288},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << yew_x86::levelName(r.level) << " k " << r.k << " Ch "
                                    << r.Ch);
    const LevelFns f = fnsOf(r.level);
    EXPECT_EQ(f.packed(r.k, r.k, r.Ch), r.bytes);
    const int L = r.level == Level::kSse ? 4 : 8, taps = r.k * r.k;
    std::vector<float> src(static_cast<size_t>(std::max(r.Ch, 1) * taps));
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(i + 1);
    std::vector<float> packed(static_cast<size_t>(std::max<int64_t>(r.bytes / 4, 64)), -1.0f);
    f.pack(src.data(), r.k, r.k, r.Ch, packed.data());
    std::vector<float> want(packed.size(), -1.0f);  // an unserved filter writes nothing
    for (int64_t i = 0; i < r.bytes / 4; ++i) {
      const int64_t q = i / (taps * L), t = i / L % taps, l = i % L, c = q * L + l;
      want[i] = c < r.Ch ? src[c * taps + t] : 0.0f;
    }
    EXPECT_EQ(firstMismatch(packed.data(), want), -1);
  }
  // Non-square filters are refused by every level.
  for (Level level : {Level::kFma, Level::kAvx, Level::kSse}) {
    EXPECT_EQ(fnsOf(level).packed(3, 5, 8), 0);
    EXPECT_EQ(fnsOf(level).packed(5, 3, 8), 0);
  }
}

TEST(DepthwiseSizes, WorkspaceExamplesAndRefusals) {
  struct Row {
    Level level;
    int H, W, k, sh, sw, pad;
    int32_t flag;
    int64_t bytes;
  };
  const int kMax = std::numeric_limits<int>::max();
  const Row rows[] = {
      {Level::kFma, 7, 7, 3, 1, 1, 0, 1, 32 * (48 + 80)},   // 5 x 5 out: 6 x 8, 8 x 10
      {Level::kAvx, 7, 7, 3, 1, 1, 0, 1, 4096},
      {Level::kSse, 7, 7, 3, 1, 1, 0, 1, 16 * (40 + 70)},   // 5 x 8, 7 x 10
      {Level::kFma, 8, 8, 3, 2, 2, 1, 1, 32 * (24 + 117)},  // 4 x 4 out: 4 x 6, 9 x 13
      {Level::kAvx, 8, 8, 3, 2, 2, 1, 1, 4512},
      {Level::kFma, 8, 8, 5, 1, 1, 0, 1, 32 * (6 * 4 + 10 * 8)},  // out 4 x 4: R 6, Hp 10
      {Level::kFma, 3, 3, 3, 1, 1, 0, 1, 32 * (2 * 4 + 4 * 6)},   // exact fit: one output
      {Level::kFma, 2, 3, 3, 1, 1, 0, 0, 0},                      // one short of the filter
      {Level::kAvx, 8, 8, 5, 1, 1, 0, 0, 0},                      // 5 x 5 is FMA only
      {Level::kSse, 8, 8, 5, 1, 1, 0, 0, 0},
      {Level::kFma, 8, 8, 3, 3, 3, 0, 0, 0},                      // stride 3
      {Level::kFma, 8, 8, 3, 1, 2, 0, 0, 0},                      // unequal strides
      {Level::kFma, 8, 8, 9, 1, 1, 0, 0, 0},
      {Level::kFma, kMax, kMax, 3, 1, 1, 0, 0, 0},  // does not fit in 64 bits
      {Level::kSse, kMax, kMax, 3, 1, 1, 1, 0, 0},
      {Level::kFma, 7, 7, 3, 1, 1, -1, 0, 0},       // negative pad
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << yew_x86::levelName(r.level) << " " << r.H << "x" << r.W
                                    << " k " << r.k << " s " << r.sh << "," << r.sw);
    int32_t flag = -1;
    int64_t bytes = -1;
    fnsOf(r.level).workspace(r.H, r.W, r.k, r.k, r.sh, r.sw, r.pad, r.pad, 4, &flag, &bytes);
    EXPECT_EQ(flag, r.flag);
    EXPECT_EQ(bytes, r.bytes);
  }
}

// The dispatching query follows the level of the CPU record.
TEST(DepthwiseSizes, DispatcherFollowsTheRecord) {
  forEachLevel([](Level level) {
    int32_t flag = -1, want_flag = -1;
    int64_t bytes = -1, want = -1;
    yew_x86_conv_depthwise_workspace_size(7, 7, 3, 3, 1, 1, 0, 0, 4, &flag, &bytes);
    fnsOf(level).workspace(7, 7, 3, 3, 1, 1, 0, 0, 4, &want_flag, &want);
    EXPECT_EQ(flag, want_flag);
    EXPECT_EQ(bytes, want);
    yew_x86_conv_depthwise_workspace_size(9, 9, 5, 5, 1, 1, 2, 2, 4, &flag, &bytes);
    EXPECT_EQ(flag, level == Level::kFma ? 1 : 0);
  });
}

}  // namespace
