// The generated plain-input (nchw to n16chw) convolution with 1x6 tiles: the table's names, every
// micro-kernel through its selector against the ordered tile chain (input channels 0 to 17, the
// clamp flag, the blend coefficients, a residual that is the tile, reads and writes kept to the
// member's pixels, lanes and window), the selectors' refusals, the worked sizes and packing, the
// accumulation routines, and the drivers bit for bit against the blocked reference with the
// family's blend and near torch.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x6_nchw_in/conv_n16chw_general_direct_blk1x6_nchw_in_table.h"
#include "reference/blocked_reference.h"
#include "reference/conv_kit.h"

namespace conv_blk1x6_nchw_in_test {
namespace {

using namespace yew_gen_test;
namespace br = yew_blocked_reference;
using pelora_testing::fmaOrder;
using yew_conv_kit::fromN16chw;
using yew_conv_kit::toN16chw;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const bool kFull = std::getenv("PELORA_TEST_FULL_GRID") != nullptr;

bool sameBits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }
// The micro-kernels' clamp passes NaN and -0; the residual pass's gives +0 for both.
float clampPass(float v) { return 0.0f > v ? 0.0f : v; }
float clampZero(float v) { return v > 0.0f ? v : 0.0f; }

/* The table */

TEST(ConvBlk1x6NchwInTable, TwelveRowsOf24MembersNamedByTheRules) {
  for (int i = 0; i < gen::kConvBlk1x6NchwInShapeCount; ++i) {
    const gen::ConvBlk1x6NchwInShape &r = gen::kConvBlk1x6NchwInShapes[i];
    EXPECT_EQ(r.k, 2 * (i / 2) + 1);
    EXPECT_EQ(r.stride, i % 2 + 1);
    EXPECT_EQ(r.window, 5 * r.stride + r.k);
    const std::string stem = "conv_n16chw_general_direct_blk1x6_nchw_in_f" + std::to_string(r.k) +
                             "x" + std::to_string(r.k) + "s" + std::to_string(r.stride);
    EXPECT_EQ(std::string(r.name), stem);
    EXPECT_EQ(std::string(r.select_name), stem + "_select");
    EXPECT_EQ(std::string(r.select_add_name), stem + "_select_add");
    for (int m = 0; m < 24; ++m) {
      EXPECT_EQ(r.member_add[m], m / 12);
      EXPECT_EQ(r.member_oc[m], m % 12 < 6 ? 8 : 16);
      EXPECT_EQ(r.member_width[m], m % 6 + 1);
      EXPECT_EQ(std::string(r.member_names[m]), stem + (r.member_add[m] ? "_add" : "") + "_oc" +
                                                    std::to_string(r.member_oc[m]) + "_w" +
                                                    std::to_string(r.member_width[m]));
    }
  }
}

/* Micro-kernels through their selectors */

struct Tile {
  int k, s, add, oc, w, ic;
  int32_t flag;
  float alpha, beta;
  bool residualIsTile;
};

std::string describe(const gen::ConvBlk1x6NchwInShape &r, int m, const Tile &t) {
  return std::string(r.member_names[m]) + " IC " + std::to_string(t.ic) + " flag " +
         std::to_string(t.flag) + " alpha " + std::to_string(t.alpha) + " beta " +
         std::to_string(t.beta) + (t.residualIsTile ? " residual = tile" : "");
}

// One member through its selector: the window ends at an inaccessible page with NaN between
// its rows and planes (a read past (W-1) S + K columns shows), the filter block and bias end
// there too, and the six-pixel output holds a sentinel wherever the member must not write.
void checkMember(const gen::ConvBlk1x6NchwInShape &r, int m, const Tile &t, unsigned seed) {
  const int K = r.k, S = r.stride, W = t.w, OC = t.oc, IC = t.ic;
  const int cols = (W - 1) * S + K, RP = cols + 2, PP = K * RP + 1;
  const size_t inCount = IC > 0 ? size_t((IC - 1) * PP + (K - 1) * RP + cols) : 1;
  GuardedBuffer<float> in{inCount}, filter{size_t(std::max(1, K * K * IC * 16))}, bias{size_t(OC)};
  std::fill(in.data(), in.data() + inCount, kNaN);
  const std::vector<float> x = randomFloats(size_t(IC * K * cols) + 1, seed);
  for (int i = 0; i < IC; ++i)
    for (int y = 0; y < K; ++y)
      for (int c = 0; c < cols; ++c)
        in[size_t(i * PP + y * RP + c)] = x[size_t((i * K + y) * cols + c)];
  // An 8-channel member never uses weights 8 to 15: NaN there shows a use.
  const std::vector<float> wv = randomFloats(filter.size(), seed + 1);
  for (size_t i = 0; i < filter.size(); ++i) filter[i] = OC == 8 && i % 16 >= 8 ? kNaN : wv[i];
  const std::vector<float> bv = randomFloats(size_t(OC), seed + 2, -0.2f, 0.2f);
  std::copy(bv.begin(), bv.end(), bias.data());
  const float sentinel = -12345.0f;
  GuardedBuffer<float> out{96}, residual{96};
  const std::vector<float> e = randomFloats(96, seed + 3);
  for (int i = 0; i < 96; ++i) {
    out[size_t(i)] = t.residualIsTile ? e[size_t(i)] : sentinel;
    residual[size_t(i)] = e[size_t(i)];
  }
  const float coefficients[2] = {t.alpha, t.beta};
  const int32_t cw = OC, rows = 1, width = W, channels = IC, rowPitch = RP, planePitch = PP;
  const gen::ConvBlk1x6NchwInSelectFn select = t.add ? r.select_add : r.select;
  const float *res = t.add ? (t.residualIsTile ? out.data() : residual.data()) : nullptr;
  // output_row_pitch is never read, input_row_pitch not by the 1x1 members: null shows a read.
  select(in.data(), res, out.data(), filter.data(), bias.data(), t.add ? coefficients : nullptr,
         &t.flag, &cw, &rows, &width, &channels, K > 1 ? &rowPitch : nullptr, &planePitch, nullptr);
  for (int p = 0; p < 6; ++p)
    for (int o = 0; o < 16; ++o) {
      const size_t at = size_t(16 * p + o);
      if (p >= W || o >= OC) {
        const float before = t.residualIsTile ? e[at] : sentinel;
        ASSERT_TRUE(sameBits(out[at], before))
            << describe(r, m, t) << " wrote pixel " << p << " lane " << o;
        continue;
      }
      float v = bv[size_t(o)];
      for (int y = 0; y < K; ++y)
        for (int q = 0; q < K; ++q)
          for (int i = 0; i < IC; ++i)
            v = fmaOrder(x[size_t((i * K + y) * cols + q + S * p)],
                         wv[size_t(((y * K + q) * IC + i) * 16 + o)], v);
      if (t.add) v = fmaOrder(t.beta, e[at], t.alpha * v);
      if (t.flag & 1) v = clampPass(v);
      ASSERT_TRUE(sameBits(out[at], v))
          << describe(r, m, t) << " pixel " << p << " lane " << o << ": " << out[at] << " vs " << v;
    }
  ASSERT_TRUE(out.canariesIntact() && in.canariesIntact() && filter.canariesIntact());
}

// Every member of every row through its selector; input channel counts, flags and coefficient
// rows rotate over the members (all of their combinations with PELORA_TEST_FULL_GRID=1).
TEST(ConvBlk1x6NchwInMicro, EveryMemberThroughItsSelectorIsTheOrderedChain) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const int ics[] = {0, 1, 3, 4, 17};
  const int32_t flags[] = {0, 1, 2};
  const float blends[][2] = {{1.0f, 1.0f}, {0.75f, -1.25f}, {-2.0f, 0.5f}};
  unsigned seed = 100;
  int n = 0;
  for (int i = 0; i < gen::kConvBlk1x6NchwInShapeCount; ++i) {
    const gen::ConvBlk1x6NchwInShape &r = gen::kConvBlk1x6NchwInShapes[i];
    for (int m = 0; m < 24; ++m, ++n) {
      std::vector<Tile> tiles;
      const Tile base{
          r.k,  r.stride, r.member_add[m], r.member_oc[m], r.member_width[m], 0, 0, 1.0f,
          1.0f, false};
      if (kFull) {
        for (int ic : ics)
          for (int32_t f : flags)
            for (const auto &b : blends) {
              Tile t = base;
              t.ic = ic, t.flag = f, t.alpha = b[0], t.beta = b[1];
              tiles.push_back(t);
            }
      } else {
        // The big kernels with few channels: the sanitized build pays K^2 IC per value.
        Tile t = base;
        t.ic = r.k >= 9 ? ics[n % 3] : ics[n % 5];
        t.flag = flags[n % 3];
        t.alpha = blends[n % 3][0], t.beta = blends[n % 3][1];
        tiles.push_back(t);
      }
      if (r.member_add[m]) {
        Tile t = tiles.front();
        t.residualIsTile = true;
        t.ic = std::min(t.ic, 3);
        tiles.push_back(t);
      }
      for (const Tile &t : tiles) {
        checkMember(r, m, t, seed += 7);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The width-1 members of the two strides give the same bits (one body under two names).
TEST(ConvBlk1x6NchwInMicro, WidthOneMembersOfBothStridesAgree) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (int i = 0; i < gen::kConvBlk1x6NchwInShapeCount; i += 2) {
    const gen::ConvBlk1x6NchwInShape &a = gen::kConvBlk1x6NchwInShapes[i],
                                     &b = gen::kConvBlk1x6NchwInShapes[i + 1];
    const int K = a.k, IC = 3, RP = K, PP = K * K;
    const std::vector<float> in = randomFloats(size_t(IC * PP), 300 + i),
                             w = randomFloats(size_t(K * K * IC * 16), 301 + i),
                             bias = randomFloats(16, 302 + i), e = randomFloats(16, 303 + i);
    const float coefficients[2] = {0.5f, -1.5f};
    const int32_t flag = 1, ic = IC;
    for (int m : {0, 6, 12, 18}) {
      float x[16], y[16];
      a.members[m](in.data(), e.data(), x, w.data(), bias.data(), coefficients, &flag, &ic, &RP,
                   &PP, nullptr);
      b.members[m](in.data(), e.data(), y, w.data(), bias.data(), coefficients, &flag, &ic, &RP,
                   &PP, nullptr);
      for (int o = 0; o < a.member_oc[m]; ++o)
        EXPECT_TRUE(sameBits(x[o], y[o])) << a.member_names[m] << " lane " << o;
    }
  }
}

// The clamp of the micro-kernels passes NaN and -0; IC 0 stores the (blended) bias.
TEST(ConvBlk1x6NchwInMicro, ClampPassesNanAndNegativeZero) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const gen::ConvBlk1x6NchwInShape &r = gen::kConvBlk1x6NchwInShapes[2];  // 3x3 stride 1
  float bias[16] = {-1.0f, -0.0f, kNaN, 2.0f, 0.0f, -3.0f};
  for (int o = 6; o < 16; ++o) bias[o] = -0.5f;
  const int32_t zero = 0, one = 1, pitch = 8;
  for (int32_t flag : {0, 1, 2}) {
    float out[16];
    r.members[6 + 0](nullptr, nullptr, out, nullptr, bias, nullptr, &flag, &zero, &pitch, &pitch,
                     nullptr);
    for (int o = 0; o < 16; ++o)
      EXPECT_TRUE(sameBits(out[o], flag & 1 ? clampPass(bias[o]) : bias[o]))
          << "flag " << flag << " lane " << o;
  }
  // The add member with IC 0: alpha bias + beta residual, then the clamp.
  const float residual[16] = {1.0f, 0.0f, 1.0f, -4.0f, -0.0f, 2.0f}, coefficients[2] = {2.0f, 0.5f};
  float out[16];
  r.members[18](nullptr, residual, out, nullptr, bias, coefficients, &one, &zero, &pitch, &pitch,
                nullptr);
  for (int o = 0; o < 16; ++o)
    EXPECT_TRUE(sameBits(out[o], clampPass(fmaOrder(0.5f, residual[o], 2.0f * bias[o]))))
        << "lane " << o;
}

// A width other than 16 or 8, rows other than 1, pixels outside 1 to 6: nothing is called.
TEST(ConvBlk1x6NchwInMicro, SelectorsCallNothingForOtherValues) {
  const int32_t bad[][3] = {{12, 1, 6}, {0, 1, 6}, {32, 1, 6}, {16, 0, 6},
                            {16, 2, 6}, {8, 1, 0}, {8, 1, 7},  {16, 1, -1}};
  const int32_t flag = 0, ic = 1, pitch = 8;
  const std::vector<float> any(4096, 1.0f);
  for (int i = 0; i < gen::kConvBlk1x6NchwInShapeCount; ++i)
    for (const auto &b : bad)
      for (bool add : {false, true}) {
        std::vector<float> out(96, -2.0f);
        const gen::ConvBlk1x6NchwInShape &r = gen::kConvBlk1x6NchwInShapes[i];
        (add ? r.select_add : r.select)(any.data(), any.data(), out.data(), any.data(), any.data(),
                                        any.data(), &flag, &b[0], &b[1], &b[2], &ic, &pitch, &pitch,
                                        &pitch);
        for (float v : out)
          ASSERT_EQ(v, -2.0f) << r.name << " width " << b[0] << " rows " << b[1] << " pixels "
                              << b[2];
      }
}

/* Sizes, packing and the accumulation routines */

TEST(ConvBlk1x6NchwInSizes, WorkedSizesAndPacking) {
  const int32_t N = 1, G = 1, k1 = 1, k3 = 3, s1 = 1, s2 = 2, p1 = 1, h = 10, oc8 = 8, ic1 = 1;
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_nchw_in_workspace_bytes(
                &N, &G, &k3, &k3, &s1, &s1, &p1, &p1, &h, &h, &oc8, &ic1),
            192);
  EXPECT_EQ(
      gen::conv_n16chw_general_direct_blk1x6_nchw_in_packed_filter_bytes(&oc8, &ic1, &k3, &k3),
      576);
  const int32_t oc20 = 20, ic3 = 3, k7 = 7;
  // 7 (10 + 7) 3 4 = 1428, to 1472; 32 bias floats.
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_nchw_in_workspace_bytes(
                &N, &G, &k7, &k7, &s2, &s2, &p1, &p1, &h, &h, &oc20, &ic3),
            1472 + 128);
  EXPECT_EQ(
      gen::conv_n16chw_general_direct_blk1x6_nchw_in_packed_filter_bytes(&oc20, &ic3, &k3, &k3),
      32 * 3 * 9 * 4);
  // OC 20: two blocks, lanes 4 to 15 of the second zero; every packed float written.
  const std::vector<float> w = randomFloats(size_t(20 * 3 * 9), 11, 0.5f, 1.0f);
  std::vector<float> packed(size_t(32 * 3 * 9), kNaN);
  gen::conv_n16chw_general_direct_blk1x6_nchw_in_pack_filter(w.data(), &oc20, &ic3, &k3, &k3,
                                                             packed.data());
  for (int b = 0; b < 2; ++b)
    for (int p = 0; p < 9; ++p)
      for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 16; ++j) {
          const int o = 16 * b + j;
          const float want = o < 20 ? w[size_t((o * 3 + c) * 9 + p)] : 0.0f;
          ASSERT_TRUE(sameBits(packed[size_t(((b * 9 + p) * 3 + c) * 16 + j)], want))
              << b << " " << p << " " << c << " " << j;
        }
  // 1x1: float c 16 + j of block b is weight (16 b + j, c).
  const int32_t oc32 = 32;
  const std::vector<float> w1 = randomFloats(size_t(32 * 3), 12);
  std::vector<float> p1x1(size_t(32 * 3));
  gen::conv_n16chw_general_direct_blk1x6_nchw_in_pack_filter(w1.data(), &oc32, &ic3, &k1, &k1,
                                                             p1x1.data());
  for (int b = 0; b < 2; ++b)
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < 16; ++j)
        EXPECT_EQ(p1x1[size_t(b * 48 + c * 16 + j)], w1[size_t((16 * b + j) * 3 + c)]);
  // Nothing is written without channels or taps.
  const int32_t zero = 0;
  std::vector<float> untouched(16, -1.0f);
  gen::conv_n16chw_general_direct_blk1x6_nchw_in_pack_filter(w.data(), &zero, &ic3, &k3, &k3,
                                                             untouched.data());
  gen::conv_n16chw_general_direct_blk1x6_nchw_in_pack_filter(w.data(), &oc20, &zero, &k3, &k3,
                                                             untouched.data());
  for (float v : untouched) EXPECT_EQ(v, -1.0f);
}

