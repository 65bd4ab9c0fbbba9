// The generated 1x7 blocked convolution: every slot of the twelve tables against the ordered
// tile reference (tap, then channel; across calls: call, tap, channel), the tap order and window
// addressing by a single filter row, selection and the epilogue helpers, the worked sizes and
// blocks of both levels, and the drivers bit for bit against an ordered reference of the
// whole convolution (interior tiles continue one chain across input-channel blocks, edge tiles
// sum each block from zero and merge it through the epilogue), with canaries, and against torch.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk1x7/conv_n16chw_general_direct_blk1x7_table.h"
#include "reference/blocked_reference.h"
#include "reference/conv_kit.h"

namespace blk1x7_test {
namespace {

using namespace yew_gen_test;
using pelora_testing::fmaOrder;
using yew::common::ForcedCacheSizes;
using yew_conv_kit::roundTo16;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const char *const kSlotName[] = {"relu", "add", "addrelu", "none"};

float relu(float v) { return v > 0.0f ? v : 0.0f; }
// Slot 0 relu, 1 add, 2 addrelu, 3 none: the addition first, then ReLU.
float afterSlot(int slot, float v, float second) {
  if (slot == 1 || slot == 2) v = v + second;
  return slot == 0 || slot == 2 ? relu(v) : v;
}
int slotOfCode(int code) { return code == 0 ? 3 : code - 1; }

::testing::AssertionResult sameBits(const float *got, const float *want, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!sameValue(got[i], want[i]))
      return ::testing::AssertionFailure() << "at " << i << ": " << got[i] << " want " << want[i];
  return ::testing::AssertionSuccess();
}

bool fullGrid() {
  const char *v = std::getenv("PELORA_TEST_FULL_GRID");
  return v && std::string(v) == "1";
}

/* Micro-kernels */

// One tile call's data, addressed as the kernels address it: row r starts at (r R rounded down
// to 4 bytes), block b at b (B rounded down), pixel q of a row 16 floats on.
struct Tile {
  int K, S, ic;
  uint64_t R, B;  // byte strides as passed, low bits set
  std::vector<float> panel, filter, bias, start, second;
  size_t at(int r, int q, int i) const {
    return (((uint64_t(r) * R) & ~uint64_t{3}) + (uint64_t(i / 16) * (B & ~uint64_t{3}))) / 4 +
           size_t(q) * 16 + i % 16;
  }
  size_t panelSize() const {
    size_t m = 0;
    for (int r = 0; r < K; ++r)
      for (int i = 0; i < ic; ++i) m = std::max(m, at(r, K - 1 + 6 * S, i) + 1);
    return std::max<size_t>(m, 1);
  }
};

Tile makeTile(int K, int S, int ic, unsigned seed) {
  Tile t{K, S, ic, 0, 0, {}, {}, {}, {}, {}};
  const uint64_t rowF = uint64_t(6 * S + K) * 16 + 4;
  t.R = rowF * 4 + 3;
  t.B = (uint64_t(K) * rowF + 8) * 4 + 2;
  t.panel = randomFloats(t.panelSize(), seed);
  t.filter = randomFloats(std::max<size_t>(size_t(K) * K * std::max(ic, 0) * 16, 1), seed + 1);
  t.bias = randomFloats(16, seed + 2);
  t.start = randomFloats(112, seed + 3);
  t.second = randomFloats(112, seed + 4);
  return t;
}

// The sums before the post-op: start (the tile or the bias), then per tap and channel one fused
// multiply-add, filter rows in the order read.
std::vector<float> tileSums(const Tile &t, bool accumulate) {
  std::vector<float> out(112);
  for (int p = 0; p < 7; ++p)
    for (int j = 0; j < 16; ++j) {
      float s = accumulate ? t.start[16 * p + j] : t.bias[j];
      for (int r = 0; r < t.K; ++r)
        for (int c = 0; c < t.K; ++c)
          for (int i = 0; i < t.ic; ++i)
            s = fmaOrder(t.panel[t.at(r, c + t.S * p, i)],
                         t.filter[((size_t(r) * t.K + c) * t.ic + i) * 16 + j], s);
      out[16 * p + j] = s;
    }
  return out;
}

// Guarded copies of one tile's data, so that an over-read of the panel or the filter meets a
// guard page; call() passes null for a pointer the kernel must not read (the row stride of 1x1
// kernels, the block stride below 16 channels, the bias when accumulating, the second tile of
// relu and none).
struct GuardedTile {
  explicit GuardedTile(const Tile &tile)
      : t(tile), panel(t.panel.size()), filter(t.filter.size()), out(112), bias(16), second(112) {
    std::copy(t.panel.begin(), t.panel.end(), panel.data());
    std::copy(t.filter.begin(), t.filter.end(), filter.data());
    std::copy(t.bias.begin(), t.bias.end(), bias.data());
    std::copy(t.second.begin(), t.second.end(), second.data());
  }
  std::vector<float> call(gen::conv_n16chw_general_direct_blk1x7_micro_kernel_fn fn,
                          bool accumulate, bool readsSecond) {
    for (int i = 0; i < 112; ++i) out[i] = accumulate ? t.start[i] : kNaN;
    fn(out.data(), panel.data(), filter.data(), accumulate ? nullptr : bias.data(), t.ic,
       t.K > 1 ? &t.R : nullptr, t.ic >= 16 ? &t.B : nullptr, accumulate,
       readsSecond ? second.data() : nullptr);
    return std::vector<float>(out.data(), out.data() + 112);
  }
  const Tile &t;
  GuardedBuffer<float> panel, filter, out, bias, second;
};

TEST(Blk1x7Table, NamesAreFormedByTheRulesAndEveryTableHoldsItsSlots) {
  std::vector<std::string> names, formed;
  for (int i = 0; i < gen::kBlk1x7EntryCount; ++i) {
    const gen::Blk1x7Entry &e = gen::kBlk1x7Entries[i];
    names.push_back(e.name);
    EXPECT_EQ(e.index, e.slot + (e.icr ? 4 : 0) + (e.oc8 ? 8 : 0)) << e.name;
    const gen::Blk1x7Driver *d = nullptr;
    for (int k = 0; k < gen::kBlk1x7DriverCount; ++k)
      if (gen::kBlk1x7Drivers[k].K == e.K && gen::kBlk1x7Drivers[k].S == e.S) d = &gen::kBlk1x7Drivers[k];
    ASSERT_NE(d, nullptr) << e.name;
    EXPECT_EQ(d->table[e.index], e.fn) << e.name;
  }
  for (int i = 0; i < gen::kBlk1x7DriverCount; ++i) {
    const gen::Blk1x7Driver &d = gen::kBlk1x7Drivers[i];
    const std::string prefix = "conv_n16chw_general_direct_blk1x7_f" + std::to_string(d.K) + "x" +
                               std::to_string(d.K) + "s" + std::to_string(d.S);
    EXPECT_EQ(prefix, d.name);
    EXPECT_EQ(prefix + "_select", d.select_name);
    EXPECT_EQ(d.P, 6 * d.S + d.K);
    for (const char *oc : {"oc16", "oc8"})
      for (const char *ic : {"ic16", "icr"})
        for (const char *post : kSlotName) formed.push_back(prefix + "_" + post + "_" + oc + "_" + ic);
  }
  EXPECT_TRUE(yew_conv_kit::sameNames(names, formed));
}

// All 192 slots over the channel counts that hit the full-block loop, the remainder loop, both
// and neither, from the bias and from the tile, with strides whose low bits are set.
TEST(Blk1x7Kernels, EverySlotIsTheOrderedTileSum) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  unsigned seed = 100;
  for (int d = 0; d < gen::kBlk1x7DriverCount; ++d) {
    const gen::Blk1x7Driver &drv = gen::kBlk1x7Drivers[d];
    for (int ic : {0, 1, 15, 16, 17, 40, 64, 65})
      for (bool accumulate : {false, true}) {
        const Tile t = makeTile(drv.K, drv.S, ic, seed += 11);
        const std::vector<float> sums = tileSums(t, accumulate);
        GuardedTile guarded(t);
        for (int e = 0; e < 16; ++e) {
          const int slot = e % 4;
          const std::vector<float> got = guarded.call(drv.table[e], accumulate, slot == 1 || slot == 2);
          std::vector<float> want(112);
          for (int v = 0; v < 112; ++v) want[v] = afterSlot(slot, sums[v], t.second[v]);
          ASSERT_TRUE(sameBits(got.data(), want.data(), 112))
              << drv.name << " entry " << e << " ic " << ic << " accumulate " << accumulate;
        }
      }
  }
}

