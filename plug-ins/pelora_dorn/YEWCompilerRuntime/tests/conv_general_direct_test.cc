// The generated general direct convolution, plain and with the fused ReLU: every member of
// conv_general_direct_kernels.inc against the bias-first chain in guarded buffers, the selectors'
// ranges, the row copies, the drivers through the entries over a sweep of shapes, sizes and
// packing at both levels, and large shapes against torch.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "testing/guarded_buffer.h"
#include "yew/neuron/runtime/x86/generated/conv_general_direct/conv_general_direct.h"
#include "yew/neuron/runtime/x86/generated/conv_general_direct/conv_general_direct_table.h"
#include "reference/conv_kit.h"
#include "testing/sanitizers.h"

namespace general_direct_test {
// The failed-allocation cases need requests that cannot be had to come back null.
PELORA_TEST_ALLOCATIONS_MAY_FAIL()

namespace {

namespace gen = yew::generated;
using pelora_testing::GuardedBuffer;
using pelora_testing::randomFloats;
using pelora_testing::sameValue;
using yew_conv_kit::ConvCase;
using yew_conv_kit::reluOf;
using yew_gen_test::hasAvx;
using yew_gen_test::hasFma;

constexpr uint32_t kSentinelBits = 0x7fc0deadu;  // a NaN no kernel computes
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The bits are copied with memcpy because no float literal spells this NaN payload. It is a quiet
// NaN (top mantissa bit set), so plain SSE loads and stores carry it unchanged.
float sentinel() {
  float f;
  memcpy(&f, &kSentinelBits, 4);
  return f;
}
// Compares bits, not values: a NaN is unequal to itself under ==, and other NaNs such as kNaN must
// not count as the sentinel.
bool isSentinel(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b == kSentinelBits;
}
bool fmaOk() { return hasAvx() && hasFma(); }

// The widest tail, in pixels, that the naming rules give a pair: 5 for the plain 1x1 pairs and the
// plain 3x3 stride 1 pair, otherwise 6. So (0, 3, 1) gives 5, while (0, 3, 2) and (1, 3, 1) give
// 6.
int widestTail(int relu, int K, int S) { return relu || !(K == 1 || (K == 3 && S == 1)) ? 6 : 5; }

// The common prefix of a pair's names; (1, 3, 2) gives conv_general_direct_relu_f3x3s2.
std::string pairName(int relu, int K, int S) {
  return std::string(relu ? "conv_general_direct_relu" : "conv_general_direct") + "_f" +
         std::to_string(K) + "x" + std::to_string(K) + "s" + std::to_string(S);
}

// Linear search by five numbers, null when none match. The kind is not part of the key: if two
// rows share all five numbers, the first in table order is returned.
const gen::ConvGeneralDirectMember *member(int relu, int K, int S, int w, int r) {
  for (int i = 0; i < gen::kConvGeneralDirectMemberCount; ++i) {
    const gen::ConvGeneralDirectMember &m = gen::kConvGeneralDirectMembers[i];
    if (m.relu == relu && m.K == K && m.S == S && m.w == w && m.r == r) return &m;
  }
  return nullptr;
}

// Null when the table has no such pair. TileCall::run dereferences the result unchecked, so each
// tail row run through a selector needs a driver row with its relu, K and S.
const gen::ConvGeneralDirectDriverRow *driver(int relu, int K, int S) {
  for (int i = 0; i < gen::kConvGeneralDirectDriverCount; ++i) {
    const gen::ConvGeneralDirectDriverRow &d = gen::kConvGeneralDirectDrivers[i];
    if (d.relu == relu && d.K == K && d.S == S) return &d;
  }
  return nullptr;
}

// Gathers the names the tables hold and forms the same list again from the naming rules, so a row
// that is missing, extra or misnamed on either side shows up as a difference.
TEST(GeneralDirectTable, NamesAreTheNamesTheRulesForm) {
  std::vector<std::string> table, formed;
  for (int i = 0; i < gen::kConvGeneralDirectMemberCount; ++i)
    table.push_back(gen::kConvGeneralDirectMembers[i].name);
  for (int i = 0; i < gen::kConvGeneralDirectDriverCount; ++i) {
    const gen::ConvGeneralDirectDriverRow &d = gen::kConvGeneralDirectDrivers[i];
    table.push_back(d.name);
    table.push_back(d.tail_select_name);
    if (d.relu) table.push_back(d.edge_select_name);
    // Only ReLU rows carry an edge selector; a plain row must leave the pointer null.
    EXPECT_EQ(d.edge_select != nullptr, d.relu == 1) << d.name;
  }
  for (int i = 0; i < gen::kConvGeneralDirectCopyRowCount; ++i)
    table.push_back(gen::kConvGeneralDirectCopyRows[i].name);
  for (int relu = 0; relu < 2; ++relu)
    for (int K = 1; K <= 11; K += 2)
      for (int S = 1; S <= 2; ++S) {
        const std::string p = pairName(relu, K, S);
        formed.push_back(p);
        formed.push_back(p + "_full");
        formed.push_back(p + "_tail_select");
        // The plain pairs name edges for 1 to 15 channels, the ReLU pairs also one for 16.
        for (int r = 1; r <= (relu ? 16 : 15); ++r) formed.push_back(p + "_edge_oc" + std::to_string(r));
        for (int w = 1; w <= widestTail(relu, K, S); ++w)
          for (int r = 1; r <= 16; ++r)
            formed.push_back(p + "_tail_w" + std::to_string(w) + "_oc" + std::to_string(r));
        if (relu) {
          formed.push_back(p + "_edge_select");
          // 5 * S + K is the input width six neighbouring pixels cover: the last window starts at
          // column 5 * S and is K wide. The twelve pairs give twelve different widths, even for
          // stride 1 and odd for stride 2, so no name is formed twice.
          formed.push_back("conv_general_direct_relu_copy_row" + std::to_string(5 * S + K));
        }
      }
  EXPECT_TRUE(yew_conv_kit::sameNames(table, formed));
  // The 1,152 ReLU tails of the three tail subsystems are all there.
  int relu_tails = 0;
  for (int i = 0; i < gen::kConvGeneralDirectMemberCount; ++i)
    relu_tails += gen::kConvGeneralDirectMembers[i].relu && gen::kConvGeneralDirectMembers[i].kind == gen::kGdTail;
  // 6 kernel sizes x 2 strides x 6 widths x 16 channel counts = 1152.
  EXPECT_EQ(relu_tails, 1152);
}

// One micro-kernel call's inputs: a panel whose columns read only by pixels w..5 hold NaN (and
// the odd columns of 1x1 stride 2), filter and bias lanes r.. NaN, bias lanes 8..15 behind a
// guard page when r <= 8, and an output of exactly the cells the member may write.
struct TileCall {
  // plane is the distance in floats between the first pixels of two output channels. Kernels take
  // n and plane by address, so both must live as long as the call.
  int K, S, w, r, n, plane;
  std::unique_ptr<GuardedBuffer<float>> panel, filter, bias, dst;
  GuardedBuffer<int32_t> guard{1};  // one past its end is the guard page