TEST(ConvBlk1x6NchwInSizes, PredicatesTakeOneGroupOfTheTablesShapes) {
  struct Row {
    int32_t g, kh, kw, sh, sw;
    bool ok;
  } rows[] = {{1, 3, 3, 1, 1, true},   {1, 11, 11, 2, 2, true}, {1, 1, 1, 2, 2, true},
              {2, 3, 3, 1, 1, false},  {1, 3, 3, 1, 2, false},  {1, 3, 3, 2, 1, false},
              {1, 3, 3, 3, 3, false},  {1, 2, 2, 1, 1, false},  {1, 3, 5, 1, 1, false},
              {1, 13, 13, 1, 1, false}};
  const int32_t any = 0;
  for (const Row &r : rows) {
    EXPECT_EQ(
        gen::conv_n16chw_general_direct_blk1x6_nchw_in_supported(&r.g, &r.kh, &r.kw, &r.sh, &r.sw),
        r.ok)
        << r.g << " " << r.kh << "x" << r.kw << " s" << r.sh << "," << r.sw;
    EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_nchw_in_supported_ext(
                  &r.g, &any, &r.kh, &r.kw, &any, &any, &r.sh, &r.sw),
              r.ok);
  }
}

TEST(ConvBlk1x6NchwInSizes, AccumulationScalesSumsClampsAndAdvances) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  // Count 0: scale x out, clamped (NaN and -0 to +0) in the relu form.
  for (bool relu : {false, true}) {
    std::vector<float> out = {-1.0f, 2.0f, -0.0f, kNaN, 3.0f, -4.0f, 0.5f, 8.0f};
    const std::vector<float> before = out;
    const float scale = 1.5f;
    const int64_t zero = 0, one = 1, eight = 8, sixteen = 16, stride = 8;
    (relu ? gen::conv_n16chw_general_direct_blk1x6_nchw_in_accumulate_inputs_relu
          : gen::conv_n16chw_general_direct_blk1x6_nchw_in_accumulate_inputs)(
        out.data(), &scale, nullptr, nullptr, &zero, &one, &eight, &sixteen, &stride, &stride);
    for (int i = 0; i < 8; ++i) {
      const float v = scale * before[size_t(i)];
      EXPECT_TRUE(sameBits(out[size_t(i)], relu ? clampZero(v) : v)) << relu << " " << i;
    }
  }
  // A 96-float row of two inputs in the relu form, then the block-stride advance: 16 channels
  // move each address by the stride, 17 by twice it (and both blocks are summed).
  const int64_t count = 2, rows = 1, floats = 96, rowStride = 96;
  const std::vector<float> a = randomFloats(400, 21), b = randomFloats(400, 22),
                           o0 = randomFloats(400, 23);
  const float coefficients[2] = {0.5f, -2.0f}, scale = 0.75f;
  for (int64_t channels : {16, 17, 32}) {
    const int64_t blockStride = 200;
    std::vector<float> out = o0;
    const float *inputs[2] = {a.data(), b.data()};
    gen::conv_n16chw_general_direct_blk1x6_nchw_in_accumulate_inputs_relu(
        out.data(), &scale, inputs, coefficients, &count, &rows, &floats, &channels, &rowStride,
        &blockStride);
    const int64_t blocks = (channels + 15) / 16;
    EXPECT_EQ(inputs[0], a.data() + blocks * blockStride) << channels;
    EXPECT_EQ(inputs[1], b.data() + blocks * blockStride) << channels;
    for (int64_t i = 0; i < 400; ++i) {
      const bool inside = i % blockStride < floats && i / blockStride < blocks;
      const float v = fmaOrder(coefficients[1], b[size_t(i)],
                               fmaOrder(coefficients[0], a[size_t(i)], scale * o0[size_t(i)]));
      ASSERT_TRUE(sameBits(out[size_t(i)], inside ? clampZero(v) : o0[size_t(i)]))
          << channels << " at " << i;
    }
  }
}