// A filter run that is zero but for one row puts exactly that tap's input, at window row r and
// pixel c + S p, on the start value: the order of the rows and the window addressing.
TEST(Blk1x7Kernels, SingleNonzeroRowPinsTapOrderAndWindow) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (int d = 0; d < gen::kBlk1x7DriverCount; ++d) {
    const gen::Blk1x7Driver &drv = gen::kBlk1x7Drivers[d];
    const int K = drv.K, ic = 17;
    const int picks[][3] = {{0, 0, 0}, {K - 1, K - 1, 16}, {K / 2, K - 1, 5}, {K - 1, 0, 15}};
    for (const auto &pick : picks) {
      Tile t = makeTile(K, drv.S, ic, 900 + d);
      std::fill(t.filter.begin(), t.filter.end(), 0.0f);
      const size_t row = (size_t(pick[0]) * K + pick[1]) * ic + pick[2];
      for (int j = 0; j < 16; ++j) t.filter[row * 16 + j] = 0.25f * (j + 1) - 2.0f;
      const std::vector<float> got = GuardedTile(t).call(drv.table[3], false, false);
      for (int p = 0; p < 7; ++p)
        for (int j = 0; j < 16; ++j) {
          const float x = t.panel[t.at(pick[0], pick[1] + drv.S * p, pick[2])];
          ASSERT_TRUE(sameValue(got[16 * p + j], fmaOrder(x, t.filter[row * 16 + j], t.bias[j])))
              << drv.name << " row " << row << " pixel " << p << " lane " << j;
        }
    }
  }
}

