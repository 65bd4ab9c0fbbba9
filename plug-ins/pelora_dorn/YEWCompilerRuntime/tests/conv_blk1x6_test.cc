// The generated 16-channel blocked convolution with 1x6 tiles: the table's names and slot order,
// every slot of every row against the ordered tile chain (channel counts with and without a
// remainder, accumulate on and off, odd byte steps, the residual, bias and steps read only where
// they are used), the ReLU and -0 rows, the epilogues, the packing and size examples at forced
// L2 sizes, and the drivers bit for bit against the blocked two-path reference and near torch.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x6/conv_n16chw_general_direct_blk1x6_table.h"
#include "reference/blocked_reference.h"
#include "reference/conv_kit.h"

namespace conv_blk1x6_test {
namespace {

using namespace yew_gen_test;
namespace br = yew_blocked_reference;
using pelora_testing::fmaOrder;
using yew::common::ForcedCacheSizes;
using yew_conv_kit::fromN16chw;
using yew_conv_kit::roundTo16;
using yew_conv_kit::toN16chw;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const char *const kPostName[] = {"none", "relu", "add", "addrelu"};

float reluOf(float v) { return v > 0.0f ? v : 0.0f; }
float postOf(int post, float a, float e) {
  if (post & 2) a = a + e;
  return post & 1 ? reluOf(a) : a;
}
bool sameBits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }

/* The table */

TEST(ConvBlk1x6Table, TwentyRowsOfSixteenSlotsNamedByTheRules) {
  const int shapes[][2] = {{1, 1}, {1, 3}, {1, 7}, {3, 1}, {3, 3},
                           {5, 5}, {7, 1}, {7, 7}, {9, 9}, {11, 11}};
  std::vector<std::string> table, formed;
  for (int i = 0; i < gen::kConvBlk1x6ShapeCount; ++i) {
    const gen::ConvBlk1x6Shape &r = gen::kConvBlk1x6Shapes[i];
    // Table order: shapes as listed, stride 1 then 2.
    EXPECT_EQ(r.kh, shapes[i / 2][0]);
    EXPECT_EQ(r.kw, shapes[i / 2][1]);
    EXPECT_EQ(r.stride, i % 2 + 1);
    EXPECT_EQ(r.width, 5 * r.stride + r.kw);
    const std::string stem = "conv_n16chw_general_direct_blk1x6_f" + std::to_string(r.kh) + "x" +
                             std::to_string(r.kw) + "s" + std::to_string(r.stride);
    EXPECT_EQ(std::string(r.name), stem);
    EXPECT_EQ(std::string(r.select_name), stem + "_select");
    table.push_back(r.name);
    table.push_back(r.select_name);
    formed.push_back(stem);
    formed.push_back(stem + "_select");
    const int order[] = {1, 2, 3, 0};  // relu, add, addrelu, none within each four
    for (int slot = 0; slot < 16; ++slot) {
      const int post = order[slot % 4];
      const std::string want = stem + "_" + kPostName[post] + (slot < 8 ? "_oc16" : "_oc8") +
                               (slot % 8 < 4 ? "_ic16" : "_icr");
      EXPECT_EQ(std::string(r.slot_names[slot]), want);
      EXPECT_EQ(r.slot_post[slot], post) << want;
      EXPECT_NE(r.slots[slot], nullptr);
      table.push_back(r.slot_names[slot]);
      formed.push_back(want);
    }
  }
  EXPECT_TRUE(yew_conv_kit::sameNames(table, formed));
}

/* Micro-kernels */

// One tile call's inputs: the window of kh rows (row step bytes apart) of ceil(ic / 16) blocks
// (block step bytes apart), a guarded filter slice of exactly kh kw ic rows, bias, tile and
// residual.
struct TileCall {
  const gen::ConvBlk1x6Shape &row;
  int32_t ic;
  uint64_t rowStep, blockStep;
  std::vector<float> input;
  GuardedBuffer<float> filter;
  std::vector<float> bias, start, residual;