/* Drivers */

struct Conv {
  int k, s, ow, ic, oc, pad, n;
  int32_t flags;  // bits 0, 1, 5
  int residuals;  // with bit 1
};

std::string describe(const Conv &c) {
  return std::to_string(c.k) + "x" + std::to_string(c.k) + " s" + std::to_string(c.s) + " OW " +
         std::to_string(c.ow) + " IC " + std::to_string(c.ic) + " OC " + std::to_string(c.oc) +
         " pad " + std::to_string(c.pad) + " N " + std::to_string(c.n) + " flags " +
         std::to_string(c.flags) + " residuals " + std::to_string(c.residuals);
}

struct Data {
  br::Shape shape;
  std::vector<float> x, w, bias;
  std::vector<std::vector<float>> residuals;
  std::vector<float> coefficients;
  float alpha = 0.75f;
  int64_t dstStride = 0;  // with bit 5
};

// An input that gives the asked output width with two or three output rows; residuals laid out
// at the destination's image stride.
Data makeData(const Conv &c, unsigned seed) {
  Data d;
  br::Shape &s = d.shape;
  s.N = c.n, s.IC = c.ic, s.OC = c.oc, s.KH = s.KW = c.k, s.SH = s.SW = c.s;
  s.PH = s.PW = std::min(c.pad, c.k - 1);
  s.IH = std::max<int64_t>(1, (c.k == 1 ? 2 : 3) * c.s + c.k - 2 * s.PH);
  s.IW = std::max<int64_t>(1, (c.ow - 1) * c.s + c.k - 2 * s.PW);
  d.x = randomFloats(size_t(s.N * s.IC * s.IH * s.IW), seed);
  d.w = randomFloats(size_t(s.OC * s.IC * s.KH * s.KW), seed + 1);
  d.bias = randomFloats(size_t(s.OC), seed + 2);
  if (c.flags & 0x20) d.dstStride = s.outputImage() + 16 * 3;
  const int64_t DS = d.dstStride ? d.dstStride : s.outputImage();
  for (int i = 0; i < c.residuals; ++i)
    d.residuals.push_back(randomFloats(size_t((s.N - 1) * DS + s.outputImage()), seed + 10 + i));
  const float coefficients[] = {0.5f, -1.25f, 2.0f};
  for (int i = 0; i < c.residuals; ++i) d.coefficients.push_back(coefficients[i % 3]);
  return d;
}