// The input channels of one tile over calls of 16, 16 and 8 (accumulating, the post-op on the
// last): for 1x1 the same bits as one call; for larger kernels the order call, tap, channel.
TEST(Blk1x7Kernels, SplitCallsAddInCallTapChannelOrder) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const int chunks[][2] = {{0, 16}, {16, 16}, {32, 8}};
  for (int d = 0; d < gen::kBlk1x7DriverCount; ++d) {
    const gen::Blk1x7Driver &drv = gen::kBlk1x7Drivers[d];
    if (drv.K > 3) continue;
    const int K = drv.K, T = K * K;
    const Tile whole = makeTile(K, drv.S, 40, 300 + d);
    for (int slot = 0; slot < 4; ++slot) {
      std::vector<float> tile(112, kNaN);
      // Each call reads its own channels: its block of the panel, its run of the filter.
      for (int q = 0; q < 3; ++q) {
        const int c0 = chunks[q][0], len = chunks[q][1];
        std::vector<float> run(size_t(T) * len * 16);
        for (int tap = 0; tap < T; ++tap)
          for (int i = 0; i < len; ++i)
            for (int j = 0; j < 16; ++j)
              run[(size_t(tap) * len + i) * 16 + j] = whole.filter[(size_t(tap) * 40 + c0 + i) * 16 + j];
        const int e = q == 2 ? (len % 16 ? 4 : 0) + slot : 3;
        drv.table[e](tile.data(), whole.panel.data() + (c0 / 16) * ((whole.B & ~uint64_t{3}) / 4),
                     run.data(), whole.bias.data(), len, &whole.R, &whole.B, q > 0,
                     whole.second.data());
      }
      std::vector<float> split(112), one = tileSums(whole, false);
      for (int p = 0; p < 7; ++p)
        for (int j = 0; j < 16; ++j) {
          float s = whole.bias[j];
          for (const auto &ch : chunks)
            for (int tap = 0; tap < T; ++tap)
              for (int i = ch[0]; i < ch[0] + ch[1]; ++i)
                s = fmaOrder(whole.panel[whole.at(tap / K, tap % K + drv.S * p, i)],
                             whole.filter[(size_t(tap) * 40 + i) * 16 + j], s);
          split[16 * p + j] = afterSlot(slot, s, whole.second[16 * p + j]);
          one[16 * p + j] = afterSlot(slot, one[16 * p + j], whole.second[16 * p + j]);
        }
      EXPECT_TRUE(sameBits(tile.data(), split.data(), 112)) << drv.name << " " << kSlotName[slot];
      if (K == 1) {
        EXPECT_TRUE(sameBits(tile.data(), one.data(), 112)) << drv.name;
      }
      if (K == 3 && slot == 3) {
        EXPECT_FALSE(sameBits(split.data(), one.data(), 112)) << "the two orders never differ here";
      }
    }
  }
}

/* Selection and epilogues */

TEST(Blk1x7Selection, EntryIndexAndOutOfRangeCodes) {
  struct Row {
    int32_t post;
    uint8_t more;
    int32_t ic;
    int want;
  } rows[] = {
      {0, 0, 20, 15}, {1, 1, 64, 0},  {3, 1, 7, 6},   {2, 1, 16, 1},  {2, 0, 16, 9},
      {0, 1, 63, 7},  {1, 0, 0, 8},   {3, 0, -16, 10}, {2, 1, -5, 5}, {4, 1, 16, -1},
      {-1, 1, 16, -1},
  };
  for (const Row &r : rows)
    EXPECT_EQ(r.want, gen::conv_n16chw_general_direct_blk1x7_entry_index(r.post, r.more, r.ic))
        << r.post << " " << int(r.more) << " " << r.ic;
}

// Every selector applies the post-op its code names (0 none ... 3 addrelu) and runs nothing
// for another code.
TEST(Blk1x7Selection, SelectorsFollowTheCodeAndIgnoreOthers) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (int d = 0; d < gen::kBlk1x7DriverCount; ++d) {
    const gen::Blk1x7Driver &drv = gen::kBlk1x7Drivers[d];
    const Tile t = makeTile(drv.K, drv.S, 20, 500 + d);
    const std::vector<float> sums = tileSums(t, false);
    for (int code = -1; code <= 4; ++code)
      for (uint8_t more : {0, 1}) {
        std::vector<float> tile(112, 7.0f);
        drv.select(tile.data(), t.panel.data(), t.filter.data(), t.bias.data(), t.ic, &t.R, &t.B,
                   0, more, code, t.second.data());
        for (int v = 0; v < 112; ++v) {
          const float want = code < 0 || code > 3 ? 7.0f : afterSlot(slotOfCode(code), sums[v], t.second[v]);
          ASSERT_TRUE(sameValue(tile[v], want)) << drv.select_name << " code " << code << " at " << v;
        }
      }
  }
}

TEST(Blk1x7Epilogues, ValuesAdditionOrderAndCounts) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  using Fn = gen::conv_n16chw_general_direct_blk1x7_epilogue_fn;
  const struct {
    Fn fn;
    bool accumulate;
    int slot;
  } helpers[] = {
      {gen::conv_n16chw_general_direct_blk1x7_store_relu, false, 0},
      {gen::conv_n16chw_general_direct_blk1x7_store_add, false, 1},
      {gen::conv_n16chw_general_direct_blk1x7_store_addrelu, false, 2},
      {gen::conv_n16chw_general_direct_blk1x7_store_none, false, 3},
      {gen::conv_n16chw_general_direct_blk1x7_accumulate_relu, true, 0},
      {gen::conv_n16chw_general_direct_blk1x7_accumulate_add, true, 1},
      {gen::conv_n16chw_general_direct_blk1x7_accumulate_addrelu, true, 2},
      {gen::conv_n16chw_general_direct_blk1x7_accumulate_none, true, 3},
  };
  std::vector<float> tile = randomFloats(64, 41), second = randomFloats(64, 42),
                     old = randomFloats(64, 43);
  // NaN and -0 sums, the addition order of 1e8 - 1e8 + 1.
  tile[0] = kNaN;
  tile[1] = -0.0f;
  second[1] = -0.0f;
  old[1] = -0.0f;
  tile[2] = 1e8f;
  second[2] = -1e8f;
  old[2] = 1.0f;
  for (const auto &h : helpers)
    for (int64_t count : {48, 0, -16}) {
      GuardedBuffer<float> dst(64);
      std::copy(old.begin(), old.end(), dst.data());
      h.fn(dst.data(), tile.data(), second.data(), count);
      for (int i = 0; i < 64; ++i) {
        float want = old[i];
        if (i < count) {
          want = tile[i];
          if (h.slot == 1 || h.slot == 2) want = want + second[i];
          if (h.accumulate) want = want + old[i];
          if (h.slot == 0 || h.slot == 2) want = relu(want);
        }
        ASSERT_TRUE(sameValue(dst[i], want)) << "slot " << h.slot << " acc " << h.accumulate
                                             << " count " << count << " at " << i;
      }
      if (count == 48 && h.slot == 1 && h.accumulate) {
        EXPECT_EQ(dst[2], 1.0f);
      }
      if (count == 48 && (h.slot == 0 || h.slot == 2)) {
        EXPECT_FALSE(std::signbit(dst[0]) || std::signbit(dst[1]) || std::isnan(dst[0]));
      }
    }
}