  TileCall(const gen::ConvBlk1x6Shape &r, int32_t channels, uint64_t rs, uint64_t bs,
           unsigned seed)
      : row(r), ic(channels), rowStep(rs), blockStep(bs),
        filter(size_t(std::max(1, r.kh * r.kw * channels)) * 16) {
    const int64_t blocks = (channels + 15) / 16;
    const size_t span = size_t((r.kh - 1) * rs / 4 + std::max<int64_t>(0, blocks - 1) * (bs / 4) +
                               16 * (r.width - 1) + 16);
    input = randomFloats(span, seed);
    const std::vector<float> f = randomFloats(filter.size(), seed + 1);
    std::copy(f.begin(), f.end(), filter.data());
    bias = randomFloats(16, seed + 2);
    start = randomFloats(96, seed + 3);
    residual = randomFloats(96, seed + 4);
  }
  // The ordered chain of one call before its post-operation.
  std::vector<float> chain(bool accumulate) const {
    std::vector<float> acc(96);
    for (int i = 0; i < 96; ++i) acc[size_t(i)] = accumulate ? start[size_t(i)] : bias[size_t(i % 16)];
    const float *f = filter.data();
    for (int ky = 0; ky < row.kh; ++ky)
      for (int kx = 0; kx < row.kw; ++kx)
        for (int c = 0; c < ic; ++c, f += 16)
          for (int p = 0; p < 6; ++p)
            for (int o = 0; o < 16; ++o) {
              const size_t at = size_t(ky * rowStep / 4 + 16 * kx + (c / 16) * (blockStep / 4) +
                                       16 * row.stride * p + c % 16);
              acc[size_t(16 * p + o)] = fmaOrder(f[o], input[at], acc[size_t(16 * p + o)]);
            }
    return acc;
  }
};

// Every slot of every row: bit for bit the chain then the slot's post-operation, the four slots
// of one post-operation alike. Unread arguments are null: the residual for none and relu, the
// bias when accumulating, the row step of one-row kernels, the block step below 16 channels.
TEST(ConvBlk1x6Micro, EverySlotIsTheOrderedChainOfItsPostOperation) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  unsigned seed = 100;
  for (int i = 0; i < gen::kConvBlk1x6ShapeCount; ++i) {
    const gen::ConvBlk1x6Shape &r = gen::kConvBlk1x6Shapes[i];
    for (int32_t ic : {0, 5, 16, 17, 64, 70}) {
      // Steps that are not whole floats: the kernels drop the odd bytes.
      const uint64_t rs = uint64_t(r.width) * 64 + 6, bs = uint64_t(r.kh) * (r.kh * rs / 4 + 1) * 4 + 3;
      const TileCall call(r, ic, rs, bs, seed += 7);
      for (bool acc : {false, true}) {
        const std::vector<float> chain = call.chain(acc);
        for (int slot = 0; slot < 16; ++slot) {
          const int post = r.slot_post[slot];
          GuardedBuffer<float> tile(96), residual(96);
          std::copy(call.start.begin(), call.start.end(), tile.data());
          std::copy(call.residual.begin(), call.residual.end(), residual.data());
          r.slots[slot](tile.data(), call.input.data(), call.filter.data(),
                        acc ? nullptr : call.bias.data(), ic, r.kh > 1 ? &call.rowStep : nullptr,
                        ic >= 16 ? &call.blockStep : nullptr, acc ? 1 : 0,
                        post & 2 ? residual.data() : nullptr);
          for (int k = 0; k < 96; ++k)
            ASSERT_TRUE(sameBits(tile[size_t(k)], postOf(post, chain[size_t(k)], call.residual[size_t(k)])))
                << r.slot_names[slot] << " ic " << ic << " acc " << acc << " at " << k;
          EXPECT_TRUE(tile.canariesIntact()) << r.slot_names[slot];
        }
      }
    }
  }
}

// The select: the code first (4 and -1 call nothing), then wide and ic mod 16 choose among the
// code's four slots, which compute the same.
TEST(ConvBlk1x6Micro, SelectCallsTheSlotOfItsCode) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (int i = 0; i < gen::kConvBlk1x6ShapeCount; i += 3) {
    const gen::ConvBlk1x6Shape &r = gen::kConvBlk1x6Shapes[i];
    for (int32_t ic : {6, 16}) {
      const uint64_t rs = uint64_t(r.width) * 64, bs = uint64_t(r.kh) * rs;
      const TileCall call(r, ic, rs, bs, 900u + unsigned(i));
      const std::vector<float> chain = call.chain(false);
      for (int code : {0, 1, 2, 3, 4, -1})
        for (uint8_t wide : {0, 1}) {
          std::vector<float> tile(96, -5.0f);
          r.select(tile.data(), call.input.data(), call.filter.data(), call.bias.data(), ic,
                   &call.rowStep, &call.blockStep, 0, wide, code, call.residual.data());
          for (int k = 0; k < 96; ++k) {
            const float want = code < 0 || code > 3
                                   ? -5.0f
                                   : postOf(code, chain[size_t(k)], call.residual[size_t(k)]);
            ASSERT_TRUE(sameBits(tile[size_t(k)], want)) << r.select_name << " code " << code;
          }
        }
    }
  }
}