// The family through execute; the output starts at fill. A null record without flags when
// asked.
std::vector<float> runFamily(const Data &d, int32_t flags, float fill, bool nullRecord = false,
                             std::vector<float> *workspaceOut = nullptr) {
  const br::Shape &s = d.shape;
  const int32_t N = int32_t(s.N), IC = int32_t(s.IC), OC = int32_t(s.OC), IH = int32_t(s.IH),
                IW = int32_t(s.IW), K = int32_t(s.KH), S = int32_t(s.SH), P = int32_t(s.PH), G = 1;
  const int64_t packedBytes =
      gen::conv_n16chw_general_direct_blk1x6_nchw_in_packed_filter_bytes(&OC, &IC, &K, &K);
  GuardedBuffer<float> packed{size_t(packedBytes / 4)}, bias{size_t(OC)}, in{d.x.size()};
  gen::conv_n16chw_general_direct_blk1x6_nchw_in_pack_filter(d.w.data(), &OC, &IC, &K, &K,
                                                             packed.data());
  std::copy(d.bias.begin(), d.bias.end(), bias.data());
  std::copy(d.x.begin(), d.x.end(), in.data());
  const int64_t ws = gen::conv_n16chw_general_direct_blk1x6_nchw_in_workspace_bytes(
      &N, &G, &K, &K, &S, &S, &P, &P, &IH, &IW, &OC, &IC);
  GuardedBuffer<float> workspace{size_t(ws / 4)};
  std::fill(workspace.data(), workspace.data() + workspace.size(), kNaN);
  const int64_t DS = d.dstStride ? d.dstStride : s.outputImage();
  GuardedBuffer<float> out{size_t((s.N - 1) * DS + s.outputImage())};
  std::fill(out.data(), out.data() + out.size(), fill);
  std::vector<const float *> residuals;
  for (const auto &r : d.residuals) residuals.push_back(r.data());
  gen::NchwInFusionRecord record{};
  record.flags = flags;
  record.fields.residual_count = int32_t(d.residuals.size());
  record.fields.residuals = residuals.data();
  record.fields.conv_coeff = d.alpha;
  record.fields.residual_coeffs = d.coefficients.data();
  record.fields.dst_image_stride = int32_t(d.dstStride);
  gen::conv_n16chw_general_direct_blk1x6_nchw_in_execute(
      in.data(), out.data(), packed.data(), bias.data(), &N, &G, &IC, &IH, &IW, &OC, &K, &K, &S, &S,
      &P, &P, workspace.data(), nullRecord ? nullptr : &record);
  EXPECT_TRUE(workspace.canariesIntact() && out.canariesIntact());
  if (workspaceOut) workspaceOut->assign(workspace.data(), workspace.data() + workspace.size());
  return std::vector<float>(out.data(), out.data() + out.size());
}