// The helper of each input-channel block: the rule, and the sequences of one and three blocks.
TEST(Blk1x7Epilogues, HelperOfEachInputChannelBlock) {
  using Fn = gen::conv_n16chw_general_direct_blk1x7_epilogue_fn;
  const Fn store[] = {gen::conv_n16chw_general_direct_blk1x7_store_none,
                      gen::conv_n16chw_general_direct_blk1x7_store_relu,
                      gen::conv_n16chw_general_direct_blk1x7_store_add,
                      gen::conv_n16chw_general_direct_blk1x7_store_addrelu};
  const Fn accumulate[] = {gen::conv_n16chw_general_direct_blk1x7_accumulate_none,
                           gen::conv_n16chw_general_direct_blk1x7_accumulate_relu,
                           gen::conv_n16chw_general_direct_blk1x7_accumulate_add,
                           gen::conv_n16chw_general_direct_blk1x7_accumulate_addrelu};
  for (int code = 0; code < 4; ++code) {
    EXPECT_EQ(store[0], gen::conv_n16chw_general_direct_blk1x7_select_epilogue(0, 0, code));
    EXPECT_EQ(accumulate[0], gen::conv_n16chw_general_direct_blk1x7_select_epilogue(0, 1, code));
    EXPECT_EQ(store[code], gen::conv_n16chw_general_direct_blk1x7_select_epilogue(1, 0, code));
    EXPECT_EQ(accumulate[code], gen::conv_n16chw_general_direct_blk1x7_select_epilogue(1, 1, code));
  }
  EXPECT_EQ(store[0], gen::conv_n16chw_general_direct_blk1x7_select_epilogue(1, 0, 5));
  // One block of a code-2 layer; then three (first, middle, last).
  EXPECT_EQ(store[2], gen::conv_n16chw_general_direct_blk1x7_select_epilogue(1, 0, 2));
  const Fn three[] = {gen::conv_n16chw_general_direct_blk1x7_select_epilogue(0, 0, 2),
                      gen::conv_n16chw_general_direct_blk1x7_select_epilogue(0, 1, 2),
                      gen::conv_n16chw_general_direct_blk1x7_select_epilogue(1, 1, 2)};
  EXPECT_EQ(store[0], three[0]);
  EXPECT_EQ(accumulate[0], three[1]);
  EXPECT_EQ(accumulate[2], three[2]);
}

/* Sizes and blocks */

TEST(Blk1x7Sizes, WorkedSizesOfTheFmaLevel) {
  struct Packed {
    int32_t group, IC, OC, k;
    int64_t bytes;
  } packed[] = {{1, 3, 16, 3, 1792}, {1, 67, 17, 3, 147520}, {2, 67, 17, 3, 294976},
                {1, 259, 16, 1, 32832}, {1, 256, 16, 1, 4 * 256 * 16 + 64}};
  for (const Packed &p : packed)
    EXPECT_EQ(p.bytes, gen::conv_n16chw_general_direct_blk1x7_packed_filter_bytes(&p.group, &p.IC, &p.OC, &p.k, &p.k))
        << p.IC << " " << p.OC << " " << p.group;
  const int32_t ic67 = 67, oc17 = 17, k3 = 3, k1 = 1;
  EXPECT_EQ(147456, gen::conv_n16chw_general_direct_blk1x7_packed_filter_group_bytes(&ic67, &oc17, &k3, &k3));
  struct Block {
    int32_t IC, kh, kw;
    int64_t want;
  } blocks[] = {{300, 1, 1, 256}, {300, 3, 3, 64}, {10, 3, 3, 10}, {100, 1, 3, 64}, {100, 3, 1, 64},
                {256, 1, 1, 256}, {257, 1, 1, 256}};
  for (const Block &b : blocks)
    EXPECT_EQ(b.want, gen::conv_n16chw_general_direct_blk1x7_ic_block(&b.IC, &b.kh, &b.kw));
  struct Ws {
    int32_t OC, IC, k, H, W, s, p;
    int64_t want;
  } ws[] = {{20, 100, 3, 56, 56, 1, 1, 15872}, {64, 3, 1, 8, 8, 2, 0, 1184}};
  for (const Ws &w : ws)
    EXPECT_EQ(w.want, gen::conv_n16chw_general_direct_blk1x7_workspace_bytes(&k1, &w.OC, &w.IC, &w.k, &w.k, &w.H, &w.W, &w.s, &w.s, &w.p, &w.p));
  const int32_t ic100 = 100, s1 = 1, p1 = 1, h56 = 56;
  EXPECT_EQ(12160, gen::conv_n16chw_general_direct_blk1x7_input_panel_bytes(&ic100, &k3, &k3, &h56, &h56, &s1, &s1, &p1, &p1));
}