  // Every buffer is filled from seed, seed + 1 and seed + 2, so two calls built with equal
  // arguments hold equal inputs, and callers step the seed by 3 to get fresh ones.
  TileCall(int K_, int S_, int w_, int r_, int n_, unsigned seed) : K(K_), S(S_), w(w_), r(r_), n(n_) {
    const int W = 5 * S + K;
    // With n = 2 the channels lie 6 apart; n = 1 gives 7 and n = 17 gives 8, which leaves gap
    // cells between channels that check() expects untouched. One channel has no next one, so plane
    // is 0 there.
    plane = r == 1 ? 0 : (n == 2 ? 6 : 6 + n % 5);
    const std::vector<float> p = randomFloats(size_t(n) * K * W, seed);
    panel = std::make_unique<GuardedBuffer<float>>(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
      const int x = static_cast<int>(i % W);
      // For K = 3, S = 1, w = 4 the row is 8 wide and pixels 0..3 read columns 0..5, so 6 and 7
      // are poisoned. A member that lets a poisoned column into a sum spoils the stored value.
      const bool unread = x >= (w - 1) * S + K || (K == 1 && S == 2 && x % 2 == 1);
      (*panel)[i] = unread ? (i % 2 ? kNaN : -kInf) : p[i];
    }
    const std::vector<float> f = randomFloats(size_t(n) * K * K * 16, seed + 1);
    filter = std::make_unique<GuardedBuffer<float>>(f.size());
    // Each filter tap holds 16 lanes, one per output channel. Lanes from r on belong to no stored
    // channel and must not leak into one.
    for (size_t i = 0; i < f.size(); ++i) (*filter)[i] = int(i % 16) >= r ? (i % 3 ? kNaN : kInf) : f[i];
    const std::vector<float> b = randomFloats(16, seed + 2);
    // With r <= 8 the buffer ends after lane 7, so a member that loads all 16 bias lanes
    // regardless runs into the guard page.
    bias = std::make_unique<GuardedBuffer<float>>(r <= 8 ? 8 : 16);
    for (size_t j = 0; j < bias->size(); ++j) (*bias)[j] = int(j) >= r ? kNaN : b[j];
    // The last channel needs only its w pixels, not a whole plane: r = 9, w = 3, plane = 6 gives 8
    // * 6 + 3 = 51 cells. A store wider than w in the last channel therefore leaves the buffer.
    dst = std::make_unique<GuardedBuffer<float>>(size_t(r - 1) * plane + w);
    for (size_t i = 0; i < dst->size(); ++i) (*dst)[i] = sentinel();
  }
  // For a single channel the address itself is on the guard page, so a kernel that loads the plane
  // it has no use for faults.
  const int32_t *planePtr() { return r == 1 ? guard.data() + 1 : &plane; }
  const int32_t *unreadable() { return guard.data() + 1; }