// The blocked reference's chain (bias, then kernel row, column, channel; one chunk) on the
// input as n16chw, then the family's fusion: the lanes an 8-channel block does not compute keep
// the fill; one residual blends as fma(beta, e, alpha v) with the passing clamp; other counts
// under bit 1 run alpha v then one fma per residual in order over all 16 lanes, clamped to +0.
std::vector<float> referenceOf(const Data &d, int32_t flags, float fill) {
  const br::Shape &s = d.shape;
  const std::vector<float> in = toN16chw(d.x.data(), s.N, s.IC, s.IH * s.IW);
  br::Plan plan;
  plan.dstImageStride = d.dstStride;
  std::vector<float> out =
      br::convolve(s, plan, in.data(), d.w.data(), d.bias.data(), nullptr, fill);
  const int64_t OH = s.OH(), OW = s.OW(), OC16 = br::ceil16(s.OC), OC8 = (s.OC + 7) / 8 * 8;
  const int64_t DS = d.dstStride ? d.dstStride : s.outputImage();
  const size_t count = d.residuals.size();
  const bool sum = flags & 2, single = sum && count == 1;
  for (int64_t n = 0; n < s.N; ++n)
    for (int64_t o = 0; o < OC16; ++o)
      for (int64_t p = 0; p < OH * OW; ++p) {
        const size_t at = size_t(n * DS + (o / 16) * 16 * OH * OW + p * 16 + o % 16);
        const bool computed = o - o % 16 + std::min<int64_t>(16, OC8 - (o - o % 16)) > o;
        float v = computed ? out[at] : fill;
        if (sum && !single) {
          v = d.alpha * v;
          for (size_t i = 0; i < count; ++i) v = fmaOrder(d.coefficients[i], d.residuals[i][at], v);
          if (flags & 1) v = clampZero(v);
        } else if (computed) {
          if (single) v = fmaOrder(d.coefficients[0], d.residuals[0][at], d.alpha * v);
          if (flags & 1) v = clampPass(v);
        }
        out[at] = v;
      }
  return out;
}