TEST(Blk1x7Sizes, OutputChannelBlockFromTheL2Size) {
  struct Row {
    int64_t l2;
    int32_t OC, IC, k, want;
  } rows[] = {
      {0, 256, 64, 3, 16},          {1 << 20, 16, 64, 3, 16},     {1 << 20, 5, 64, 3, 16},
      {128 << 10, 79, 64, 3, 32},   {128 << 10, 80, 64, 3, 48},   {128 << 10, 81, 64, 3, 48},
      {128 << 10, 256, 64, 3, 48},  {256 << 10, 128, 64, 3, 64},  {256 << 10, 256, 64, 3, 112},
      {1 << 20, 100, 64, 3, 112},   {1 << 20, 128, 64, 3, 128},   {1 << 20, 300, 1000, 1, 304},
      {1 << 20, 64, 1000, 1, 64},   {256 << 10, 128, 100, 3, 64},
  };
  for (const Row &r : rows) {
    ForcedCacheSizes forced(r.l2);
    EXPECT_EQ(r.want, gen::conv_n16chw_general_direct_blk1x7_oc_block(&r.OC, &r.IC, &r.k, &r.k))
        << "L2 " << r.l2 << " OC " << r.OC << " IC " << r.IC << " k " << r.k;
  }
}

// FMA-level packing: IC 67, OC 17, 3x3 in blocks of 64 and 3 channels, two groups.
TEST(Blk1x7Sizes, PackedLayoutOfTheFmaLevel) {
  const int32_t g = 2, IC = 67, OC = 17, k = 3;
  const std::vector<float> src = randomFloats(size_t(g) * OC * IC * 9, 77);
  std::vector<float> dst(gen::conv_n16chw_general_direct_blk1x7_packed_filter_bytes(&g, &IC, &OC, &k, &k) / 4, kNaN);
  gen::conv_n16chw_general_direct_blk1x7_pack_filter(src.data(), &g, &OC, &IC, &k, &k, dst.data());
  auto weight = [&](int gg, int o, int c, int t) { return src[((size_t(gg) * OC + o) * IC + c) * 9 + t]; };
  for (int gg = 0; gg < 2; ++gg)
    for (int c = 0; c < IC; ++c)
      for (int o = 0; o < 32; ++o)
        for (int t = 0; t < 9; ++t) {
          const int b = c / 64, n = c < 64 ? 64 : 3, i = c % 64;
          const size_t at = size_t(gg) * 36864 + size_t(b) * 64 * 32 * 9 + size_t(o / 16) * n * 9 * 16 +
                            (size_t(t) * n + i) * 16 + o % 16;
          ASSERT_TRUE(sameValue(dst[at], o < OC ? weight(gg, o, c, t) : 0.0f)) << gg << " " << c << " " << o;
        }
  // The 3-channel block at 18432, its second output block 432 floats on; zeros to the end.
  EXPECT_EQ(dst[18432], weight(0, 0, 64, 0));
  EXPECT_EQ(dst[18432 + 432], weight(0, 16, 64, 0));
  for (size_t i = 18432 + 864; i < 36864; ++i) ASSERT_EQ(dst[i], 0.0f) << i;
  for (size_t i = 2 * 36864; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0.0f) << i;
  EXPECT_EQ(dst.size(), size_t(2 * 36864 + 16));
}