// With no channel the tile is the post-operation of its start: the ReLU rows of NaN, -0, -3,
// +Inf and -Inf, none keeping NaN and -0, add of -0 and +0 giving +0; the residual may be the
// tile itself.
TEST(ConvBlk1x6Micro, ReluNegativeZeroAndNanRows) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const float start[] = {kNaN, -0.0f, -3.0f, kInf, -kInf, 2.5f, -0.0f, 0.0f};
  for (int i = 0; i < gen::kConvBlk1x6ShapeCount; ++i) {
    const gen::ConvBlk1x6Shape &r = gen::kConvBlk1x6Shapes[i];
    const uint64_t step = 64;
    std::vector<float> bias(16);
    for (int o = 0; o < 16; ++o) bias[size_t(o)] = start[o % 8];
    for (int slot = 0; slot < 16; ++slot) {
      const int post = r.slot_post[slot];
      std::vector<float> tile(96, 1.0f), residual(96, 0.0f);
      r.slots[slot](tile.data(), nullptr, nullptr, bias.data(), 0, &step, nullptr, 0,
                    residual.data());
      for (int k = 0; k < 96; ++k) {
        const float b = bias[size_t(k % 16)];
        ASSERT_TRUE(sameBits(tile[size_t(k)], postOf(post, b, 0.0f)) ||
                    (std::isnan(b) && !(post & 1) && std::isnan(tile[size_t(k)])))
            << r.slot_names[slot] << " of " << b;
      }
      // In place: the residual is the tile's own start, read before the store.
      std::vector<float> self(96);
      for (int k = 0; k < 96; ++k) self[size_t(k)] = start[k % 8];
      r.slots[slot](self.data(), nullptr, nullptr, nullptr, 0, &step, nullptr, 1, self.data());
      for (int k = 0; k < 96; ++k) {
        const float s = start[k % 8];
        const float want = postOf(post, s, s);
        ASSERT_TRUE(sameBits(self[size_t(k)], want) || (std::isnan(want) && std::isnan(self[size_t(k)])))
            << r.slot_names[slot] << " in place of " << s;
      }
    }
  }
}

/* Epilogues */