void expectSame(const std::vector<float> &got, const std::vector<float> &want,
                const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_TRUE(sameBits(got[i], want[i]))
        << what << " at " << i << ": " << got[i] << " vs " << want[i];
}

// Every (K, S) with every fusion; OW, OC, IC, pad and N rotate so that each of their values
// meets several rows (the whole grid with PELORA_TEST_FULL_GRID=1).
TEST(ConvBlk1x6NchwInDriver, BitExactAgainstTheReference) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const int ows[] = {1, 5, 6, 7, 13}, ocs[] = {8, 16, 20, 24, 28}, ics[] = {1, 3, 4};
  // flags, residual count
  const int fusions[][2] = {{0, 0}, {1, 0},    {2, 0},    {3, 1},   {2, 3},
                            {3, 3}, {0x21, 0}, {0x23, 1}, {0x22, 3}};
  std::vector<Conv> convs;
  int i = 0;
  for (int r = 0; r < gen::kConvBlk1x6NchwInShapeCount; ++r) {
    const gen::ConvBlk1x6NchwInShape &row = gen::kConvBlk1x6NchwInShapes[r];
    const int pads[] = {0, 1, row.k / 2};
    for (const auto &f : fusions) {
      if (kFull) {
        for (int ow : ows)
          for (int oc : ocs)
            for (int ic : ics)
              for (int pad : pads)
                for (int n : {1, 2})
                  convs.push_back({row.k, row.stride, ow, ic, oc, pad, n, f[0], f[1]});
        continue;
      }
      convs.push_back({row.k, row.stride, ows[i % 5], ics[i % 3], ocs[(i / 3) % 5],
                       pads[(i / 2) % 3], 1 + (i / 4) % 2, f[0], f[1]});
      ++i;
    }
  }
  unsigned seed = 5000;
  for (const Conv &c : convs) {
    const Data d = makeData(c, seed += 13);
    expectSame(runFamily(d, c.flags, -7.0f), referenceOf(d, c.flags, -7.0f), describe(c));
    if (HasFatalFailure()) return;
  }
}