TEST(Blk1x7Sizes, LevelAboveFmaPackingBlocksAndWorkspaces) {
  {
    const int32_t OC = 50, IC = 20, k = 1;
    EXPECT_EQ(12288, gen::conv_n16chw_general_direct_blk1x7_packed_filter_bytes_isa4096(&OC, &IC, &k, &k));
    const std::vector<float> src = randomFloats(size_t(OC) * IC, 5);
    std::vector<float> dst(12288 / 4, kNaN);
    gen::conv_n16chw_general_direct_blk1x7_pack_filter_isa4096(src.data(), &OC, &IC, &k, &k, dst.data());
    for (int gb = 0; gb < 2; ++gb)
      for (int b = 0; b < 2; ++b)
        for (int j = 0; j < 16; ++j)
          for (int o = 0; o < 48; ++o) {
            const int oc = 48 * gb + o, ic = 16 * b + j;
            const float want = oc < OC && ic < IC ? src[size_t(oc) * IC + ic] : 0.0f;
            ASSERT_TRUE(sameValue(dst[((size_t(gb) * 2 + b) * 16 + j) * 48 + o], want)) << oc << " " << ic;
          }
    const int32_t oc64 = 64, ic3 = 3, k7 = 7;
    EXPECT_EQ(301056, gen::conv_n16chw_general_direct_blk1x7_packed_filter_bytes_isa4096(&oc64, &ic3, &k7, &k7));
  }
  struct Row {
    int64_t l2;
    int32_t N, k, s, p, H, W, OC, IC;
    int64_t block, bytes;
  } rows[] = {
      {1 << 20, 1, 3, 1, 1, 14, 14, 512, 512, 176, 182272},
      {1 << 20, 1, 3, 1, 1, 14, 14, 512, 511, 352, 362496},
      {1 << 20, 1, 3, 1, 1, 14, 15, 512, 512, 352, 385024},
      {1 << 20, 1, 3, 1, 1, 56, 56, 512, 512, 272, 31424},
      {2 << 20, 1, 3, 1, 1, 56, 56, 512, 512, 512, 57344},
      {1 << 20, 1, 1, 1, 0, 7, 7, 64, 64, 64, 2048},
      {0, 1, 7, 2, 3, 224, 224, 64, 3, 16, 8768},
      {1 << 20, 2, 3, 2, 1, 7, 7, 256, 256, 256, 166912},
  };
  for (const Row &r : rows) {
    ForcedCacheSizes forced(r.l2);
    const int32_t g = 1;
    EXPECT_EQ(r.block, gen::conv_n16chw_general_direct_blk1x7_ic_block_isa4096(&r.k, &r.k, &r.s, &r.s, &r.p, &r.p, &r.H, &r.W, &r.OC, &r.IC))
        << r.l2 << " " << r.H << "x" << r.W << " IC " << r.IC;
    EXPECT_EQ(r.bytes, gen::conv_n16chw_general_direct_blk1x7_workspace_bytes_isa4096(&r.N, &g, &r.k, &r.k, &r.s, &r.s, &r.p, &r.p, &r.H, &r.W, &r.OC, &r.IC))
        << r.l2 << " " << r.H << "x" << r.W << " IC " << r.IC;
  }
  const int32_t a = 14, b = 15, big = 512, small = 511;
  EXPECT_EQ(0.35f, gen::conv_n16chw_general_direct_blk1x7_cache_share_isa4096(&a, &a, &big));
  EXPECT_EQ(0.65f, gen::conv_n16chw_general_direct_blk1x7_cache_share_isa4096(&a, &b, &big));
  EXPECT_EQ(0.65f, gen::conv_n16chw_general_direct_blk1x7_cache_share_isa4096(&a, &a, &small));
  EXPECT_FALSE(gen::conv_n16chw_general_direct_blk1x7_supported_isa4096());
  // Its execute leaves every buffer as it was.
  std::vector<float> out(64, 3.0f), ws(64, 4.0f), in(64, 1.0f);
  const int32_t one = 1, four = 4, sixteen = 16;
  gen::conv_n16chw_general_direct_blk1x7_execute_isa4096(in.data(), out.data(), in.data(), in.data(), &one, &one, &sixteen, &four, &four, &sixteen, &one, &one, &one, &one, &one, &one, ws.data(), nullptr);
  EXPECT_EQ(std::vector<float>(64, 3.0f), out);
  EXPECT_EQ(std::vector<float>(64, 4.0f), ws);
}

/* The whole convolution */

struct Shape {
  int K, S, N, IC, H, W, OC, ph, pw, code;
  int sliceBlocksBefore = 0, sliceBlocksAfter = 0;  // channel-offset mode when either is set
};
std::string describe(const Shape &s) {
  return "k" + std::to_string(s.K) + "s" + std::to_string(s.S) + " N" + std::to_string(s.N) +
         " IC" + std::to_string(s.IC) + " " + std::to_string(s.H) + "x" + std::to_string(s.W) +
         " OC" + std::to_string(s.OC) + " pad " + std::to_string(s.ph) + "," + std::to_string(s.pw) +
         " code " + std::to_string(s.code) + " slice " + std::to_string(s.sliceBlocksBefore) + "+" +
         std::to_string(s.sliceBlocksAfter);
}

struct Data {
  std::vector<float> in, w, bias, second;  // in n16chw (NaN padding lanes), w OC x IC x K x K
};

int outH(const Shape &s, int64_t h) { return int((h + 2 * s.ph - s.K) / s.S + 1); }

// The blocked reference with this family's plan: 1x7 tiles, taps row-major then channels,
// input-channel blocks of 256 (1x1) or 64, the unpadded 1x1 stride-1 plane as one row; the
// floats outside this convolution's blocks keep fill.
std::vector<float> reference(const Shape &s, const Data &d, int64_t outImage, int64_t offset,
                             size_t total, float fill) {
  namespace br = yew_blocked_reference;
  const bool fold = s.K == 1 && s.S == 1 && s.ph == 0 && s.pw == 0;
  br::Shape b;
  b.N = s.N, b.IC = s.IC, b.OC = s.OC, b.KH = b.KW = s.K, b.SH = b.SW = s.S, b.PH = s.ph, b.PW = s.pw;
  b.IH = fold ? 1 : s.H;
  b.IW = fold ? int64_t{s.H} * s.W : s.W;
  br::Plan plan;
  plan.tileRows = 1;
  plan.tileCols = 7;
  plan.order = "yxc";
  plan.icChunk = std::min(s.IC, s.K == 1 ? 256 : 64);
  plan.post = static_cast<br::Post>(s.code);
  plan.dstImageStride = outImage;
  std::vector<float> out(total, fill);
  br::convolve(b, plan, d.in.data(), d.w.data(), d.bias.data(), d.second.data(), out.data() + offset);
  return out;
}

