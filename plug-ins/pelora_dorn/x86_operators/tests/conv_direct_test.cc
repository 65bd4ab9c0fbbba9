// The direct 3x3/5x5 convolution: every driver at every level bit for bit against the ordered
// reference over one case table, the kernels against their contract through the family table,
// the frame's tiling, the packed layout, the size answers, and torch as an outside oracle.
#include <limits.h>
#include <string.h>

#include <algorithm>

#include "conv/direct/direct_table.h"
#include "conv_support.h"
#include "python_reference.h"
#include "yew_x86_conv.h"
#include "yew_x86_conv_pointwise.h"

namespace {

using yew_x86::Level;
using yew_x86_conv_test::AlignedWorkspace;
using yew_x86_conv_test::ConvCase;
using yew_x86_conv_test::directReference;
using yew_x86_conv_test::firstDifference;
using yew_x86_conv_test::guarded;
using yew_x86_conv_test::randomValues;
using yew_x86_test::GuardedBuffer;

// The front of one level, as the convolution entry point reaches it.
struct Front {
  Level level;
  const char *name;
  int (*supported)(int, int, int, int, int, int, int, int, int);
  int64_t (*workspace)(int, int, int, int, int, int, int, int, int, int);
  int64_t (*packed_size)(int, int, int, int);
  void (*pack)(const float *, int, int, int, int, int, int, float *);
  void (*forward)(const float *, int, int, int, int, int, int, int, const float *, const float *,
                  int, int, int, float *, float *, const float *);
};
const Front kFronts[] = {
    {Level::kFma, "fma", yew_x86_conv_direct_supported_fma, yew_x86_conv_direct_workspace_size_fma,
     yew_x86_conv_direct_packed_size_fma, yew_x86_conv_direct_pack_fma,
     yew_x86_conv_direct_forward_fma},
    {Level::kAvx, "avx", yew_x86_conv_direct_supported_avx, yew_x86_conv_direct_workspace_size_avx,
     yew_x86_conv_direct_packed_size_avx, yew_x86_conv_direct_pack_avx,
     yew_x86_conv_direct_forward_avx},
};

std::vector<const Front *> runnableFronts() {
  const Level top = yew_x86_test::supportedLevels().front().level;
  std::vector<const Front *> out;
  for (const Front &f : kFronts)
    if (f.level <= top) out.push_back(&f);
  return out;
}

const int kCouts[] = {1, 3, 5, 8, 13, 16, 17, 24, 31, 32, 33, 48, 64};
const int kCins[] = {1, 3, 8, 17, 64};
const int kSides[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 16, 17, 30, 56};

// One table per (K, S): every Cout with Cin, sides and pads in rotation (pads 0..K+1, the sides
// raised where the padded input would be smaller than the filter), kept to a modest size; then
// the tile edges (24 outputs exactly and one past), the block plans of the frame's examples and
// a second group.
std::vector<ConvCase> directCases(int K, int S) {
  std::vector<ConvCase> out;
  const int nside = int(sizeof(kSides) / sizeof(kSides[0]));
  int i = 0;
  for (int cout : kCouts)
    for (int rep = 0; rep < 2; ++rep, ++i) {
      ConvCase c{kCins[(i + rep) % 5], cout, kSides[(i * 3 + K) % nside],
                 kSides[(i * 5 + S + rep) % nside], K, K};
      c.sh = c.sw = S;
      c.ph = i % (K + 2);
      c.pw = (i + 1 + rep) % (K + 2);
      if (c.H + 2 * c.ph < K) c.H = K;
      if (c.W + 2 * c.pw < K) c.W = K - 2 * c.pw > 0 ? K - 2 * c.pw : 1;
      while (double(c.Cin) * c.Cout * c.Ho() * c.Wo() * K * K > 8e5 && c.Cin > 1)
        c.Cin = c.Cin > 3 ? 3 : 1;
      out.push_back(c);
    }
  const int edge = 24 * S + K - S;  // input giving 24 outputs without padding
  for (int extra : {0, S}) {
    ConvCase c{3, 32, 5, edge + extra, K, K};
    c.sh = c.sw = S;
    out.push_back(c);
    ConvCase r = c;
    std::swap(r.H, r.W);
    r.Cout = 24;
    out.push_back(r);
  }
  for (int cout : {30, 40, 56, 60}) {
    ConvCase c{cout == 56 ? 17 : 20, cout, 13, 19, K, K};
    c.sh = c.sw = S;
    c.ph = 1;
    c.pw = K + 1;  // the last tile of a row lies in the padding
    out.push_back(c);
  }
  ConvCase g{3, 13, 9, 8, K, K};
  g.sh = g.sw = S;
  g.ph = g.pw = 1;
  g.groups = 2;
  g.N = 2;
  out.push_back(g);
  ConvCase z{0, 8, 6, 6, K, K};  // no input channels: every output is its bias
  z.sh = z.sw = S;
  out.push_back(z);
  return out;
}

// The worked examples of the frame: 3x3 stride 1 on 56x56 -> 56 channels and 5x5 stride 2 on
// 29x29. The tile walk and the blocks depend on the sides, pads and Cout alone; 16 input channels
// (two kernel calls per block) in place of 64 keep the reference affordable.
std::vector<ConvCase> workedExamples() {
  ConvCase a{16, 56, 56, 56, 3, 3};
  a.ph = a.pw = 1;
  ConvCase b{1, 56, 29, 29, 5, 5};
  b.sh = b.sw = 2;
  return {a, b};
}

// Runs one case through a level's front per image and group, with every buffer guarded, and
// compares with the ordered reference. Returns false after the first failure.
bool runCase(const Front &f, const ConvCase &c, bool null_bias, unsigned seed) {
  SCOPED_TRACE(std::string(f.name) + " " + c.name() + (null_bias ? " bias NULL" : ""));
  if (!f.supported(c.H, c.W, c.Cin, c.kh, c.kw, c.sh, c.sw, c.ph, c.pw)) {
    ADD_FAILURE() << "not supported";
    return false;
  }
  const std::vector<float> in = randomValues(c.inputCount(), seed);
  const std::vector<float> w = randomValues(c.weightCount(), seed + 1);
  const std::vector<float> bias = randomValues(size_t(c.groups) * c.Cout, seed + 2);
  const int64_t per_group = f.packed_size(c.Cin, c.Cout, c.kh, c.kw);
  if (per_group != int64_t(c.Cin) * ((c.Cout + 7) / 8 * 8) * c.kh * c.kw * 4) {
    ADD_FAILURE() << "packed size " << per_group;
    return false;
  }
  GuardedBuffer<float> packed(std::max<size_t>(size_t(per_group) / 4 * c.groups, 1));
  const size_t filter = size_t(c.Cout) * c.Cin * c.kh * c.kw;
  for (int g = 0; g < c.groups; ++g)
    f.pack(w.data() + g * filter, c.Cout, c.Cin, c.kh, c.kw, c.sh, c.sw,
           packed.data() + g * size_t(per_group / 4));
  AlignedWorkspace ws(f.workspace(c.H, c.W, c.Cin, c.sh, c.sw, c.ph, c.pw, c.kh, c.kw, c.Cout));
  auto gin = guarded(in);
  auto gbias = guarded(bias);
  GuardedBuffer<float> out(c.outputCount());
  std::fill(out.data(), out.data() + out.size(), std::nanf("7"));
  const size_t in_plane = size_t(c.Cin) * c.H * c.W, out_plane = size_t(c.Cout) * c.Ho() * c.Wo();
  for (int n = 0; n < c.N; ++n)
    for (int g = 0; g < c.groups; ++g) {
      const size_t ng = size_t(n) * c.groups + g;
      f.forward(gin->data() + ng * in_plane, c.H, c.W, c.Cin, c.sh, c.sw, c.ph, c.pw,
                w.data() + g * filter, packed.data() + g * size_t(per_group / 4), c.kh, c.kw,
                c.Cout, ws.data(), out.data() + ng * out_plane,
                null_bias ? nullptr : gbias->data() + g * c.Cout);
    }
  EXPECT_TRUE(ws.canariesIntact() && out.canariesIntact() && packed.canariesIntact());
  for (int n = 0; n < c.N; ++n)
    for (int g = 0; g < c.groups; ++g) {
      const size_t ng = size_t(n) * c.groups + g;
      const std::vector<float> want =
          directReference(c, in.data() + ng * in_plane, w.data() + g * filter,
                          null_bias ? nullptr : bias.data() + g * c.Cout, f.level == Level::kFma);
      const long d = firstDifference(out.data() + ng * out_plane, want);
      if (d >= 0) {
        ADD_FAILURE() << "image " << n << " group " << g << " element " << d << ": "
                      << out[ng * out_plane + d] << " want " << want[d];
        return false;
      }
    }
  return true;
}

TEST(DirectConv, EveryDriverAndLevelMatchesTheOrderedReferenceOverTheCaseTable) {
  unsigned seed = 1;
  for (const Front *f : runnableFronts())
    for (int K : {3, 5})
      for (int S : {1, 2})
        for (const ConvCase &c : directCases(K, S))
          if (!runCase(*f, c, false, seed++)) return;
}

TEST(DirectConv, WorkedExamplesAndNullBiasMatchTheOrderedReference) {
  for (const Front *f : runnableFronts()) {
    for (const ConvCase &c : workedExamples()) ASSERT_TRUE(runCase(*f, c, false, 90));
    for (int K : {3, 5}) {
      ConvCase c{5, 19, 7, 11, K, K};
      c.ph = c.pw = 2;
      ASSERT_TRUE(runCase(*f, c, true, 91));
    }
  }
}

// Small integers keep every sum exact, so the fused and the separate levels must agree.
TEST(DirectConv, LevelsAgreeExactlyOnIntegerData) {
  const std::vector<const Front *> fronts = runnableFronts();
  if (fronts.size() < 2) GTEST_SKIP() << "one vector level only";
  ConvCase c{17, 40, 15, 26, 3, 3};
  c.ph = c.pw = 1;
  const std::vector<float> in = randomValues(c.inputCount(), 5, true);
  const std::vector<float> w = randomValues(c.weightCount(), 6, true);
  const std::vector<float> bias = randomValues(c.Cout, 7, true);
  std::vector<std::vector<float>> outs;
  for (const Front *f : fronts) {
    std::vector<float> packed(f->packed_size(c.Cin, c.Cout, 3, 3) / 4);
    f->pack(w.data(), c.Cout, c.Cin, 3, 3, 1, 1, packed.data());
    AlignedWorkspace ws(f->workspace(c.H, c.W, c.Cin, 1, 1, 1, 1, 3, 3, c.Cout));
    outs.emplace_back(c.outputCount());
    f->forward(in.data(), c.H, c.W, c.Cin, 1, 1, 1, 1, w.data(), packed.data(), 3, 3, c.Cout,
               ws.data(), outs.back().data(), bias.data());
  }
  EXPECT_EQ(firstDifference(outs[0].data(), outs[1]), -1);
}

// Each kernel of the family table against its contract: accumulators that start non-zero, a
// tile wider than the kernel reads (the rest poisoned), single register blocks and full tiles,
// n of 1, 3 and 8.
TEST(DirectConv, EveryKernelKeepsItsContract) {
  int count = 0;
  const yew_x86::conv::DirectKernelRow *rows = yew_x86::conv::directKernels(&count);
  ASSERT_EQ(count, 32);
  const Level top = yew_x86_test::supportedLevels().front().level;
  for (int r = 0; r < count; ++r) {
    const auto &k = rows[r];
    if (k.level > top) continue;
    SCOPED_TRACE(k.name);
    const int full = 24 / k.S;
    const int shapes[][3] = {{k.Rb, k.Cb, 1}, {k.Rb * 2, k.Cb, 3}, {full, full, 8}};
    for (const auto &sh : shapes) {
      const int rows_ = sh[0], cols = sh[1], n = sh[2];
      const int tr = k.S * (rows_ - 1) + k.K + 1, tc = k.S * (cols - 1) + k.K + 2;
      std::vector<float> in = randomValues(size_t(n) * tr * tc, 11);
      // The last row and the last two columns lie beyond what the kernel may read.
      for (int i = 0; i < n; ++i)
        for (int y = 0; y < tr; ++y)
          for (int x = 0; x < tc; ++x)
            if (y == tr - 1 || x >= tc - 2) in[(size_t(i) * tr + y) * tc + x] = std::nanf("1");
      const std::vector<float> w = randomValues(size_t(n) * k.K * k.K * k.Wb, 12);
      AlignedWorkspace acc(int64_t(rows_) * cols * k.Wb * 4);
      const std::vector<float> start = randomValues(size_t(rows_) * cols * k.Wb, 13);
      std::copy(start.begin(), start.end(), acc.data());
      k.fn(in.data(), tr, tc, rows_, cols, n, w.data(), acc.data());
      for (int y = 0; y < rows_; ++y)
        for (int x = 0; x < cols; ++x)
          for (int o = 0; o < k.Wb; ++o) {
            const size_t a = (size_t(y) * cols + x) * k.Wb + o;
            float s = start[a];
            for (int i = 0; i < n; ++i)
              for (int ky = 0; ky < k.K; ++ky)
                for (int kx = 0; kx < k.K; ++kx)
                  s = yew_x86_conv_test::mulAdd(
                      k.level == Level::kFma,
                      in[(size_t(i) * tr + k.S * y + ky) * tc + k.S * x + kx],
                      w[((size_t(i) * k.K + ky) * k.K + kx) * k.Wb + o], s);
            ASSERT_TRUE(yew_x86_test::sameValue(acc.data()[a], s))
                << "rows " << rows_ << " cols " << cols << " n " << n << " at " << y << "," << x
                << " lane " << o;
          }
    }
  }
}

// The tile cursor of the frame's worked examples: origins, sizes and the end of staging.
TEST(DirectConv, StagingWalksTheWorkedExamplesTiles) {
  struct Walk {
    int K, S, H, W, pad, x_end, y_end;
    std::vector<std::vector<int>> tiles;  // y, x, tr, tc per tile
  };
  const Walk walks[] = {
      {3, 1, 56, 56, 1, 61, 57,
       {{-1, -1, 26, 26}, {-1, 23, 26, 26}, {-1, 47, 26, 14}, {23, -1, 26, 26},
        {23, 23, 26, 26}, {23, 47, 26, 14}, {47, -1, 10, 26}, {47, 23, 10, 26},
        {47, 47, 10, 14}}},
      {5, 2, 29, 29, 0, 39, 31, {{0, 0, 27, 27}, {0, 24, 27, 15}, {24, 0, 7, 27}, {24, 24, 7, 15}}},
  };
  for (const Walk &wk : walks) {
    const int Cin = 2;
    const std::vector<float> in = randomValues(size_t(Cin) * wk.H * wk.W, 3);
    const int T = yew_x86::conv::tileEdge(wk.K, wk.S);
    std::vector<float> tile(size_t(Cin) * T * T);
    int y = -wk.pad, x = -wk.pad, tr = 0, tc = 0;
    for (const auto &t : wk.tiles) {
      ASSERT_EQ(y, t[0]);
      ASSERT_EQ(x, t[1]);
      ASSERT_TRUE(yew_x86_conv_direct_stage_tile(in.data(), wk.H, wk.W, Cin, wk.K, wk.K, wk.S,
                                                 wk.S, -wk.pad, wk.x_end, wk.y_end, T, &y, &x,
                                                 tile.data(), &tr, &tc));
      ASSERT_EQ(tr, t[2]);
      ASSERT_EQ(tc, t[3]);
      // Every staged value is the input there or 0 outside it.
      for (int c = 0; c < Cin; ++c)
        for (int r = 0; r < tr; ++r)
          for (int q = 0; q < tc; ++q) {
            ConvCase shape{Cin, 1, wk.H, wk.W, 1, 1};
            ASSERT_EQ(tile[(size_t(c) * tr + r) * tc + q],
                      yew_x86_conv_test::at(in.data() + 0, shape, c, t[0] + r, t[1] + q));
          }
    }
    EXPECT_FALSE(yew_x86_conv_direct_stage_tile(in.data(), wk.H, wk.W, Cin, wk.K, wk.K, wk.S, wk.S,
                                                -wk.pad, wk.x_end, wk.y_end, T, &y, &x,
                                                tile.data(), &tr, &tc));
  }
}

TEST(DirectConv, GranularityAndLeastCommonMultiple) {
  struct Row {
    int a, b, lcm;
  };
  for (const Row &r : {Row{1, 2, 2}, Row{1, 3, 3}, Row{3, 2, 6}, Row{3, 3, 3}, Row{4, 6, 12}})
    EXPECT_EQ(yew_x86_lcm(r.a, r.b), r.lcm) << r.a << "," << r.b;
  EXPECT_EQ(yew_x86_lcm(0, 3), -1);
  struct Plan {
    int cout, h, l;
  };
  for (const Plan &p : {Plan{56, 6, 2}, Plan{40, 3, 3}, Plan{13, 3, 2}, Plan{30, 3, 1},
                        Plan{24, 2, 2}, Plan{5, 3, 3}, Plan{64, 3, 1}, Plan{48, 3, 2}}) {
    int h = 0, l = 0;
    yew_x86::conv::columnRowGranularity((p.cout + 7) / 8 * 8, &h, &l);
    EXPECT_EQ(h, p.h) << p.cout;
    EXPECT_EQ(l, p.l) << p.cout;
  }
}

// The packed layout against the plain formula: block c0 of width B at c0 K, weight (k, j) at
// B k + j, padding channels 0.
TEST(DirectConv, PackingPlacesEveryWeightByTheBlockFormula) {
  struct Shape {
    int Cin, Cout, k;
  };
  for (const Shape &s : {Shape{3, 33, 3}, Shape{2, 7, 5}, Shape{4, 56, 3}, Shape{300, 1000, 3}}) {
    SCOPED_TRACE("Cin " + std::to_string(s.Cin) + " Cout " + std::to_string(s.Cout));
    const size_t K = size_t(s.Cin) * s.k * s.k;
    std::vector<float> w(size_t(s.Cout) * K);
    for (size_t i = 0; i < w.size(); ++i) w[i] = float(i % 1000003) + 1;
    for (const Front *f : runnableFronts()) {
      const int64_t bytes = f->packed_size(s.Cin, s.Cout, s.k, s.k);
      GuardedBuffer<float> packed(size_t(bytes) / 4);
      std::fill(packed.data(), packed.data() + packed.size(), -1.0f);
      f->pack(w.data(), s.Cout, s.Cin, s.k, s.k, 1, 1, packed.data());
      const int f8 = (s.Cout + 7) / 8 * 8;
      ASSERT_EQ(size_t(bytes) / 4, size_t(f8) * K);
      for (int c0 = 0; c0 < f8;) {
        const int B = f8 - c0 >= 32 ? 32 : f8 - c0;
        for (size_t k = 0; k < K; ++k)
          for (int j = 0; j < B; ++j) {
            const float want = c0 + j < s.Cout ? w[size_t(c0 + j) * K + k] : 0.0f;
            ASSERT_EQ(packed[size_t(c0) * K + B * k + j], want) << f->name << " c0 " << c0;
          }
        c0 += B;
      }
      EXPECT_TRUE(packed.canariesIntact());
    }
  }
}

// Applicability and sizes: exact fit and one past for the padded extent, the shapes that never
// apply, the formulas, and the 32-bit limit on workspace and packed bytes.
TEST(DirectConv, ApplicabilityAndSizes) {
  struct Row {
    int H, W, Cin, kh, kw, s_h, s_w, ph, pw;
    int want;
  };
  const Row rows[] = {
      {1, 1, 3, 3, 3, 1, 1, 1, 1, 1},   {1, 1, 3, 3, 3, 1, 1, 0, 0, 0},
      {3, 3, 3, 3, 3, 2, 2, 0, 0, 1},   {2, 3, 3, 3, 3, 1, 1, 0, 0, 0},
      {3, 2, 3, 3, 3, 1, 1, 0, 0, 0},   {5, 5, 3, 5, 5, 1, 1, 0, 0, 1},
      {4, 5, 3, 5, 5, 2, 2, 0, 0, 0},   {1, 1, 3, 5, 5, 1, 1, 2, 2, 1},
      {8, 8, 3, 3, 5, 1, 1, 1, 1, 0},   {8, 8, 3, 3, 3, 1, 2, 1, 1, 0},
      {8, 8, 3, 3, 3, 3, 3, 1, 1, 0},   {8, 8, 3, 7, 7, 1, 1, 1, 1, 0},
      {8, 8, 794160, 3, 3, 1, 1, 1, 1, 1}, {8, 8, 794161, 3, 3, 1, 1, 1, 1, 0},
  };
  for (const Front *f : runnableFronts())
    for (const Row &r : rows)
      EXPECT_EQ(f->supported(r.H, r.W, r.Cin, r.kh, r.kw, r.s_h, r.s_w, r.ph, r.pw), r.want)
          << f->name << " " << r.H << "x" << r.W << " Cin " << r.Cin << " k " << r.kh << "x" << r.kw
          << " s " << r.s_h << "," << r.s_w << " p " << r.ph;
  for (const Row &r : rows)
    EXPECT_EQ(yew_x86_conv_direct_supported_sse(r.H, r.W, r.Cin, r.kh, r.kw, r.s_h, r.s_w, r.ph,
                                                r.pw),
              0);

  struct Size {
    int K, S, Cin;
    int64_t bytes;
  };
  const Size sizes[] = {{3, 1, 64, 2704 * 64 + 73728}, {3, 2, 3, 25932}, {5, 1, 8, 3136 * 8 + 73728},
                        {5, 2, 1, 21348},              {3, 1, 0, 73728}, {3, 1, 794160, 2147482368},
                        {3, 1, 794161, 0},             {5, 2, 1000000, 0}};
  for (const Size &s : sizes) {
    for (const Front *f : runnableFronts())
      EXPECT_EQ(f->workspace(9, 9, s.Cin, s.S, s.S, 1, 1, s.K, s.K, 5), s.bytes)
          << f->name << " k" << s.K << "s" << s.S << " Cin " << s.Cin;
    using Query = int64_t (*)(int, int, int, int, int, int);
    const Query q[2][2][2] = {
        {{yew_x86_conv_direct_k3s1_workspace_size_fma, yew_x86_conv_direct_k3s1_workspace_size_avx},
         {yew_x86_conv_direct_k3s2_workspace_size_fma, yew_x86_conv_direct_k3s2_workspace_size_avx}},
        {{yew_x86_conv_direct_k5s1_workspace_size_fma, yew_x86_conv_direct_k5s1_workspace_size_avx},
         {yew_x86_conv_direct_k5s2_workspace_size_fma, yew_x86_conv_direct_k5s2_workspace_size_avx}}};
    for (int isa = 0; isa < 2; ++isa)
      for (int cout : {1, 100})
        EXPECT_EQ(q[s.K == 5][s.S == 2][isa](9, 9, s.Cin, 1, 1, cout), s.bytes);
  }
  EXPECT_EQ(yew_x86_conv_direct_workspace_size_sse(9, 9, 3, 1, 1, 1, 1, 3, 3, 8), 0);

  struct Packed {
    int Cin, Cout, k;
    int64_t bytes;
  };
  // 9 x 4 x Cin x ceil8(Cout); the last rows straddle the 32-bit limit that a 32-bit product
  // would wrap past.
  const Packed packed[] = {{3, 33, 3, 3 * 40 * 9 * 4},     {3, 32, 3, 3 * 32 * 9 * 4},
                           {64, 1, 5, 64 * 8 * 25 * 4},    {0, 8, 3, 0},
                           {7456, 8000, 3, 2147328000},    {7457, 8000, 3, 0},
                           {100000, 100000, 3, 0}};
  for (const Packed &p : packed) {
    for (const Front *f : runnableFronts())
      EXPECT_EQ(f->packed_size(p.Cin, p.Cout, p.k, p.k), p.bytes)
          << f->name << " Cin " << p.Cin << " Cout " << p.Cout;
  }
  EXPECT_EQ(yew_x86_conv_direct_packed_size_sse(3, 17, 3, 3), 3 * 32 * 9 * 4);
}

// 1x1 filters go to their own family: its applicability rule per level (16 pixels at stride 1
// and 64 at stride 2 with FMA, stride 1 only with AVX), its sizes, and a forward through the
// front that equals the family's own entry bit for bit.
TEST(DirectConv, OneByOneFiltersGoToTheirOwnFamily) {
  struct Row {
    int H, W, s, pad, fma, avx;
  };
  const Row rows[] = {{4, 4, 1, 0, 1, 1}, {3, 5, 1, 0, 0, 1}, {8, 8, 2, 0, 1, 0},
                      {7, 9, 2, 0, 0, 0}, {4, 4, 1, 1, 0, 0}, {1, 1, 1, 0, 0, 1}};
  for (const Front *f : runnableFronts())
    for (const Row &r : rows)
      EXPECT_EQ(f->supported(r.H, r.W, 3, 1, 1, r.s, r.s, r.pad, r.pad),
                f->level == Level::kFma ? r.fma : r.avx)
          << f->name << " " << r.H << "x" << r.W << " s " << r.s << " p " << r.pad;
  for (const Front *f : runnableFronts()) {
    const bool fma = f->level == Level::kFma;
    // Cin 300 x Cout 1000 is past the blocking threshold: two blocks of 256 input channels.
    EXPECT_EQ(f->packed_size(300, 1000, 1, 1), fma ? 2 * 256 * 1000 * 4 : 0) << f->name;
    EXPECT_EQ(f->workspace(9, 9, 17, 1, 1, 0, 0, 1, 1, 33), fma ? 17 * 32 * 4 : (17 + 33) * 32 * 4)
        << f->name;
    EXPECT_EQ(f->workspace(9, 9, 17, 2, 2, 0, 0, 1, 1, 33), fma ? 5 * 5 * 17 * 4 + 17 * 32 * 4 : 0)
        << f->name;
  }

  const int H = 9, W = 11, Cin = 17, Cout = 33;
  const std::vector<float> in = randomValues(size_t(Cin) * H * W, 31);
  const std::vector<float> w = randomValues(size_t(Cout) * Cin, 32);
  const std::vector<float> bias = randomValues(Cout, 33);
  for (const Front *f : runnableFronts())
    for (int s : {1, 2}) {
      if (!f->supported(H, W, Cin, 1, 1, s, s, 0, 0)) continue;
      const int Ho = (H - 1) / s + 1, Wo = (W - 1) / s + 1;
      std::vector<float> packed(size_t(f->packed_size(Cin, Cout, 1, 1) / 4) + 1);
      f->pack(w.data(), Cout, Cin, 1, 1, s, s, packed.data());
      AlignedWorkspace ws(f->workspace(H, W, Cin, s, s, 0, 0, 1, 1, Cout));
      GuardedBuffer<float> got(size_t(Cout) * Ho * Wo), want(size_t(Cout) * Ho * Wo);
      f->forward(in.data(), H, W, Cin, s, s, 0, 0, w.data(), packed.data(), 1, 1, Cout, ws.data(),
                 got.data(), bias.data());
      if (f->level == Level::kFma)
        (s == 1 ? yew_x86_conv_direct_k1s1_fma : yew_x86_conv_direct_k1s2_fma)(
            in.data(), H, W, Cin, packed.data(), bias.data(), Cout, ws.data(), want.data());
      else
        yew_x86_conv_direct_k1s1_avx(in.data(), H, W, Cin, w.data(), bias.data(), Cout, ws.data(),
                                     want.data());
      EXPECT_EQ(memcmp(got.data(), want.data(), size_t(Cout) * Ho * Wo * 4), 0)
          << f->name << " stride " << s;
    }
}

// Shapes the forward does not handle, and an empty output, leave the output untouched.
TEST(DirectConv, UnhandledShapesAndEmptyOutputsWriteNothing) {
  struct Row {
    int H, W, kh, kw, s_h, s_w, pad;
  };
  const Row rows[] = {{6, 6, 3, 5, 1, 1, 1}, {6, 6, 3, 3, 1, 2, 1}, {6, 6, 3, 3, 3, 3, 1},
                      {6, 6, 7, 7, 1, 1, 1}, {1, 6, 3, 3, 1, 1, 0}, {6, 3, 5, 5, 2, 2, 0}};
  const std::vector<float> in = randomValues(2 * 6 * 6, 1);
  const std::vector<float> w = randomValues(4 * 2 * 49, 2);
  std::vector<float> packed(4 * 2 * 49 * 2, 0.5f);
  AlignedWorkspace ws(yew_x86::conv::directWorkspaceBytes(5, 1, 2));
  for (const Front *f : runnableFronts())
    for (const Row &r : rows) {
      GuardedBuffer<float> out(64);
      std::fill(out.data(), out.data() + 64, 42.0f);
      f->forward(in.data(), r.H, r.W, 2, r.s_h, r.s_w, r.pad, r.pad, w.data(), packed.data(), r.kh,
                 r.kw, 4, ws.data(), out.data(), nullptr);
      EXPECT_EQ(std::count(out.data(), out.data() + 64, 42.0f), 64)
          << f->name << " " << r.H << "x" << r.W << " k " << r.kh << "x" << r.kw << " s "
          << r.s_h << "," << r.s_w;
    }
}

// torch's float64 convolution on random shapes: the direct path within 1e-5 relative.
TEST(DirectConv, AgreesWithTorchOnRandomCases) {
  const std::vector<const Front *> fronts = runnableFronts();
  if (fronts.empty()) GTEST_SKIP() << "no vector level";
  const Front &f = *fronts.front();
  std::mt19937 rng(2024);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  yew_x86_conv_test::TorchCases cases;
  for (int i = 0; i < 20; ++i) {
    const int K = pick(0, 1) ? 3 : 5, S = pick(1, 2);
    ConvCase c{pick(1, 20), pick(1, 70), pick(K, 30), pick(K, 30), K, K};
    c.sh = c.sw = S;
    c.ph = pick(0, K / 2 + 1);
    c.pw = pick(0, K / 2 + 1);
    cases.add(c, 100 + 3 * i, true);
  }
  cases.check([&](const ConvCase &c, const std::vector<float> &in, const std::vector<float> &w,
                  const float *bias) {
    std::vector<float> packed(f.packed_size(c.Cin, c.Cout, c.kh, c.kw) / 4);
    f.pack(w.data(), c.Cout, c.Cin, c.kh, c.kw, c.sh, c.sw, packed.data());
    AlignedWorkspace ws(f.workspace(c.H, c.W, c.Cin, c.sh, c.sw, c.ph, c.pw, c.kh, c.kw, c.Cout));
    std::vector<float> out(c.outputCount());
    f.forward(in.data(), c.H, c.W, c.Cin, c.sh, c.sw, c.ph, c.pw, w.data(), packed.data(), c.kh,
              c.kw, c.Cout, ws.data(), out.data(), bias);
    return out;
  });
}

}  // namespace