// The named cases: OW 13 (tiles of 6, 6 and 1); OC 20 and 24 (a second block of 8, whose lanes
// 8 to 15 keep the fill unless a residual pass rewrites them) and 28 (16 wide); the bias area
// of OC 20 (20 values and 12 zeros); a null record; NaN and -0 under ReLU on each path; a
// channel slice of two images leaving the gap alone.
TEST(ConvBlk1x6NchwInDriver, NamedEdgeCases) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Conv cases[] = {{3, 1, 13, 3, 20, 1, 1, 3, 3},
                        {7, 2, 13, 3, 24, 3, 2, 2, 0},
                        {5, 1, 7, 4, 28, 2, 1, 3, 1},
                        {1, 1, 13, 3, 20, 0, 2, 2, 3},
                        {11, 2, 5, 3, 20, 5, 1, 0x23, 3}};
  unsigned seed = 7100;
  for (const Conv &c : cases) {
    const Data d = makeData(c, seed += 3);
    std::vector<float> workspace;
    expectSame(runFamily(d, c.flags, 3.0f, false, &workspace), referenceOf(d, c.flags, 3.0f),
               describe(c));
    if (c.oc == 20) {
      for (int o = 0; o < 32; ++o)
        EXPECT_EQ(workspace[size_t(o)], o < 20 ? d.bias[size_t(o)] : 0.0f) << "bias area " << o;
    }
  }
  {
    const Data d = makeData({5, 2, 13, 3, 20, 2, 2, 0, 0}, 7300);
    expectSame(runFamily(d, 0, 3.0f, true), referenceOf(d, 0, 3.0f), "null record");
  }
  // NaN and -0 results: without a residual or with one of -0 they pass the clamp; with three
  // the residual pass gives +0.
  for (int residuals : {0, 1, 3}) {
    Data d = makeData({3, 1, 6, 3, 16, 1, 1, residuals ? 3 : 1, residuals}, 7400);
    // Products of -0 weights and positive inputs (and padding) are -0: the bias stays.
    std::fill(d.w.begin(), d.w.end(), -0.0f);
    std::fill(d.x.begin(), d.x.end(), 1.0f);
    d.bias[0] = kNaN, d.bias[1] = -0.0f, d.bias[2] = -1.0f;
    d.alpha = 1.0f;
    for (auto &r : d.residuals) std::fill(r.begin(), r.end(), -0.0f);
    const int32_t flags = residuals ? 3 : 1;
    const std::vector<float> got = runFamily(d, flags, 3.0f);
    expectSame(got, referenceOf(d, flags, 3.0f), "NaN and -0 with " + std::to_string(residuals));
    const bool pass = residuals != 3;
    EXPECT_TRUE(pass ? std::isnan(got[0]) : sameBits(got[0], 0.0f)) << residuals;
    EXPECT_TRUE(sameBits(got[1], pass ? -0.0f : 0.0f)) << residuals;
    EXPECT_TRUE(sameBits(got[2], 0.0f)) << residuals;
  }
}