void runShape(const Shape &s, unsigned seed) {
  SCOPED_TRACE(describe(s));
  const bool fold = s.K == 1 && s.S == 1 && s.ph == 0 && s.pw == 0;
  const int64_t OH = outH(s, s.H), OW = (int64_t{s.W} + 2 * s.pw - s.K) / s.S + 1;
  const int64_t OCB = (s.OC + 15) / 16, ICB = (s.IC + 15) / 16, plane = OH * OW;
  const bool slice = s.sliceBlocksBefore || s.sliceBlocksAfter;
  const int64_t outImage = (OCB + s.sliceBlocksBefore + s.sliceBlocksAfter) * plane * 16;
  const int64_t offset = int64_t{s.sliceBlocksBefore} * plane * 16;
  Data d;
  d.in = randomFloats(size_t(s.N * ICB * s.H * s.W * 16), seed);
  for (int64_t n = 0; n < s.N; ++n)
    for (int64_t p = 0; p < int64_t{s.H} * s.W; ++p)
      for (int c = s.IC; c < ICB * 16; ++c) d.in[((n * ICB + c / 16) * s.H * s.W + p) * 16 + c % 16] = kNaN;
  d.w = randomFloats(size_t(s.OC) * s.IC * s.K * s.K, seed + 1);
  d.bias = randomFloats(size_t(s.OC), seed + 2);
  d.second = randomFloats(size_t((s.N - 1) * outImage + OCB * plane * 16), seed + 3);
  const int32_t g = 1, IC = s.IC, OC = s.OC, K = s.K, S = s.S, ph = s.ph, pw = s.pw, N = s.N,
                H = s.H, W = s.W;
  GuardedBuffer<float> packed(gen::conv_n16chw_general_direct_blk1x7_packed_filter_bytes(&g, &IC, &OC, &K, &K) / 4);
  gen::conv_n16chw_general_direct_blk1x7_pack_filter(d.w.data(), &g, &OC, &IC, &K, &K, packed.data());
  GuardedBuffer<float> ws(gen::conv_n16chw_general_direct_blk1x7_workspace_bytes(&g, &OC, &IC, &K, &K, &H, &W, &S, &S, &ph, &pw) / 4);
  GuardedBuffer<float> in(d.in.size()), second(d.second.size()), bias(d.bias.size());
  std::copy(d.in.begin(), d.in.end(), in.data());
  std::copy(d.second.begin(), d.second.end(), second.data());
  std::copy(d.bias.begin(), d.bias.end(), bias.data());
  const size_t total = size_t((s.N - 1) * outImage + offset + OCB * plane * 16 + int64_t{s.sliceBlocksAfter} * plane * 16);
  const float canary = -12345.5f;
  GuardedBuffer<float> out(std::max<size_t>(total, 1));
  std::fill(out.data(), out.data() + total, canary);
  const float *addend = second.data();
  const gen::Blk1x7FusionRecord rec{(s.code & 1) | (s.code >= 2 ? 2 : 0) | (slice ? 0x20 : 0), 0, 1, &addend, 1.0f,
                                     nullptr, static_cast<int32_t>(outImage)};
  gen::conv_n16chw_general_direct_blk1x7_execute(in.data(), &N, &IC, &g, &H, &W, &OC, &K, &K, &S, &S, &ph, &pw,
                                                 packed.data(), bias.data(), ws.data(), out.data() + offset, &rec);
  const std::vector<float> want = reference(s, d, outImage, offset, total, canary);
  ASSERT_TRUE(sameBits(out.data(), want.data(), total)) << (fold ? " (one row)" : "");
}

// W for OW of the wanted residue modulo 7 (at least one whole tile), H for 3 output rows.
Shape shapeOf(int K, int S, int owMod, int IC, int OC, int pad, int N, int code) {
  Shape s{K, S, N, IC, 0, 0, OC, pad, pad, code};
  int OW = owMod == 0 ? 7 : 7 + owMod, W = 0;
  while ((W = (OW - 1) * S + K - 2 * pad) < 1) OW += 7;
  s.W = W;
  s.H = std::max(1, 2 * S + K - 2 * pad);
  return s;
}

// Every (kernel, stride) with every post-op; the other axes cycle so that each of their values
// appears: OW mod 7 in 0..6, IC 3, 16, 65 (257 for 1x1), OC 16, 17, 20, 24, pad 0, 1, K, N 1, 2.
// PELORA_TEST_FULL_GRID=1 runs the whole product.
TEST(Blk1x7Convolution, DriversAreTheOrderedReference) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const int ocs[] = {16, 17, 20, 24};
  unsigned seed = 1, i = 0;
  const bool full = fullGrid();
  for (int d = 0; d < gen::kBlk1x7DriverCount; ++d) {
    const int K = gen::kBlk1x7Drivers[d].K, S = gen::kBlk1x7Drivers[d].S;
    const std::vector<int> ics = K == 1 ? std::vector<int>{3, 16, 65, 257} : std::vector<int>{3, 16, 65};
    const int pads[] = {0, 1, K};
    for (int code = 0; code < 4; ++code, ++i) {
      if (!full) {
        runShape(shapeOf(K, S, i % 7, ics[i % ics.size()], ocs[i % 4], pads[(i / 4) % 3], 1 + i % 2, code), seed += 7);
        if (HasFatalFailure()) return;
        continue;
      }
      for (int m = 0; m < 7; ++m)
        for (int ic : ics)
          for (int oc : ocs)
            for (int pad : pads)
              for (int n : {1, 2}) {
                runShape(shapeOf(K, S, m, ic, oc, pad, n, code), seed += 7);
                if (HasFatalFailure()) return;
              }
    }
  }
}