TEST(ConvBlk1x6Epilogue, WritesExactlyCountFloatsInTheAdditionOrder) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (int acc = 0; acc < 2; ++acc)
    for (int post = 0; post < 4; ++post) {
      const gen::ConvBlk1x6EpilogueFn fn = gen::kConvBlk1x6Epilogues[acc][post];
      for (int64_t count : {int64_t{0}, int64_t{-16}, int64_t{32}, int64_t{96}}) {
        const int64_t n = std::max<int64_t>(count, 0);
        GuardedBuffer<float> dst(size_t(n) + 16), tile(size_t(std::max<int64_t>(n, 1))),
            res(size_t(std::max<int64_t>(n, 1)));
        const std::vector<float> d = randomFloats(dst.size(), 31), t = randomFloats(tile.size(), 32),
                                 e = randomFloats(res.size(), 33);
        std::copy(d.begin(), d.end(), dst.data());
        std::copy(t.begin(), t.end(), tile.data());
        std::copy(e.begin(), e.end(), res.data());
        // Count floats past the tile's end stay readable only up to count: a longer walk faults.
        fn(dst.data(), tile.data(), post & 2 ? res.data() : nullptr, count);
        for (int64_t i = 0; i < int64_t(dst.size()); ++i) {
          float want = d[size_t(i)];
          if (i < count) {
            float v = t[size_t(i)];
            if (post & 2) v = v + e[size_t(i)];
            if (acc) v = v + d[size_t(i)];
            want = post & 1 ? reluOf(v) : v;
          }
          ASSERT_TRUE(sameBits(dst[size_t(i)], want)) << acc << post << " count " << count << " at " << i;
        }
        EXPECT_TRUE(dst.canariesIntact());
      }
    }
  // The second input first: 1 + -1, then 1e-8; the destination first would give 0.
  float dst[8], tile[8], res[8];
  for (int i = 0; i < 8; ++i) dst[i] = 1e-8f, tile[i] = 1.0f, res[i] = -1.0f;
  gen::conv_n16chw_general_direct_blk1x6_accumulate_add(dst, tile, res, 8);
  EXPECT_EQ(dst[0], 1e-8f);
  // -0 rows: -0 + -0 stays -0, +0 + -0 is +0, a clamped -0 sum is +0, NaN is clamped.
  const float v[8] = {-0.0f, -0.0f, kNaN, -3.0f, kInf, -kInf, 1.0f, -0.0f};
  float out[8];
  std::copy(v, v + 8, out);
  gen::conv_n16chw_general_direct_blk1x6_accumulate_none(out, v, nullptr, 8);
  EXPECT_TRUE(std::signbit(out[0]) && out[0] == 0.0f);
  for (int i = 0; i < 8; ++i) out[i] = 0.0f;
  gen::conv_n16chw_general_direct_blk1x6_accumulate_none(out, v, nullptr, 8);
  EXPECT_FALSE(std::signbit(out[0]));
  gen::conv_n16chw_general_direct_blk1x6_store_relu(out, v, nullptr, 8);
  const float relu[8] = {0.0f, 0.0f, 0.0f, 0.0f, kInf, 0.0f, 1.0f, 0.0f};
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(sameBits(out[i], relu[i])) << i;
  gen::conv_n16chw_general_direct_blk1x6_store_none(out, v, nullptr, 8);
  EXPECT_TRUE(std::isnan(out[2]) && std::signbit(out[0]));
  const float negZero[8] = {-0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f};
  for (int i = 0; i < 8; ++i) out[i] = -0.0f;
  gen::conv_n16chw_general_direct_blk1x6_accumulate_addrelu(out, negZero, negZero, 8);
  EXPECT_FALSE(std::signbit(out[0]));
  // The second input may be the destination.
  for (int i = 0; i < 8; ++i) out[i] = 2.0f;
  gen::conv_n16chw_general_direct_blk1x6_store_add(out, tile, out, 8);
  EXPECT_EQ(out[7], 3.0f);
}

/* Packing and sizes */

TEST(ConvBlk1x6Packing, WorkedPositionsAndZeros) {
  // 3x3, ic 100, oc 40: B 64, block 1 of width 36; source 33935 lands at 40997.
  const int32_t G = 1, oc = 40, ic = 100, k = 3;
  std::vector<float> src(size_t(oc) * ic * 9);
  for (size_t i = 0; i < src.size(); ++i) src[i] = float(i + 1);
  const int64_t bytes = gen::conv_n16chw_general_direct_blk1x6_packed_filter_bytes(&G, &ic, &oc, &k, &k);
  ASSERT_EQ(bytes, 4 * 128 * 48 * 9 + 64);
  std::vector<float> dst(size_t(bytes / 4), -1.0f);
  gen::conv_n16chw_general_direct_blk1x6_pack_filter(src.data(), &G, &oc, &ic, &k, &k, dst.data());
  EXPECT_EQ(dst[40997], float(33935 + 1));
  EXPECT_EQ(dst[27648 + 10368], src[size_t((32 * 100 + 64) * 9)]);
  // Every source value once; everything else 0 (oc 40..47, the short block's tail, the margin).
  std::vector<float> sorted(dst);
  std::sort(sorted.begin(), sorted.end());
  const size_t zeros = size_t(std::count(dst.begin(), dst.end(), 0.0f));
  EXPECT_EQ(zeros, dst.size() - src.size());
  EXPECT_EQ(sorted.back(), float(src.size()));
  // 1x1, ic 600, G 2, oc 64: 262144 bytes a group; block 1 (width 88) of group 1.
  const int32_t G2 = 2, oc2 = 64, ic2 = 600, one = 1;
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_packed_filter_group_bytes(&ic2, &oc2, &one, &one), 262144);
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_packed_filter_bytes(&G2, &ic2, &oc2, &one, &one), 524352);
  std::vector<float> s2(size_t(2) * oc2 * ic2);
  for (size_t i = 0; i < s2.size(); ++i) s2[i] = float(i + 1);
  std::vector<float> d2(524352 / 4, -1.0f);
  gen::conv_n16chw_general_direct_blk1x6_pack_filter(s2.data(), &G2, &oc2, &ic2, &one, &one, d2.data());
  // Group 1, output 37 (group 2, lane 5), input 530 (block 1, channel 18).
  EXPECT_EQ(d2[size_t(1024 * 64 + 512 * 64 + 2 * 16 * 88 + 18 * 16 + 5)],
            s2[size_t((64 + 37) * 600 + 530)]);
  for (size_t i = 1024 * 64 + 512 * 64 + 88 * 64; i < 2048 * 64; ++i) ASSERT_EQ(d2[i], 0.0f) << i;
  for (size_t i = 2048 * 64; i < d2.size(); ++i) ASSERT_EQ(d2[i], 0.0f);
  // ic 5 with 3x3: one block of width 5.
  const int32_t ic5 = 5, oc20 = 20;
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_packed_filter_group_bytes(&ic5, &oc20, &k, &k),
            4 * 5 * 32 * 9);
}