// A stride pair or kernel the dispatcher does not list writes nothing, nor touches the workspace;
// a listed one with no image or output channel writes nothing to the output.
TEST(ConvBlk1x6NchwInDriver, UnlistedStridesAndKernelsWriteNothing) {
  const int32_t N = 1, IC = 3, G = 1, IH = 12, IW = 12, OC = 16, pad = 1;
  std::vector<float> in(size_t(3 * 144), 1.0f), filter(16 * 3 * 169, 1.0f), bias(16, 1.0f);
  const int32_t rows[][4] = {{3, 3, 1, 2}, {3, 3, 2, 1},   {3, 3, 3, 3}, {2, 2, 1, 1},
                             {3, 5, 1, 1}, {13, 13, 1, 1}, {0, 0, 1, 1}};
  for (const auto &r : rows) {
    std::vector<float> out(size_t(16 * 144), -2.0f), workspace(4096, -3.0f);
    gen::conv_n16chw_general_direct_blk1x6_nchw_in_execute(
        in.data(), out.data(), filter.data(), bias.data(), &N, &G, &IC, &IH, &IW, &OC, &r[0], &r[1],
        &r[2], &r[3], &pad, &pad, workspace.data(), nullptr);
    for (float v : out) ASSERT_EQ(v, -2.0f) << r[0] << "x" << r[1] << " s" << r[2] << "," << r[3];
    for (float v : workspace)
      ASSERT_EQ(v, -3.0f) << r[0] << "x" << r[1] << " s" << r[2] << "," << r[3];
  }
  const int32_t three = 3, one = 1, zero = 0;
  for (const int32_t *c : {&zero, &one}) {
    std::vector<float> out(size_t(16 * 144), -2.0f), workspace(4096);
    gen::conv_n16chw_general_direct_blk1x6_nchw_in_execute(
        in.data(), out.data(), filter.data(), bias.data(), c, &G, &IC, &IH, &IW,
        c == &zero ? &OC : &zero, &three, &three, &one, &one, &pad, &pad, workspace.data(),
        nullptr);
    for (float v : out) ASSERT_EQ(v, -2.0f);
  }
}

// First layers within 1e-5 of the terms' size of torch's conv2d in float64.
TEST(ConvBlk1x6NchwInDriver, AgreesWithTorchOnFirstLayers) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Layer {
    int k, s, pad, h, ic, oc;
  };
  std::vector<Layer> layers = {{7, 2, 3, 56, 3, 64},  {3, 2, 1, 37, 3, 32}, {5, 1, 2, 29, 3, 20},
                               {11, 2, 0, 35, 3, 24}, {1, 1, 0, 9, 4, 8},   {9, 1, 4, 17, 1, 16}};
  if (kFull) layers.push_back({7, 2, 3, 224, 3, 64});
  std::vector<Data> data;
  std::vector<std::vector<float>> outs;
  std::vector<TorchConv> convs;
  std::vector<std::string> labels;
  unsigned seed = 8000;
  for (const Layer &l : layers) {
    Data d;
    br::Shape &s = d.shape;
    s.N = 1, s.IC = l.ic, s.OC = l.oc, s.KH = s.KW = l.k, s.SH = s.SW = l.s, s.PH = s.PW = l.pad;
    s.IH = s.IW = l.h;
    d.x = randomFloats(size_t(l.ic * l.h * l.h), seed += 5);
    d.w = randomFloats(size_t(l.oc * l.ic * l.k * l.k), seed + 1);
    d.bias = randomFloats(size_t(l.oc), seed + 2);
    data.push_back(std::move(d));
    labels.push_back(std::to_string(l.k) + "x" + std::to_string(l.k) + " s" + std::to_string(l.s) +
                     " on " + std::to_string(l.h));
  }
  for (const Data &d : data) {
    const br::Shape &s = d.shape;
    const std::vector<float> got = runFamily(d, 0, 0.0f);
    outs.push_back(fromN16chw(got.data(), s.N, s.OC, s.OH() * s.OW()));
    convs.push_back({int(s.N), 1, int(s.IC), int(s.OC), int(s.IH), int(s.IW), int(s.KH), int(s.KW),
                     int(s.SH), int(s.SW), int(s.PH), int(s.PW), &d.x, &d.w, &d.bias});
  }
  expectNearTorch(convs, outs, labels);
}

}  // namespace
}  // namespace conv_blk1x6_nchw_in_test