// The 1x1 stride-1 plane as one row (tiles across image rows, only the plane's last tile an
// edge one) and, padded, as rows of its own; input-channel blocks of 256; bit-5 slices leave
// the neighbouring blocks of the wider tensor as they were.
TEST(Blk1x7Convolution, OneRowModeSlicesAndSeveralBlocks) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Shape shapes[] = {
      {1, 1, 2, 20, 5, 3, 17, 0, 0, 3},         // 15 pixels: tiles at 0, 7, 14
      {1, 1, 1, 20, 5, 7, 16, 0, 0, 1},         // 35 pixels: exact fit, no edge tile
      {1, 1, 1, 20, 5, 3, 17, 1, 1, 2},         // padded: 7 x 5
      {1, 1, 1, 300, 2, 9, 20, 0, 0, 3},        // blocks of 256 and 44
      {3, 1, 1, 130, 9, 16, 24, 1, 1, 3},       // blocks of 64, 64, 2
      {3, 2, 2, 16, 9, 17, 20, 1, 1, 1, 1, 2},  // slice, several images
      {5, 1, 1, 40, 7, 15, 33, 2, 2, 3, 2, 1},  // slice with the addition, one image
      {7, 2, 1, 3, 8, 30, 16, 3, 3, 0, 1, 0},
  };
  unsigned seed = 4000;
  for (const Shape &s : shapes) {
    runShape(s, seed += 13);
    if (HasFatalFailure()) return;
  }
}

// Unsupported shapes return without writing.
TEST(Blk1x7Convolution, OtherKernelsAndStridesWriteNothing) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const int32_t rows[][4] = {{3, 3, 1, 2}, {3, 3, 3, 3}, {3, 5, 1, 1}, {13, 13, 1, 1}, {2, 2, 1, 1}};
  std::vector<float> in(16 * 64, 1.0f), filt(4096, 1.0f), bias(16, 1.0f), ws(4096, 0.0f), out(16 * 64, 9.0f);
  const int32_t one = 1, c16 = 16, h8 = 8, pad = 1;
  for (const auto &r : rows) {
    gen::conv_n16chw_general_direct_blk1x7_execute(in.data(), &one, &c16, &one, &h8, &h8, &c16, &r[0], &r[1], &r[2], &r[3],
                                                   &pad, &pad, filt.data(), bias.data(), ws.data(), out.data(), nullptr);
    EXPECT_EQ(std::vector<float>(16 * 64, 9.0f), out) << r[0] << "x" << r[1] << " s" << r[2] << "," << r[3];
  }
}

// Within 1e-5 of the terms' size of torch's conv2d in float64.
TEST(Blk1x7Convolution, AgreesWithTorch) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Shape shapes[] = {{3, 1, 1, 70, 9, 12, 20, 1, 1, 0}, {5, 2, 2, 33, 11, 13, 17, 2, 2, 0},
                          {1, 1, 1, 300, 7, 5, 24, 0, 0, 0}, {11, 2, 1, 3, 20, 23, 16, 5, 5, 0},
                          {7, 1, 1, 64, 10, 10, 48, 3, 3, 0}, {9, 1, 1, 17, 12, 18, 16, 4, 4, 0}};
  std::vector<std::vector<float>> nchwIn(std::size(shapes)), weights(std::size(shapes)), biases(std::size(shapes)),
      got(std::size(shapes));
  std::vector<TorchConv> convs;
  unsigned seed = 8000;
  for (size_t k = 0; k < std::size(shapes); ++k) {
    const Shape &s = shapes[k];
    const int64_t HW = int64_t{s.H} * s.W, OH = outH(s, s.H), OW = (s.W + 2 * s.pw - s.K) / s.S + 1;
    nchwIn[k] = randomFloats(size_t(s.N * s.IC * HW), seed += 3);
    weights[k] = randomFloats(size_t(s.OC) * s.IC * s.K * s.K, seed += 3);
    biases[k] = randomFloats(size_t(s.OC), seed += 3);
    const std::vector<float> blocked = yew_conv_kit::toN16chw(nchwIn[k].data(), s.N, s.IC, HW);
    const int32_t g = 1, IC = s.IC, OC = s.OC, K = s.K, S = s.S, ph = s.ph, pw = s.pw, N = s.N, H = s.H, W = s.W;
    std::vector<float> packed(gen::conv_n16chw_general_direct_blk1x7_packed_filter_bytes(&g, &IC, &OC, &K, &K) / 4);
    gen::conv_n16chw_general_direct_blk1x7_pack_filter(weights[k].data(), &g, &OC, &IC, &K, &K, packed.data());
    std::vector<float> ws(gen::conv_n16chw_general_direct_blk1x7_workspace_bytes(&g, &OC, &IC, &K, &K, &H, &W, &S, &S, &ph, &pw) / 4);
    std::vector<float> out(size_t(s.N * roundTo16(s.OC) * OH * OW));
    gen::conv_n16chw_general_direct_blk1x7_execute(blocked.data(), &N, &IC, &g, &H, &W, &OC, &K, &K, &S, &S, &ph, &pw,
                                                   packed.data(), biases[k].data(), ws.data(), out.data(), nullptr);
    got[k] = yew_conv_kit::fromN16chw(out.data(), s.N, s.OC, OH * OW);
    convs.push_back({s.N, 1, s.IC, s.OC, s.H, s.W, s.K, s.K, s.S, s.S, s.ph, s.pw, &nchwIn[k], &weights[k], &biases[k]});
  }
  const std::vector<yew_x86_test::Values> ref = torchConv2d(convs);
  if (HasFatalFailure()) return;
  ASSERT_EQ(ref.size(), 2u);
  size_t at = 0;
  for (size_t k = 0; k < got.size(); ++k)
    for (float v : got[k]) {
      ASSERT_LT(at, ref[0].size());
      ASSERT_NEAR(v, ref[0][at], 1e-5 * std::max(1.0, ref[1][at])) << describe(shapes[k]) << " at " << at;
      ++at;
    }
  EXPECT_EQ(at, ref[0].size());
}

}  // namespace
}  // namespace blk1x7_test