TEST(ConvBlk1x6Packing, BlocksChunksAndSizes) {
  const int32_t k3 = 3, k1 = 1, ic600 = 600, ic70 = 70;
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_ic_block(&ic600, &k1, &k1), 512);
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_ic_block(&ic70, &k3, &k3), 64);
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_ic_block(&ic70, &k1, &k3), 64);
  const int32_t five = 5;
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_ic_block(&five, &k3, &k3), 5);
  struct Row { int64_t l2; int32_t oc, ic, k; int64_t want; } rows[] = {
      {1048576, 512, 64, 3, 240}, {115200, 80, 64, 3, 48}, {147456, 80, 64, 3, 32},
      {0, 80, 64, 3, 16},         {0, 16, 64, 3, 16},      {0, 20, 64, 3, 16},
      {1048576, 100, 512, 1, 112}, {1048576, 16, 512, 1, 16}, {1048576, 8, 512, 1, 16}};
  for (const Row &r : rows) {
    ForcedCacheSizes forced(r.l2);
    EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_oc_block(&r.oc, &r.ic, &r.k, &r.k), r.want)
        << "L2 " << r.l2 << " oc " << r.oc;
  }
  {
    // No input channel is no divisor.
    ForcedCacheSizes forced(1048576);
    const int32_t zero = 0, oc = 64;
    EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_oc_block(&oc, &zero, &k3, &k3), 16);
  }
  const int32_t G = 1, oc = 20, ic = 3, ten = 10, s1 = 1, s2 = 2;
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_packed_filter_bytes(&G, &ic, &oc, &k3, &k3), 3520);
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_packed_filter_group_bytes(&ic, &oc, &k3, &k3), 3456);
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_input_panel_bytes(&ic, &k3, &k3, &ten, &ten, &s1, &s1, &k1, &k1), 1600);
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_input_panel_bytes(&ic, &k3, &k3, &ten, &ten, &s2, &s2, &k1, &k1), 2560);
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_workspace_bytes(&G, &oc, &ic, &k3, &k3, &ten, &ten, &s1, &s1, &k1, &k1), 1888);
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk1x6_workspace_bytes(&G, &oc, &ic, &k3, &k3, &ten, &ten, &s2, &s2, &k1, &k1), 2728);
}

/* Drivers */

struct Conv {
  int kh, kw, s, post, ow, ic, oc, pad, n;
};

std::string describe(const Conv &c) {
  return std::to_string(c.kh) + "x" + std::to_string(c.kw) + " s" + std::to_string(c.s) + " " +
         kPostName[c.post] + " OW " + std::to_string(c.ow) + " IC " + std::to_string(c.ic) +
         " OC " + std::to_string(c.oc) + " pad " + std::to_string(c.pad) + " N " +
         std::to_string(c.n);
}

struct Data {
  br::Shape shape;
  std::vector<float> x, w, bias, in, residual;
};