  // The expected value of channel j at pixel p: start at the bias, then add the taps by input
  // channel, kernel row and kernel column. The order is part of the contract, since another order
  // rounds differently and the comparison allows no tolerance. Pixel p shifts the window by p * S
  // columns of the panel.
  float want(int j, int p, bool relu) const {
    const int W = 5 * S + K;
    float acc = (*bias)[j];
    for (int c = 0; c < n; ++c)
      for (int ky = 0; ky < K; ++ky)
        for (int kx = 0; kx < K; ++kx)
          acc = pelora_testing::fmaOrder(panel->data()[(c * K + ky) * W + kx + p * S],
                                         filter->data()[((c * K + ky) * K + kx) * 16 + j], acc);
    return relu ? reluOf(acc) : acc;
  }
  // The stored cells equal the chain, every other cell is untouched.
  ::testing::AssertionResult check(bool relu) {
    if (!dst->canariesIntact()) return ::testing::AssertionFailure() << "wrote before dst";
    // Marks the cells this member owns, so that the second loop can demand the sentinel in all
    // others, including the gaps between channels.
    std::vector<bool> mine(dst->size(), false);
    for (int j = 0; j < r; ++j)
      for (int p = 0; p < w; ++p) {
        const size_t at = size_t(j) * plane + p;
        mine[at] = true;
        const float got = (*dst)[at], expect = want(j, p, relu);
        // The sentinel test is needed beside the value test: when the expected value is NaN, a
        // cell that was never written must not pass as a stored NaN.
        if (!sameValue(got, expect) || isSentinel(got))
          return ::testing::AssertionFailure() << "channel " << j << " pixel " << p << ": " << got
                                               << " want " << expect;
      }
    for (size_t i = 0; i < dst->size(); ++i)
      if (!mine[i] && !isSentinel((*dst)[i]))
        return ::testing::AssertionFailure() << "cell " << i << " written";
    return ::testing::AssertionSuccess();
  }
  // Calls the member the way its kind demands. Full and edge members share one signature and
  // ignore by_selector; tails are reached either through the pair's selector, which gets w and r
  // by address, or directly.
  void run(const gen::ConvGeneralDirectMember &m, bool by_selector) {
    const int32_t wv = w, rv = r;
    if (m.kind != gen::kGdTail) {
      m.tile(dst->data(), panel->data(), filter->data(), bias->data(), &n, planePtr());
    } else if (by_selector) {
      driver(m.relu, K, S)->tail_select(dst->data(), panel->data(), filter->data(), bias->data(),
                                        &n, planePtr(), &wv, &rv);
    } else {  // a member reads neither w nor r
      // w and r are passed as guard page addresses, so a direct tail that loads either one faults.
      m.tail(dst->data(), panel->data(), filter->data(), bias->data(), &n, planePtr(),
             unreadable(), unreadable());
    }
  }
};

// Every member, channels 1, 2 and 17: the chain bit for bit (tails at n = 1 called directly with
// unreadable w and r, else through the selector); each ReLU member is max(plain member, +0).
TEST(GeneralDirectMicroKernels, EveryMemberStoresTheChainOfItsCellsOnly) {
  if (!fmaOk()) GTEST_SKIP() << "no AVX with FMA on this processor";
  unsigned seed = 1;
  for (int i = 0; i < gen::kConvGeneralDirectMemberCount; ++i) {
    const gen::ConvGeneralDirectMember &m = gen::kConvGeneralDirectMembers[i];
    if (m.relu) continue;  // the ReLU twin runs beside its plain member below
    for (int n : {1, 2, 17}) {
      // Both calls take the same seed and so hold identical inputs, which is what makes the cell
      // by cell comparison of the two outputs below meaningful.
      TileCall plain(m.K, m.S, m.w, m.r, n, seed), fused(m.K, m.S, m.w, m.r, n, seed);
      seed += 3;
      plain.run(m, n != 1);
      ASSERT_TRUE(plain.check(false)) << m.name << " channels " << n;
      const gen::ConvGeneralDirectMember *twin = member(1, m.K, m.S, m.w, m.r);
      ASSERT_NE(twin, nullptr) << m.name;
      fused.run(*twin, n != 1);
      ASSERT_TRUE(fused.check(true)) << twin->name << " channels " << n;
      for (int j = 0; j < m.r; ++j)
        for (int p = 0; p < m.w; ++p) {
          const size_t at = size_t(j) * plain.plane + p;
          // Ties the two members to each other, beyond each having matched its own chain: the
          // fused result must be the ReLU of what the plain member really stored.
          ASSERT_TRUE(sameValue((*fused.dst)[at], reluOf((*plain.dst)[at])))
              << twin->name << " channel " << j << " pixel " << p;
        }
    }
  }
}

// The ReLU members the plain table has no twin for (the 6-pixel tails of the 1x1 and 3x3
// stride-1 pairs, the 16-channel edges) and the edge selector, which reaches r = 16 as well.
TEST(GeneralDirectMicroKernels, ReluOnlyMembersAndTheEdgeSelector) {
  if (!fmaOk()) GTEST_SKIP() << "no AVX with FMA on this processor";
  unsigned seed = 9000;
  for (int i = 0; i < gen::kConvGeneralDirectMemberCount; ++i) {
    const gen::ConvGeneralDirectMember &m = gen::kConvGeneralDirectMembers[i];
    if (!m.relu || member(0, m.K, m.S, m.w, m.r)) continue;
    for (int n : {1, 2, 17}) {
      TileCall call(m.K, m.S, m.w, m.r, n, seed += 3);
      call.run(m, n != 1);
      ASSERT_TRUE(call.check(true)) << m.name << " channels " << n;
    }
  }
  for (int i = 0; i < gen::kConvGeneralDirectDriverCount; ++i) {
    const gen::ConvGeneralDirectDriverRow &d = gen::kConvGeneralDirectDrivers[i];
    if (!d.relu) continue;
    for (int32_t r = 1; r <= 16; ++r) {
      // Edges are six pixels wide, so w is fixed at 6 and the selector is given only r. With n = 2
      // the plane is 6 as well, so the channels touch and a store past pixel 5 would land in the
      // next channel.
      TileCall call(d.K, d.S, 6, r, 2, seed += 3);
      d.edge_select(call.dst->data(), call.panel->data(), call.filter->data(), call.bias->data(),
                    &call.n, call.planePtr(), &r);
      ASSERT_TRUE(call.check(true)) << d.edge_select_name << " r " << r;
    }
  }
}

TEST(GeneralDirectMicroKernels, SelectorsOutsideTheirRangeWriteNothing) {
  if (!fmaOk()) GTEST_SKIP() << "no AVX with FMA on this processor";
  for (int i = 0; i < gen::kConvGeneralDirectDriverCount; ++i) {
    const gen::ConvGeneralDirectDriverRow &d = gen::kConvGeneralDirectDrivers[i];
    // Pairs of {w, r}: width zero, negative and one past the widest, then r zero, 17 and negative.
    // Each pair has one bad number, so the other cannot be the reason for the refusal.
    const int32_t cases[][2] = {{0, 1}, {-1, 4}, {d.widest + 1, 1}, {3, 0}, {3, 17}, {1, -2}};
    for (const auto &c : cases) {
      // Built for 16 channels and 6 pixels whatever the case says, so the output has room for the
      // edge call below when its r is valid. It is rebuilt for each case because such a call does
      // write.
      TileCall call(d.K, d.S, 6, 16, 1, 77);
      d.tail_select(call.dst->data(), call.panel->data(), call.filter->data(), call.bias->data(),
                    &call.n, &call.plane, &c[0], &c[1]);
      // Must come before the edge call, which shares this output and may fill part of it.
      for (size_t j = 0; j < call.dst->size(); ++j)
        ASSERT_TRUE(isSentinel((*call.dst)[j])) << d.tail_select_name << " w " << c[0] << " r " << c[1];
      if (!d.relu) continue;
      d.edge_select(call.dst->data(), call.panel->data(), call.filter->data(), call.bias->data(),
                    &call.n, &call.plane, &c[1]);
      // The first three cases have a bad w but an r of 1, 4 and 1. The edge selector takes no w,
      // so for it these are ordinary calls and the output is no longer all sentinels.
      if (c[1] >= 1 && c[1] <= 16) continue;
      for (size_t j = 0; j < call.dst->size(); ++j)
        ASSERT_TRUE(isSentinel((*call.dst)[j])) << d.edge_select_name << " r " << c[1];
    }
  }
}

// Sums of -0, NaN and both infinities, and a zero panel against an infinite weight: the plain
// members store them as they are, the ReLU members +0 for all but +Inf.
TEST(GeneralDirectMicroKernels, ReluOfSpecialSums) {
  if (!fmaOk()) GTEST_SKIP() << "no AVX with FMA on this processor";
  struct Special {
    const char *what;
    // plain and fused are the values expected in every stored cell. For the first case 0 * -0.5 is
    // -0, and -0 plus -0 stays -0; ReLU makes it +0. In the last, 0 * Inf is NaN, which ReLU also
    // turns into +0.
    float bias, panel, weight, plain, fused;  // panel 0 here means the whole panel is zero
  };
  const Special cases[] = {
      {"-0 sum", -0.0f, 0.0f, -0.5f, -0.0f, 0.0f},
      {"NaN panel", 0.25f, kNaN, 0.5f, kNaN, 0.0f},
      {"+Inf bias", kInf, 1.0f, 0.5f, kInf, kInf},
      {"-Inf bias", -kInf, 1.0f, 0.5f, -kInf, 0.0f},
      {"zero panel, Inf weight", 1.0f, 0.0f, kInf, kNaN, 0.0f},
  };
  for (const Special &s : cases)
    for (int K : {1, 7, 11})
      for (int S : {1, 2})
        for (int pick = 0; pick < 3; ++pick) {
          // Three shapes: 3 pixels by 9 channels, which needs bias lanes past the first eight,
          // then 6 pixels by 5 and by 16 channels.
          const int w = pick == 0 ? 3 : 6, r = pick == 0 ? 9 : (pick == 1 ? 5 : 16);
          for (int relu = 0; relu < 2; ++relu) {
            const gen::ConvGeneralDirectMember *m = member(relu, K, S, w, r);
            ASSERT_NE(m, nullptr);
            TileCall call(K, S, w, r, 2, 5);
            // Overwrites the poison of the constructor too, so unread columns and unused lanes
            // hold the same special value as the rest. This test is about values; stray reads are
            // caught by the tests above.
            for (size_t i = 0; i < call.panel->size(); ++i) (*call.panel)[i] = s.panel;
            for (size_t i = 0; i < call.filter->size(); ++i) (*call.filter)[i] = s.weight;
            for (size_t j = 0; j < call.bias->size(); ++j) (*call.bias)[j] = s.bias;
            call.run(*m, true);
            ASSERT_TRUE(call.check(relu)) << m->name << " " << s.what;
            // A constant from the table rather than the computed chain, so a mistake shared by
            // want() and the kernels would still show. Checking pixel 0 of each channel is enough,
            // as check() has already compared the others with the chain.
            const float want = relu ? s.fused : s.plain;
            for (int j = 0; j < r; ++j)
              ASSERT_TRUE(sameValue((*call.dst)[size_t(j) * call.plane], want))
                  << m->name << " " << s.what << " channel " << j;
          }
        }
}

TEST(GeneralDirectMicroKernels, RowCopiesMoveExactlyTheirWidth) {
  if (!fmaOk()) GTEST_SKIP() << "no AVX with FMA on this processor";
  std::vector<int> widths;
  for (int i = 0; i < gen::kConvGeneralDirectCopyRowCount; ++i) {
    const gen::ConvGeneralDirectCopyRow &c = gen::kConvGeneralDirectCopyRows[i];
    widths.push_back(c.N);
    // Source and destination are exactly N floats long, so a copy that rounds its width up to a
    // whole vector crosses a guard page on either side.
    GuardedBuffer<float> src(c.N), dst(c.N);
    const std::vector<float> v = randomFloats(c.N, 40 + i);
    for (int j = 0; j < c.N; ++j) src[j] = v[j], dst[j] = sentinel();
    c.fn(dst.data(), src.data());
    ASSERT_TRUE(dst.canariesIntact()) << c.name;
    for (int j = 0; j < c.N; ++j) ASSERT_TRUE(sameValue(dst[j], v[j])) << c.name << " at " << j;
  }
  std::sort(widths.begin(), widths.end());
  // Stride 1 gives 6, 8, 10, 12, 14, 16 and stride 2 gives 11, 13, 15, 17, 19, 21: the values of 5
  // * S + K for K = 1, 3, 5, 7, 9, 11.
  EXPECT_EQ(widths, (std::vector<int>{6, 8, 10, 11, 12, 13, 14, 15, 16, 17, 19, 21}));
}

// ---- The entries: sizes, packing and whole convolutions.

struct Geometry {
  // C and M count channels per group, so the input has G * C and the output G * M. The tests fill
  // this struct by position; changing the order of the fields silently changes their shapes.
  int32_t N, G, C, M, H, W, kh, kw, sh, sw, ph, pw;
  // Integer division truncates toward zero: a height one short of the kernel with stride 2 gives
  // -1 / 2 + 1 = 1 row, not 0.
  int32_t OH() const { return (H + 2 * ph - kh) / sh + 1; }
  int32_t OW() const { return (W + 2 * pw - kw) / sw + 1; }
  ConvCase convCase() const {
    ConvCase c{C, M, H, W, kh, kw};
    c.sh = sh, c.sw = sw, c.ph = ph, c.pw = pw, c.groups = G, c.N = N;
    return c;
  }
  std::string name() const { return convCase().name(); }
};

int64_t workspaceBytes(const Geometry &g) {
  return gen::conv_general_direct_workspace_bytes(&g.C, &g.kh, &g.kw, &g.H, &g.W, &g.sh, &g.sw, &g.ph, &g.pw);
}

// One convolution through the entry in exact-size guarded buffers; the output starts as sentinels.
struct EntryRun {
  // The inputs are kept after the call so that the caller can compute a reference from the very
  // same numbers.
  std::vector<float> input, weights, bias;
  std::unique_ptr<GuardedBuffer<float>> out;
};

// Sizes and packs as a real caller would: ask for the byte counts, pack the filter, then execute.
// The caller passes out_count because the one-row case compares against a taller padded shape.
EntryRun runEntry(const Geometry &g, bool relu, unsigned seed, size_t out_count) {
  EntryRun e;
  e.input = randomFloats(size_t(g.N) * g.G * g.C * g.H * g.W, seed);
  e.weights = randomFloats(size_t(g.G) * g.M * g.C * g.kh * g.kw, seed + 1);
  e.bias = randomFloats(size_t(g.G) * g.M, seed + 2);
  GuardedBuffer<float> in(e.input.size()), bias(e.bias.size());
  std::copy(e.input.begin(), e.input.end(), in.data());
  std::copy(e.bias.begin(), e.bias.end(), bias.data());
  // Mind the argument order: the size function takes G, C, M but the packing function below takes
  // G, M, C. All are int32_t pointers, so the compiler does not notice a swap.
  const int64_t packed_bytes = gen::conv_general_direct_packed_filter_bytes(&g.G, &g.C, &g.M, &g.kh, &g.kw);
  GuardedBuffer<float> packed(size_t(std::max<int64_t>(packed_bytes, 4) / 4));
  gen::conv_general_direct_pack_filter(e.weights.data(), &g.G, &g.M, &g.C, &g.kh, &g.kw, packed.data());
  const int64_t ws_bytes = workspaceBytes(g);
  // Exactly the reported size, so a driver that needs more workspace than the size function admits
  // hits the guard page.
  GuardedBuffer<float> ws(size_t(ws_bytes / 4));
  e.out = std::make_unique<GuardedBuffer<float>>(out_count);
  for (size_t i = 0; i < out_count; ++i) (*e.out)[i] = sentinel();
  (relu ? gen::conv_general_direct_relu_execute : gen::conv_general_direct_execute)(
      in.data(), e.out->data(), ws.data(), packed.data(), bias.data(), &g.N, &g.G, &g.C, &g.M,
      &g.H, &g.W, &g.kh, &g.kw, &g.sh, &g.sw, &g.ph, &g.pw);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this function
  // has to return one.
  EXPECT_TRUE(e.out->canariesIntact()) << g.name();
  return e;
}

// The sweep of K x S x num_output x group with channels, padding, batch and the output width's
// remainder mod 6 (widths below 6 included) rotated through, planes at most 14 wide.
std::vector<Geometry> sweep() {
  std::vector<Geometry> all;
  int idx = 0;
  for (int K = 1; K <= 11; K += 2)
    for (int S = 1; S <= 2; ++S)
      for (int M : {1, 7, 16, 17, 21, 33})
        for (int G : {1, 3}) {
          static const int kChannels[] = {1, 3, 17};
          const int C = kChannels[idx % 3];
          // Padding past the kernel makes tall outputs: only with few channels and one image.
          const int pads[] = {0, K / 2, C < 17 ? K + 1 : K / 2};
          const int pad = pads[(idx / 3) % 3];
          const int N = pad > K ? 1 : 1 + idx % 2;
          const int residue = idx % 6;
          const bool narrow = (idx / 6) % 2 == 0;
          // Takes the first input width whose output width has the wanted remainder on the wanted
          // side of 6. With K = 3, S = 1, pad = 1 and remainder 2 that is 2 when narrow and 8 when
          // wide. A narrow width with remainder 0 does not exist, so the loop runs out and W stays
          // at 14.
          int W = 1;
          for (int cand = 1; cand <= 14; ++cand) {
            const int ow = (cand + 2 * pad - K) / S + 1;
            if (cand + 2 * pad < K) continue;
            W = cand;
            if (ow % 6 == residue && (narrow ? ow < 6 : ow >= 6)) break;
          }
          // Aims at one output row for even idx and two for odd. With padding past the kernel the
          // height is clamped to 1 and the output grows taller: K = 11, S = 1, pad = 12 gives 15
          // rows.
          const int H = std::max(1, K - 2 * pad + S * (idx % 2));
          all.push_back({N, G, C, M, H, W, K, K, S, S, pad, pad});
          ++idx;
        }
  return all;
}

TEST(GeneralDirectEntry, DriverSweepGivesTheChainBitForBit) {
  if (!fmaOk()) GTEST_SKIP() << "no AVX with FMA on this processor";
  unsigned seed = 100;
  int narrow = 0, residues = 0;
  for (int relu = 0; relu < 2; ++relu)
    for (const Geometry &g : sweep()) {
      ASSERT_GE(g.OH(), 1) << g.name();
      narrow += g.OW() < 6;
      // One bit per remainder of the output width mod 6; 0x3f at the end means all six occurred.
      // Together with the narrow count this guards the sweep itself against losing its coverage
      // when it is edited.
      residues |= 1 << (g.OW() % 6);
      const ConvCase c = g.convCase();
      EntryRun e = runEntry(g, relu, seed += 3, c.outputCount());
      const std::vector<float> want =
          yew_conv_kit::biasFirstReference(c, e.input.data(), e.weights.data(), e.bias.data(), relu);
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_TRUE(sameValue((*e.out)[i], want[i]))
            << (relu ? "relu " : "") << g.name() << " at " << i << ": " << (*e.out)[i] << " vs " << want[i];
    }
  EXPECT_GT(narrow, 20);
  EXPECT_EQ(residues, 0x3f);
}

// Stride 2 with H + 2 pad = K - 1: the truncating division gives one output row, whose window
// reaches one zero row past the input (the reference sees that row as input).
TEST(GeneralDirectEntry, StrideTwoOneRowShortOfTheKernelGivesOneRow) {
  if (!fmaOk()) GTEST_SKIP() << "no AVX with FMA on this processor";
  for (int relu = 0; relu < 2; ++relu)
    for (int K : {3, 7}) {
      // For K = 3 the input is 2 rows high without vertical padding, so the height formula
      // computes (2 - 3) / 2 + 1 = 1.
      const Geometry g{1, 1, 2, 5, K - 1, 9, K, K, 2, 2, 0, 1};
      ASSERT_EQ(g.OH(), 1);
      EntryRun e = runEntry(g, relu, 31, size_t(g.M) * g.OW());
      Geometry padded = g;
      padded.H = K;
      std::vector<float> input(size_t(g.C) * K * g.W, 0.0f);
      // The copy goes channel by channel because the extra row moves every later channel: channel
      // c starts at c * K * W here, but at c * H * W in the input. The last row of each channel
      // keeps its zeros.
      for (int c = 0; c < g.C; ++c)
        std::copy_n(e.input.begin() + size_t(c) * g.H * g.W, size_t(g.H) * g.W, input.begin() + size_t(c) * K * g.W);
      const std::vector<float> want = yew_conv_kit::biasFirstReference(
          padded.convCase(), input.data(), e.weights.data(), e.bias.data(), relu);
      ASSERT_EQ(want.size(), e.out->size());
      for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(sameValue((*e.out)[i], want[i])) << K << " at " << i;
    }
}

TEST(GeneralDirectEntry, GeometriesOutsideTheSetLeaveTheOutputUntouched) {
  if (!fmaOk()) GTEST_SKIP() << "no AVX with FMA on this processor";
  // {kh, kw, sh, sw}
  const int32_t cases[][4] = {{3, 3, 1, 2}, {3, 3, 2, 1}, {2, 2, 1, 1}, {13, 13, 1, 1},
                              {3, 5, 1, 1}, {3, 3, 3, 3}, {4, 4, 2, 2}, {3, 3, 0, 0}};
  // The filter is sized for the largest kernel listed, 13x13 with 2 inputs and 16 outputs.
  const std::vector<float> input = randomFloats(2 * 15 * 15, 1), filter(16 * 2 * 13 * 13, 0.5f), bias(16, 1.0f);
  std::vector<float> ws(1 << 16);
  for (int relu = 0; relu < 2; ++relu)
    for (const auto &c : cases) {
      std::vector<float> out(16 * 225, -5.0f);
      const int32_t N = 1, G = 1, C = 2, M = 16, H = 15, W = 15, pad = 1;
      (relu ? gen::conv_general_direct_relu_execute : gen::conv_general_direct_execute)(
          input.data(), out.data(), ws.data(), filter.data(), bias.data(), &N, &G, &C, &M, &H, &W,
          &c[0], &c[1], &c[2], &c[3], &pad, &pad);
      for (float v : out) ASSERT_EQ(v, -5.0f) << c[0] << "x" << c[1] << " s " << c[2] << "," << c[3];
    }
}

TEST(GeneralDirectEntry, WorkedSizes) {
  struct Row {
    const char *what;
    Geometry g;
    // A workspace of 0 means the row does not check it. The packed size rounds outputs up to 16 in
    // each group separately: 17 outputs need 32 lanes, and 5 outputs in 3 groups need 3 * 16, not
    // 16.
    int64_t workspace, packed;
  };
  // dst_w 11 x dst_h 5 gives 10 tiles and 24 panel floats: 8 (10 + 2 (24 + 8)) = 592.
  const Row rows[] = {
      {"1x1, one channel in and out", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, 8 * (1 + 2 * (6 + 8)), 64},
      {"3x3 on 7x13", {1, 1, 1, 1, 7, 13, 3, 3, 1, 1, 0, 0}, 592, 4 * 16 * 9},
      {"dst_w 6, exact fit", {1, 1, 1, 16, 3, 8, 3, 3, 1, 1, 0, 0}, 8 * (1 + 2 * (24 + 8)), 4 * 16 * 9},
      {"dst_w 7, one past", {1, 1, 1, 17, 3, 9, 3, 3, 1, 1, 0, 0}, 8 * (2 + 2 * (24 + 8)), 4 * 32 * 9},
      {"5 outputs x 3 groups, 11x11 s2", {1, 3, 4, 5, 30, 30, 11, 11, 2, 2, 5, 5}, 0, 4 * 16 * 3 * 4 * 121},
  };
  for (const Row &r : rows) {
    const Geometry &g = r.g;
    if (r.workspace) { EXPECT_EQ(workspaceBytes(g), r.workspace) << r.what; }
    EXPECT_EQ(gen::conv_general_direct_packed_filter_bytes(&g.G, &g.C, &g.M, &g.kh, &g.kw), r.packed) << r.what;
  }
}

// Packing at 16 lanes (the FMA level) and at 32 (the 0x1000 level), against the layout's rule.
TEST(GeneralDirectEntry, PackingPutsEveryWeightInItsLane) {
  struct Row {
    int lanes, G, M, C, k;
  };
  const Row rows[] = {{16, 1, 16, 2, 3}, {16, 1, 20, 3, 1}, {16, 3, 5, 2, 3}, {16, 2, 33, 1, 5},
                      {32, 1, 32, 2, 3}, {32, 1, 20, 3, 3}, {32, 2, 20, 2, 1}, {32, 2, 33, 1, 3}};
  for (const Row &r : rows) {
    const int32_t G = r.G, M = r.M, C = r.C, k = r.k;
    // A group's outputs are split into blocks of `lanes`, the last one possibly partial: 33
    // outputs make 3 blocks at 16 lanes and 2 at 32.
    const int64_t taps = int64_t{C} * k * k, blocks = (M + r.lanes - 1) / r.lanes;
    const std::vector<float> w = randomFloats(size_t(G) * M * taps, 7 + r.M);
    const int64_t bytes = r.lanes == 16 ? gen::conv_general_direct_packed_filter_bytes(&G, &C, &M, &k, &k)
                                        : gen::conv_general_direct_packed_filter_bytes_isa4096(&G, &C, &M, &k, &k);
    ASSERT_EQ(bytes, 4 * blocks * r.lanes * G * taps);
    GuardedBuffer<float> packed(size_t(bytes / 4));
    // Starts as NaN so that a lane the packer skips is noticed; the unused lanes of a partial
    // block must really be written as zero.
    for (size_t i = 0; i < packed.size(); ++i) packed[i] = kNaN;
    (r.lanes == 16 ? gen::conv_general_direct_pack_filter : gen::conv_general_direct_pack_filter_isa4096)(
        w.data(), &G, &M, &C, &k, &k, packed.data());
    ASSERT_TRUE(packed.canariesIntact());
    for (int64_t g = 0; g < G; ++g)
      for (int64_t b = 0; b < blocks; ++b)
        for (int64_t t = 0; t < taps; ++t)
          for (int64_t j = 0; j < r.lanes; ++j) {
            // The packed order is group, block, tap, lane, while the source runs group, output,
            // tap. With 20 outputs at 16 lanes, block 1 holds outputs 16..19 in lanes 0..3 and
            // zeros in lanes 4..15.
            const int64_t o = b * r.lanes + j;
            const float want = o < M ? w[size_t((g * M + o) * taps + t)] : 0.0f;
            ASSERT_TRUE(sameValue(packed[size_t(((g * blocks + b) * taps + t) * r.lanes + j)], want))
                << r.lanes << " lanes, M " << M << " group " << g << " tap " << t << " lane " << j;
          }
  }
}

TEST(GeneralDirectEntry, The4096LevelSizesAndComputesNothing) {
  const int32_t G = 1, M = 32, C = 8, k = 3, H = 10, W = 10, s = 1, pad = 1;
  // 1248 is 4 * (32 + 240 + 24 + 16). The call below, with 2 groups of 20 outputs, changes only
  // the first term, to 64. This function also takes G and M first, unlike the workspace function
  // used by workspaceBytes.
  EXPECT_EQ(gen::conv_general_direct_workspace_bytes_isa4096(&G, &M, &C, &k, &k, &H, &W, &s, &s, &pad, &pad), 1248);
  const int32_t G2 = 2, M20 = 20;
  EXPECT_EQ(gen::conv_general_direct_workspace_bytes_isa4096(&G2, &M20, &C, &k, &k, &H, &W, &s, &s, &pad, &pad),
            4 * (64 + 240 + 24 + 16));
  // Stands in the argument positions that must not affect the panel size; the expected value
  // contains no trace of 99.
  const int32_t unused = 99;
  EXPECT_EQ(gen::conv_general_direct_panel_bytes_isa4096(&unused, &C, &unused, &k, &unused, &unused, &s, &s),
            5 * 6 * 8 * 4 + 64);
  EXPECT_FALSE(gen::conv_general_direct_return_false_isa4096());
  const std::vector<float> in(8 * 100, 1.0f), filter(32 * 72, 1.0f), bias(32, 1.0f);
  std::vector<float> ws(2048), out(32 * 100, -3.0f);
  const int32_t N = 1;
  for (auto fn : {gen::conv_general_direct_execute_isa4096, gen::conv_general_direct_relu_execute_isa4096}) {
    // The argument order is not that of the other entries: the sizes follow the input pointer, and
    // the workspace and output come last.
    fn(in.data(), &N, &C, &G, &H, &W, &M, &k, &k, &s, &s, &pad, &pad, filter.data(), bias.data(),
       ws.data(), out.data());
    for (float v : out) ASSERT_EQ(v, -3.0f);
  }
}

// Without memory for the padded bias blocks the drivers take each group's partial block from the
// stack: the same values. A child process caps its address space once its buffers exist, so
// the drivers' group x 64 bytes (16 MiB here) cannot be had.
TEST(GeneralDirectEntry, NoMemoryForThePaddedBiasGivesTheSameValues) {
  if (!fmaOk()) GTEST_SKIP() << "no AVX with FMA on this processor";
  // 2^18 groups x 64 bytes is 16 MiB, four times the 4 MiB the child is given. M = 3 leaves every
  // group with a partial block, so all of them need padded bias.
  static const int32_t G = 1 << 18, N = 1, C = 1, M = 3, H = 1, W = 2, k = 1, s = 1, pad = 0;
  std::vector<float> x, w, b, packed, ws, out;
  yew_gen_test::expectCappedChildSucceeds(size_t{4} << 20, [&] {
    x = randomFloats(size_t(G) * C * H * W, 1);
    w = randomFloats(size_t(G) * M, 2), b = randomFloats(size_t(G) * M, 3);
    // All buffers get their final size in this first step; the second step must not need a large
    // allocation, as the cap is meant to fail only the one inside the drivers.
    packed.resize(size_t(G) * 16), ws.resize(4096), out.assign(size_t(G) * M * W, 0.0f);
    gen::conv_general_direct_pack_filter(w.data(), &G, &M, &C, &k, &k, packed.data());
  }, [&] {
    for (int relu = 0; relu < 2; ++relu) {
      (relu ? gen::conv_general_direct_relu_execute : gen::conv_general_direct_execute)(
          x.data(), out.data(), ws.data(), packed.data(), b.data(), &N, &G, &C, &M, &H, &W, &k,
          &k, &s, &s, &pad, &pad);
      for (int64_t g = 0; g < G; ++g)
        for (int o = 0; o < M; ++o)
          for (int p = 0; p < W; ++p) {
            // With a 1x1 kernel and one input channel the whole chain is a single multiply-add, so
            // the expected value is computed in place without a reference buffer.
            const float v = pelora_testing::fmaOrder(x[g * W + p], w[g * M + o], b[g * M + o]);
            // The result is reported as a return code, 1 for a mismatch and 0 for success.
            if (!sameValue(out[(g * M + o) * W + p], relu ? reluOf(v) : v)) return 1;
          }
    }
    return 0;
  });
}

// Ten larger convolutions within 1e-5 of the sum of the terms' sizes of torch in float64.
TEST(GeneralDirectEntry, AgreesWithTorch) {
  if (!fmaOk()) GTEST_SKIP() << "no AVX with FMA on this processor";
  const Geometry shapes[] = {
      {1, 1, 32, 48, 28, 28, 3, 3, 1, 1, 1, 1},   {1, 1, 16, 40, 30, 30, 3, 3, 2, 2, 1, 1},
      {2, 2, 8, 20, 24, 24, 5, 5, 1, 1, 2, 2},    {1, 1, 3, 24, 40, 40, 5, 5, 2, 2, 2, 2},
      {1, 1, 3, 32, 64, 64, 7, 7, 2, 2, 3, 3},    {1, 1, 64, 70, 20, 20, 1, 1, 1, 1, 0, 0},
      {1, 1, 32, 17, 19, 19, 1, 1, 2, 2, 0, 0},   {1, 1, 4, 18, 25, 25, 9, 9, 1, 1, 4, 4},
      {1, 1, 3, 24, 67, 67, 11, 11, 2, 2, 2, 2},  {1, 3, 6, 10, 22, 22, 7, 7, 1, 1, 3, 3},
  };
  std::vector<EntryRun> runs;
  std::vector<yew_gen_test::TorchConv> convs;
  unsigned seed = 4000;
  // All runs are finished before the next loop takes pointers to their vectors. Merging the loops
  // would let runs reallocate and leave earlier entries of convs pointing at moved objects.
  for (const Geometry &g : shapes) runs.push_back(runEntry(g, false, seed += 3, g.convCase().outputCount()));
  for (size_t i = 0; i < runs.size(); ++i) {
    const Geometry &g = shapes[i];
    convs.push_back({g.N, g.G, g.C, g.M, g.H, g.W, g.kh, g.kw, g.sh, g.sw, g.ph, g.pw,
                     &runs[i].input, &runs[i].weights, &runs[i].bias});
  }
  const std::vector<yew_x86_test::Values> ref = yew_gen_test::torchConv2d(convs);
  // A fatal failure inside the helper only ends the helper, so it has to be tested for here before
  // ref is used.
  if (HasFatalFailure()) return;
  ASSERT_EQ(ref.size(), 2u);
  // Runs on across all shapes, since ref holds their outputs one after another.
  size_t at = 0;
  for (size_t s = 0; s < runs.size(); ++s)
    for (size_t i = 0; i < runs[s].out->size(); ++i, ++at) {
      ASSERT_LT(at, ref[0].size());
      // ref[1] holds the sum of the terms' sizes for each output. The bound scales with it because
      // cancellation can leave a small result with the rounding error of large terms; a sum of 40
      // allows 4e-4, and anything below 1 allows 1e-5.
      ASSERT_NEAR((*runs[s].out)[i], ref[0][at], 1e-5 * std::max(1.0, ref[1][at]))
          << shapes[s].name() << " at " << i;
    }
  // Catches a reference longer than the outputs, which the loop alone would not notice.
  EXPECT_EQ(at, ref[0].size());
}

}  // namespace
}  // namespace general_direct_test