// An input that gives the asked output width with kh + 2 output rows.
Data makeData(const Conv &c, unsigned seed) {
  Data d;
  br::Shape &s = d.shape;
  s.N = c.n, s.IC = c.ic, s.OC = c.oc, s.KH = c.kh, s.KW = c.kw, s.SH = s.SW = c.s;
  s.PH = std::min(c.pad, c.kh - 1), s.PW = std::min(c.pad, c.kw - 1);
  s.IH = (c.kh == 1 ? 2 : 3) * c.s + c.kh - 2 * s.PH;
  s.IW = (c.ow - 1) * c.s + c.kw - 2 * s.PW;
  if (s.IW < 1) s.IW = 1;
  if (s.IH < 1) s.IH = 1;
  d.x = randomFloats(size_t(s.N * s.IC * s.IH * s.IW), seed);
  d.w = randomFloats(size_t(s.OC * s.IC * s.KH * s.KW), seed + 1);
  d.bias = randomFloats(size_t(s.OC), seed + 2);
  d.in = toN16chw(d.x.data(), s.N, s.IC, s.IH * s.IW);
  d.residual = randomFloats(size_t(s.N * s.outputImage()), seed + 3);
  return d;
}

// The family through execute with a fusion record (null for code 0 without a slice); the output
// buffer starts at fill, images dstStride floats apart when nonzero.
std::vector<float> runFamily(const Data &d, int post, int64_t dstStride, float fill,
                             bool nullFusion = false) {
  const br::Shape &s = d.shape;
  const int32_t N = int32_t(s.N), IC = int32_t(s.IC), OC = int32_t(s.OC), IH = int32_t(s.IH),
                IW = int32_t(s.IW), KH = int32_t(s.KH), KW = int32_t(s.KW), S = int32_t(s.SH),
                PH = int32_t(s.PH), PW = int32_t(s.PW), G = 1;
  const int64_t packedBytes = gen::conv_n16chw_general_direct_blk1x6_packed_filter_bytes(&G, &IC, &OC, &KH, &KW);
  std::vector<float> packed(size_t(packedBytes / 4));
  gen::conv_n16chw_general_direct_blk1x6_pack_filter(d.w.data(), &G, &OC, &IC, &KH, &KW, packed.data());
  const int64_t ws = gen::conv_n16chw_general_direct_blk1x6_workspace_bytes(&G, &OC, &IC, &KH, &KW, &IH, &IW, &S, &S, &PH, &PW);
  GuardedBuffer<uint8_t> workspace{static_cast<size_t>(ws)};
  const int64_t DS = dstStride ? dstStride : s.outputImage();
  GuardedBuffer<float> out(size_t((s.N - 1) * DS + s.outputImage()));
  std::fill(out.data(), out.data() + out.size(), fill);
  GuardedBuffer<float> bias(size_t(s.OC));
  std::copy(d.bias.begin(), d.bias.end(), bias.data());
  const float *residuals[1] = {d.residual.data()};
  gen::ConvFusionParam fusion{};
  fusion.flags = post | (dstStride ? 0x20 : 0);
  fusion.residual_count = 1;
  fusion.residuals = residuals;
  fusion.dst_image_stride = int32_t(dstStride);
  gen::conv_n16chw_general_direct_blk1x6_execute(
      d.in.data(), &N, &IC, &G, &IH, &IW, &OC, &KH, &KW, &S, &S, &PH, &PW, packed.data(),
      bias.data(), workspace.data(), out.data(), nullFusion ? nullptr : &fusion);
  EXPECT_TRUE(workspace.canariesIntact() && out.canariesIntact());
  return std::vector<float>(out.data(), out.data() + out.size());
}

// The blocked reference of the family's order: 1x6 tiles, kernel row, column, channel, the
// family's chunks; an unpadded 1x1 stride-1 plane is one row.
std::vector<float> referenceOf(const Data &d, int post, int64_t dstStride, float fill) {
  br::Shape s = d.shape;
  if (s.KH == 1 && s.KW == 1 && s.SH == 1 && s.PH == 0 && s.PW == 0) {
    s.IW *= s.IH;
    s.IH = 1;
  }
  br::Plan plan;
  plan.icChunk = s.KH == 1 && s.KW == 1 ? 512 : 64;
  plan.post = br::Post(post);
  plan.dstImageStride = dstStride;
  return br::convolve(s, plan, d.in.data(), d.w.data(), d.bias.data(), d.residual.data(), fill);
}

void expectSame(const std::vector<float> &got, const std::vector<float> &want,
                const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_TRUE(sameBits(got[i], want[i])) << what << " at " << i << ": " << got[i] << " vs " << want[i];
}

// Every (shape, stride) with every post-operation; OW, IC, OC and pad rotate so that each of
// their values meets several shapes (all of them with PELORA_TEST_FULL_GRID=1).
TEST(ConvBlk1x6Driver, BitExactAgainstTheTwoPathReference) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const bool full = std::getenv("PELORA_TEST_FULL_GRID") != nullptr;
  const int ows[] = {1, 5, 6, 7, 13}, ics[] = {3, 16, 17, 70, 600}, ocs[] = {8, 16, 20, 24, 40};
  std::vector<Conv> convs;
  int i = 0;
  for (int r = 0; r < gen::kConvBlk1x6ShapeCount; ++r) {
    const gen::ConvBlk1x6Shape &row = gen::kConvBlk1x6Shapes[r];
    const int k = std::max(row.kh, row.kw);
    const int pads[] = {0, 1, k - 1};
    for (int post = 0; post < 4; ++post) {
      if (full) {
        for (int ow : ows)
          for (int ic : ics)
            for (int oc : ocs)
              for (int pad : pads) convs.push_back({row.kh, row.kw, row.stride, post, ow, ic, oc, pad, 1});
        continue;
      }
      // 600 channels (two chunks of any shape) only on the small kernels in CI.
      const int ic = k <= 3 && i % 7 == 0 ? 600 : ics[(i + i / 5) % 4];
      convs.push_back({row.kh, row.kw, row.stride, post, ows[i % 5], ic, ocs[(i / 2) % 5],
                       pads[i % 3], 1 + i % 2});
      ++i;
    }
  }
  unsigned seed = 5000;
  for (const Conv &c : convs) {
    const Data d = makeData(c, seed += 11);
    expectSame(runFamily(d, c.post, 0, -7.0f), referenceOf(d, c.post, 0, -7.0f), describe(c));
    if (HasFatalFailure()) return;
  }
}

// The named cases: OW 7's one-pixel edge tile; 3x3 IC 70 (chunks 64 and 6, the residual added
// once); 1x1 IC 600 (512 and 88); OC 20 and 24; the flat 3 x 5 plane and its padded rows; a
// null record; a channel slice with two images leaving the gap alone.
TEST(ConvBlk1x6Driver, NamedEdgeCases) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Conv cases[] = {{3, 3, 1, 2, 7, 70, 20, 1, 2}, {1, 1, 1, 3, 7, 600, 24, 0, 1},
                        {1, 1, 2, 3, 13, 600, 40, 1, 2}, {3, 3, 2, 1, 5, 17, 8, 2, 1}};
  unsigned seed = 7100;
  for (const Conv &c : cases) {
    const Data d = makeData(c, seed += 3);
    expectSame(runFamily(d, c.post, 0, 3.0f), referenceOf(d, c.post, 0, 3.0f), describe(c));
  }
  // 1x1 stride 1 on a 3 x 5 image: flat (three tiles, the last of 3 pixels) and padded (five
  // rows of one edge tile each, the outer rows bias only).
  for (int pad : {0, 1}) {
    Data d = makeData({1, 1, 1, 0, 5, 9, 20, 0, 1}, 7200);
    d.shape.IH = 3, d.shape.IW = 5, d.shape.PH = d.shape.PW = pad;
    d.x = randomFloats(size_t(9 * 15), 7201);
    d.in = toN16chw(d.x.data(), 1, 9, 15);
    d.residual = randomFloats(size_t(d.shape.outputImage()), 7202);
    const std::vector<float> got = runFamily(d, 0, 0, 3.0f);
    expectSame(got, referenceOf(d, 0, 0, 3.0f), "1x1 on 3x5 pad " + std::to_string(pad));
    if (pad == 1) {
      for (int o = 0; o < 16; ++o) EXPECT_EQ(got[size_t(o)], d.bias[size_t(o)]) << "row 0 is bias";
    }
  }
  // A null record: bias plus the convolution, the output's own image stride.
  {
    const Data d = makeData({5, 5, 1, 0, 13, 17, 20, 2, 2}, 7300);
    expectSame(runFamily(d, 0, 0, 3.0f, true), referenceOf(d, 0, 0, 3.0f), "null record");
  }
  // Bit 5 with two images: image 1 starts dst_image_stride floats on; the gap keeps its fill.
  {
    const Data d = makeData({3, 3, 1, 3, 7, 20, 32, 1, 2}, 7400);
    const int64_t stride = d.shape.outputImage() + 3 * 16 * 5;
    expectSame(runFamily(d, 1, stride, 3.0f), referenceOf(d, 1, stride, 3.0f), "slice");
  }
}

// A stride the dispatcher does not list (1 by 2, 3) or a shape it lacks (5x3) writes nothing;
// nor does a listed one with no image, input or output channel.
TEST(ConvBlk1x6Driver, UnlistedStridesAndShapesWriteNothing) {
  const int32_t N = 1, IC = 16, G = 1, IH = 12, IW = 12, OC = 16, pad = 1;
  std::vector<float> in(size_t(16 * 144), 1.0f), filter(16 * 16 * 25 + 16, 1.0f), bias(16, 1.0f);
  std::vector<uint8_t> workspace(1 << 16);
  const int32_t rows[][4] = {{3, 3, 1, 2}, {3, 3, 3, 3}, {5, 3, 1, 1}, {0, 0, 1, 1}};
  for (const auto &r : rows) {
    std::vector<float> out(size_t(16 * 144), -2.0f);
    gen::conv_n16chw_general_direct_blk1x6_execute(in.data(), &N, &IC, &G, &IH, &IW, &OC, &r[0], &r[1],
                                                   &r[2], &r[3], &pad, &pad, filter.data(), bias.data(),
                                                   workspace.data(), out.data(), nullptr);
    for (float v : out) ASSERT_EQ(v, -2.0f) << r[0] << "x" << r[1] << " s" << r[2] << "," << r[3];
  }
  const int32_t three = 3, one = 1;
  const int32_t counts[][3] = {{0, 16, 16}, {1, 0, 16}, {1, 16, 0}};  // N, IC, OC
  for (const auto &c : counts) {
    std::vector<float> out(size_t(16 * 144), -2.0f);
    gen::conv_n16chw_general_direct_blk1x6_execute(in.data(), &c[0], &c[1], &G, &IH, &IW, &c[2], &three,
                                                   &three, &one, &one, &pad, &pad, filter.data(),
                                                   bias.data(), workspace.data(), out.data(), nullptr);
    for (float v : out) ASSERT_EQ(v, -2.0f) << "N " << c[0] << " IC " << c[1] << " OC " << c[2];
  }
}

// Six shapes within 1e-5 of the terms' size of torch's conv2d in float64.
TEST(ConvBlk1x6Driver, AgreesWithTorch) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Conv all[] = {{3, 3, 1, 0, 13, 70, 40, 1, 2}, {1, 1, 2, 0, 7, 600, 20, 0, 1},
                      {5, 5, 2, 0, 6, 17, 24, 2, 1},   {7, 1, 1, 0, 5, 16, 16, 3, 1},
                      {1, 7, 2, 0, 13, 3, 8, 3, 1},    {11, 11, 1, 0, 7, 5, 20, 5, 1}};
  std::vector<Data> data;
  std::vector<std::vector<float>> outs;
  std::vector<TorchConv> convs;
  unsigned seed = 8000;
  for (const Conv &c : all) data.push_back(makeData(c, seed += 5));
  for (size_t i = 0; i < std::size(all); ++i) {
    const br::Shape &s = data[i].shape;
    const std::vector<float> got = runFamily(data[i], 0, 0, 0.0f);
    outs.push_back(fromN16chw(got.data(), s.N, s.OC, s.OH() * s.OW()));
    convs.push_back({int(s.N), 1, int(s.IC), int(s.OC), int(s.IH), int(s.IW), int(s.KH), int(s.KW),
                     int(s.SH), int(s.SW), int(s.PH), int(s.PW), &data[i].x, &data[i].w, &data[i].bias});
  }
  std::vector<std::string> labels;
  for (const Conv &c : all) labels.push_back(describe(c));
  expectNearTorch(convs, outs, labels);
}

}  // namespace
}  // namespace conv_blk1x6_test
