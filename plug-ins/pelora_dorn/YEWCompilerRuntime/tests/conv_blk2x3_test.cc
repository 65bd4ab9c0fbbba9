// The 2x3-block n16chw direct convolution: every tile-kernel slot of the twenty tables against
// an ordered reference that reads only where a tile may (everything else NaN), the selectors,
// the post-operation values, the epilogues, the worked block and size values, and the whole
// convolution through the entry bit for bit against the shared blocked reference (interior
// tiles continue one chain across input-channel blocks, border tiles sum each block from zero
// and merge through the epilogue's order) and within the terms' size of torch.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3/conv_n16chw_general_direct_blk2x3_table.h"
#include "reference/blocked_reference.h"
#include "reference/conv_kit.h"

namespace blk2x3_test {
namespace {

using namespace yew_gen_test;
using pelora_testing::fmaOrder;
using yew::common::ForcedCacheSizes;
using yew_conv_kit::reluOf;
using yew_conv_kit::roundTo16;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const char *const kPostName[] = {"none", "relu", "add", "addrelu"};
// The post-operation code of each slot (slot v = base + 4 icr + 8 oc8; base relu, add,
// addrelu, none).
constexpr int kSlotPost[4] = {1, 2, 3, 0};

bool hasAdd(int post) { return post == 2 || post == 3; }
bool hasRelu(int post) { return post == 1 || post == 3; }
float finish(int post, float v, float a) {
  if (hasAdd(post)) v = v + a;
  return hasRelu(post) ? reluOf(v) : v;
}
bool sameBits(float a, float b) { return memcmp(&a, &b, 4) == 0 || (a != a && b != b); }
uint64_t round4(uint64_t bytes) { return bytes & ~uint64_t{3}; }
bool fullGrid() { return std::getenv("PELORA_TEST_FULL_GRID") != nullptr; }
// PELORA_TEST_FULL_GRID=k/n runs the tables t with t mod n = k only (shards run side by side).
bool inShard(int table) {
  const char *v = std::getenv("PELORA_TEST_FULL_GRID");
  int k = 0, n = 1;
  if (!v || std::sscanf(v, "%d/%d", &k, &n) != 2 || n < 1) return true;
  return table % n == k;
}

/* Tables */

TEST(Blk2x3Tables, NamesAndSlotsAreFormedByTheRules) {
  const int shapes[10][2] = {{1, 1}, {1, 3}, {1, 7}, {3, 1}, {3, 3},
                             {5, 5}, {7, 1}, {7, 7}, {9, 9}, {11, 11}};
  std::vector<std::string> names, formed;
  for (int t = 0; t < gen::kBlk2x3TableCount; ++t) {
    const gen::Blk2x3Table &row = gen::kBlk2x3Tables[t];
    // Table order: the ten shapes, each at stride 1 then 2.
    EXPECT_EQ(row.kh, shapes[t / 2][0]);
    EXPECT_EQ(row.kw, shapes[t / 2][1]);
    EXPECT_EQ(row.s, t % 2 + 1);
    const std::string table = "f" + std::to_string(row.kh) + "x" + std::to_string(row.kw) + "s" +
                              std::to_string(row.s);
    EXPECT_EQ(row.name, table);
    const std::string stem = "conv_n16chw_general_direct_blk2x3_" + table;
    EXPECT_EQ(row.driver_name, stem);
    EXPECT_EQ(row.select_name, stem + "_select");
    EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_table(row.kh, row.kw, row.s), &row);
    for (int v = 0; v < 16; ++v) {
      names.push_back(row.slot_names[v]);
      EXPECT_NE(row.slots[v], nullptr);
      EXPECT_EQ(std::string(row.slot_names[v]),
                stem + "_" + kPostName[kSlotPost[v % 4]] + (v >= 8 ? "_oc8" : "_oc16") +
                    (v % 8 >= 4 ? "_icr" : "_ic16"));
    }
    for (const char *post : kPostName)
      for (const char *oc : {"_oc16", "_oc8"})
        for (const char *ic : {"_ic16", "_icr"}) formed.push_back(stem + "_" + post + oc + ic);
  }
  EXPECT_TRUE(yew_conv_kit::sameNames(names, formed));
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_table(5, 3, 1), nullptr);
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_table(3, 3, 3), nullptr);
}

/* Tile kernels */

// One tile call's geometry: table, channels, byte strides (any, rounded where used), start.
struct TileCall {
  const gen::Blk2x3Table *t;
  int32_t ic;
  uint64_t rs, bs, drs;
  bool accumulate;
};

// Floats of the source buffer a call may reach, and the float index of (r, p, tap, channel).
size_t srcIndex(const TileCall &k, int r, int p, int i, int j, int c) {
  const uint64_t bytes = round4(uint64_t(i) * k.rs) + 64 * uint64_t(j) +
                         uint64_t(c / 16) * round4(k.bs) + 4 * uint64_t(c % 16) +
                         uint64_t(r) * round4(uint64_t(k.t->s) * k.rs) + 64 * uint64_t(k.t->s * p);
  return static_cast<size_t>(bytes / 4);
}
size_t srcFloats(const TileCall &k) {
  size_t most = 0;
  for (int c = 0; c < std::max(k.ic, 1); ++c)
    most = std::max(most, srcIndex(k, 1, 2, k.t->kh - 1, k.t->kw - 1, c));
  return most + 1;
}
size_t dstIndex(const TileCall &k, int r, int p, int o) {
  return static_cast<size_t>(r * (round4(k.drs) / 4) + 16 * p + o);
}

// The ordered chain of each of the 96 tile values, before the post-operation.
std::vector<float> tileChain(const TileCall &k, const float *src, const float *filter,
                             const float *bias, const float *old) {
  std::vector<float> out(96);
  for (int r = 0; r < 2; ++r)
    for (int p = 0; p < 3; ++p)
      for (int o = 0; o < 16; ++o) {
        float v = k.accumulate ? old[dstIndex(k, r, p, o)] : bias[o];
        for (int i = 0; i < k.t->kh; ++i)
          for (int j = 0; j < k.t->kw; ++j)
            for (int c = 0; c < k.ic; ++c)
              v = fmaOrder(src[srcIndex(k, r, p, i, j, c)],
                           filter[((i * k.t->kw + j) * k.ic + c) * 16 + o], v);
        out[(r * 3 + p) * 16 + o] = v;
      }
  return out;
}

// The source of a call: NaN wherever the call must not read, values where it may.
std::vector<float> sourceOf(const TileCall &k, unsigned seed) {
  std::vector<float> src(srcFloats(k), kNaN);
  const std::vector<float> v = randomFloats(src.size(), seed, -2, 2);
  for (int r = 0; r < 2; ++r)
    for (int p = 0; p < 3; ++p)
      for (int i = 0; i < k.t->kh; ++i)
        for (int j = 0; j < k.t->kw; ++j)
          for (int c = 0; c < k.ic; ++c) {
            const size_t at = srcIndex(k, r, p, i, j, c);
            src[at] = v[at];
          }
  return src;
}

// Runs a slot on guarded copies; the addend is the dst tile itself when addendIsDst. Returns
// the dst buffer; rows' gaps and canaries must be untouched.
std::vector<float> runSlot(gen::Blk2x3TileFn fn, const TileCall &k, const std::vector<float> &src,
                           const std::vector<float> &filter, const std::vector<float> &bias,
                           const std::vector<float> &old, const std::vector<float> &addend,
                           bool addendIsDst) {
  GuardedBuffer<float> gs(src.size()), gf(std::max<size_t>(filter.size(), 1)), gb(16),
      gd(old.size()), ga(addend.size());
  std::copy(src.begin(), src.end(), gs.data());
  std::copy(filter.begin(), filter.end(), gf.data());
  std::copy(bias.begin(), bias.end(), gb.data());
  std::copy(old.begin(), old.end(), gd.data());
  std::copy(addend.begin(), addend.end(), ga.data());
  fn(gd.data(), gs.data(), gf.data(), gb.data(), k.ic, &k.rs, &k.bs, &k.drs, k.accumulate,
     addendIsDst ? gd.data() : ga.data());
  EXPECT_TRUE(gd.canariesIntact());
  return std::vector<float>(gd.data(), gd.data() + gd.size());
}

// Every slot of every table: ic 0, 5, 16, 17, 20, 64 (remainder only, one block, one block
// and one channel, a remainder in block 1, four blocks), accumulate on and off, strides of whole
// pixels and strides that are not multiples of 4, the addend equal to dst for ic 17; source
// NaN wherever the window, the channel count and the stride must not reach (row 1 of a
// stride-2 1xK window, pixels 1 and 3 of a stride-2 Kx1 window, channels past ic).
TEST(Blk2x3Tiles, EverySlotIsTheOrderedChainAndReadsOnlyItsWindow) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  unsigned seed = 1;
  for (int ti = 0; ti < gen::kBlk2x3TableCount; ++ti) {
    const gen::Blk2x3Table &t = gen::kBlk2x3Tables[ti];
    const uint64_t winRows = t.s + t.kh, winCols = 2 * t.s + t.kw;
    int variant = 0;
    for (int32_t ic : {0, 5, 16, 17, 20, 64})
      for (bool accumulate : {false, true}) {
        const bool odd = ++variant % 2 == 0;
        TileCall k{&t, ic, winCols * 64 + (odd ? 70 : 0), 0, odd ? 258u : 192u, accumulate};
        k.bs = round4(k.rs) * winRows + (odd ? 3 : 0);
        const std::vector<float> src = sourceOf(k, ++seed);
        const std::vector<float> filter =
            randomFloats(static_cast<size_t>(t.kh * t.kw * ic * 16), ++seed, -1, 1);
        const std::vector<float> bias = randomFloats(16, ++seed, -1, 1);
        const size_t dstFloats = dstIndex(k, 1, 2, 15) + 1;
        std::vector<float> old = randomFloats(dstFloats, ++seed, -3, 3);
        const std::vector<float> addend = randomFloats(dstFloats, ++seed, -3, 3);
        const std::vector<float> chain = tileChain(k, src.data(), filter.data(), bias.data(),
                                                   old.data());
        for (int v = 0; v < 16; ++v) {
          const int post = kSlotPost[v % 4];
          const bool addendIsDst = ic == 17 && hasAdd(post);
          SCOPED_TRACE(std::string(t.slot_names[v]) + " ic " + std::to_string(ic) +
                       (accumulate ? " accumulate" : "") + (odd ? " odd strides" : "") +
                       (addendIsDst ? " addend = dst" : ""));
          const std::vector<float> got =
              runSlot(t.slots[v], k, src, filter, bias, old, addend, addendIsDst);
          std::vector<bool> tile(dstFloats, false);
          for (int r = 0; r < 2; ++r)
            for (int p = 0; p < 3; ++p)
              for (int o = 0; o < 16; ++o) {
                const size_t at = dstIndex(k, r, p, o);
                tile[at] = true;
                const float want = finish(post, chain[(r * 3 + p) * 16 + o],
                                          addendIsDst ? old[at] : addend[at]);
                ASSERT_TRUE(sameBits(got[at], want))
                    << "row " << r << " pixel " << p << " channel " << o << ": " << got[at]
                    << " want " << want;
              }
          for (size_t j = 0; j < dstFloats; ++j) {
            if (tile[j]) continue;
            ASSERT_TRUE(sameBits(got[j], old[j])) << "between rows at " << j;
          }
        }
      }
  }
}

// A window copied without gaps into a panel (the border path's strides) gives the bits of the
// same window read in place in a larger tensor.
TEST(Blk2x3Tiles, APanelGivesTheTileReadInPlace) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (int ti = 0; ti < gen::kBlk2x3TableCount; ++ti) {
    const gen::Blk2x3Table &t = gen::kBlk2x3Tables[ti];
    const int32_t ic = 20, groups = 2, H = t.s + t.kh + 3, W = 2 * t.s + t.kw + 4, y0 = 2, x0 = 3;
    const int rows = t.s + t.kh, cols = 2 * t.s + t.kw;
    const std::vector<float> tensor = randomFloats(size_t(groups) * H * W * 16, 40 + ti, -1, 1);
    const std::vector<float> filter = randomFloats(size_t(t.kh) * t.kw * ic * 16, 60 + ti);
    const std::vector<float> bias = randomFloats(16, 80 + ti);
    std::vector<float> panel(size_t(groups) * rows * cols * 16);
    for (int g = 0; g < groups; ++g)
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
          for (int c = 0; c < 16; ++c)
            panel[((size_t(g) * rows + y) * cols + x) * 16 + c] =
                tensor[((size_t(g) * H + y0 + y) * W + x0 + x) * 16 + c];
    const uint64_t rs = uint64_t(W) * 64, bs = uint64_t(H) * W * 64, prs = uint64_t(cols) * 64,
                   pbs = uint64_t(rows) * cols * 64, drs = 192;
    float inPlace[96], packed[96];
    t.slots[7](inPlace, tensor.data() + (size_t(y0) * W + x0) * 16, filter.data(), bias.data(), ic,
               &rs, &bs, &drs, 0, nullptr);
    t.slots[7](packed, panel.data(), filter.data(), bias.data(), ic, &prs, &pbs, &drs, 0, nullptr);
    for (int j = 0; j < 96; ++j) ASSERT_TRUE(sameBits(inPlace[j], packed[j])) << t.name << " " << j;
  }
}

// ic 0 with accumulate: the stored tile through the post-operation alone, in every slot.
TEST(Blk2x3Tiles, PostOperationValues) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Row {
    int post;
    float stored, add, want;
  };
  const Row rows[] = {
      {1, -0.0f, 0, 0.0f},       {1, kNaN, 0, 0.0f},         {1, -1.0f, 0, 0.0f},
      {1, kInf, 0, kInf},        {1, 2.0f, 0, 2.0f},         {3, kInf, -kInf, 0.0f},
      {3, -0.0f, -0.0f, 0.0f},   {3, -1.0f, 0.5f, 0.0f},     {3, 1.0f, 0.5f, 1.5f},
      {2, -0.0f, -0.0f, -0.0f},  {2, kNaN, kNaN, kNaN},      {2, -1.0f, 0.5f, -0.5f},
      {0, -0.0f, 5.0f, -0.0f},   {0, kNaN, 1.0f, kNaN},
  };
  const uint64_t rs = 64, bs = 64, drs = 192;
  for (int ti = 0; ti < gen::kBlk2x3TableCount; ++ti)
    for (int v = 0; v < 16; ++v)
      for (const Row &r : rows) {
        if (kSlotPost[v % 4] != r.post) continue;
        float tile[96], add[96];
        std::fill(tile, tile + 96, r.stored);
        std::fill(add, add + 96, r.add);
        gen::kBlk2x3Tables[ti].slots[v](tile, nullptr, nullptr, nullptr, 0, &rs, &bs, &drs, 1, add);
        for (float got : tile)
          ASSERT_TRUE(sameBits(got, r.want)) << gen::kBlk2x3Tables[ti].slot_names[v] << " stored "
                                             << r.stored << " add " << r.add << ": " << got;
      }
}

// A selector calls its post-operation's member for every channel case, and nothing for a code
// outside 0..3; the four slots of one post-operation give the same bits.
TEST(Blk2x3Tiles, SelectorsTakeThePostOperationAndSlotsOfOneAgree) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (int ti = 0; ti < gen::kBlk2x3TableCount; ti += 3) {
    const gen::Blk2x3Table &t = gen::kBlk2x3Tables[ti];
    for (int32_t ic : {36, 48}) {
      TileCall k{&t, ic, uint64_t(2 * t.s + t.kw) * 64, 0, 192, true};
      k.bs = k.rs * (t.s + t.kh);
      const std::vector<float> src = sourceOf(k, 300 + ti), bias = randomFloats(16, 2);
      const std::vector<float> filter = randomFloats(size_t(t.kh) * t.kw * ic * 16, 3);
      const std::vector<float> old = randomFloats(96, 4, -2, 2), add = randomFloats(96, 5, -2, 2);
      for (int post = -1; post <= 4; ++post)
        for (uint8_t more : {0, 1}) {
          std::vector<float> got = old;
          t.select(got.data(), src.data(), filter.data(), bias.data(), ic, &k.rs, &k.bs, &k.drs, 1,
                   more, post, add.data());
          if (post < 0 || post > 3) {
            ASSERT_EQ(memcmp(got.data(), old.data(), 96 * 4), 0) << t.select_name << " " << post;
            continue;
          }
          for (int v = 0; v < 16; ++v) {
            if (kSlotPost[v % 4] != post) continue;
            const std::vector<float> want = runSlot(t.slots[v], k, src, filter, bias, old, add, false);
            ASSERT_EQ(memcmp(got.data(), want.data(), 96 * 4), 0)
                << t.select_name << " post " << post << " more " << int(more) << " ic " << ic
                << " against " << t.slot_names[v];
          }
        }
    }
  }
}

/* Epilogues */

struct Epilogue {
  const char *name;
  gen::Blk2x3EpilogueFn fn;
  bool accumulate;
  int post;
};
const Epilogue kEpilogues[] = {
    {"store_none", gen::conv_n16chw_general_direct_blk2x3_store_none, false, 0},
    {"store_relu", gen::conv_n16chw_general_direct_blk2x3_store_relu, false, 1},
    {"store_add", gen::conv_n16chw_general_direct_blk2x3_store_add, false, 2},
    {"store_addrelu", gen::conv_n16chw_general_direct_blk2x3_store_addrelu, false, 3},
    {"accumulate_none", gen::conv_n16chw_general_direct_blk2x3_accumulate_none, true, 0},
    {"accumulate_relu", gen::conv_n16chw_general_direct_blk2x3_accumulate_relu, true, 1},
    {"accumulate_add", gen::conv_n16chw_general_direct_blk2x3_accumulate_add, true, 2},
    {"accumulate_addrelu", gen::conv_n16chw_general_direct_blk2x3_accumulate_addrelu, true, 3},
};
float epilogueOf(const Epilogue &e, float t, float a, float d) {
  float v = hasAdd(e.post) ? t + a : t;
  if (e.accumulate) v = v + d;
  return hasRelu(e.post) ? reluOf(v) : v;
}

// Counts 48 (a whole row), 16 (one pixel), 20 (a tail the drivers never pass), 0 and -16: the
// first count floats take the formula, none past them is touched. Values include NaN, -0, Inf.
TEST(Blk2x3Epilogues, CountsAndValues) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  std::vector<float> tile = randomFloats(48, 1, -2, 2), add = randomFloats(48, 2, -2, 2),
                     old = randomFloats(48, 3, -2, 2);
  tile[1] = -0.0f, add[1] = -0.0f, old[1] = -0.0f, tile[2] = kNaN, add[5] = kInf,
  old[5] = -kInf, tile[9] = -1.0f, add[9] = 0.5f, old[9] = 0.25f;
  for (const Epilogue &e : kEpilogues)
    for (int64_t count : {48, 16, 20, 0, -16}) {
      GuardedBuffer<float> dst(48);
      std::copy(old.begin(), old.end(), dst.data());
      e.fn(dst.data(), tile.data(), add.data(), count);
      for (int64_t j = 0; j < 48; ++j) {
        const float want = j < count ? epilogueOf(e, tile[j], add[j], old[j]) : old[j];
        ASSERT_TRUE(sameBits(dst[j], want)) << e.name << " count " << count << " at " << j << ": "
                                            << dst[j] << " want " << want;
      }
      EXPECT_TRUE(dst.canariesIntact());
    }
}

TEST(Blk2x3Epilogues, TileAndAddendMeetBeforeTheStoredValue) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  std::vector<float> tile(16, 1e8f), add(16, -1e8f), dst(16, 1.0f);
  gen::conv_n16chw_general_direct_blk2x3_accumulate_add(dst.data(), tile.data(), add.data(), 16);
  for (float v : dst) ASSERT_EQ(v, 1.0f) << "(1e8 + -1e8) + 1";
  std::fill(dst.begin(), dst.end(), 1.0f);
  gen::conv_n16chw_general_direct_blk2x3_accumulate_addrelu(dst.data(), tile.data(), add.data(), 16);
  for (float v : dst) ASSERT_EQ(v, 1.0f);
}

TEST(Blk2x3Epilogues, TheBlockChoosesItsEpilogue) {
  for (int post = 0; post < 4; ++post)
    for (bool last : {false, true})
      for (bool accumulate : {false, true}) {
        const Epilogue &want = kEpilogues[(accumulate ? 4 : 0) + (last ? post : 0)];
        EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_select_epilogue(last, accumulate, post),
                  want.fn)
            << "last " << last << " accumulate " << accumulate << " post " << post
            << " want " << want.name;
      }
}

/* Blocks and sizes */

int64_t packedBytes(int32_t group, int32_t ic, int32_t oc, int32_t kh, int32_t kw) {
  return gen::conv_n16chw_general_direct_blk2x3_packed_filter_bytes(&group, &ic, &oc, &kh, &kw);
}

// The worked values, the L2 size forced through the CPU record.
TEST(Blk2x3Sizes, WorkedBlockValues) {
  struct OcCase {
    int64_t l2;
    int32_t kh, kw, ic, oc;
    int64_t want;
  };
  const OcCase oc[] = {
      {1 << 20, 3, 3, 64, 512, 240},  {1 << 20, 3, 3, 64, 256, 256},
      {1 << 20, 1, 1, 64, 1000, 1008}, {1 << 20, 1, 1, 64, 300, 304},
      {256 << 10, 7, 7, 64, 48, 16},  {0, 3, 3, 64, 512, 16},
      {0, 1, 1, 3, 20, 16},           {1 << 30, 1, 1, 1, 40, 48},
  };
  for (const OcCase &c : oc) {
    ForcedCacheSizes forced(c.l2);
    EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_oc_block(&c.oc, &c.ic, &c.kh, &c.kw), c.want)
        << "L2 " << c.l2 << " " << c.kh << "x" << c.kw << " ic " << c.ic << " oc " << c.oc;
  }
  const int32_t k3 = 3;
  for (const auto &c : {std::pair<int32_t, int64_t>{64, 64}, {65, 64}, {3, 3}, {1, 1}})
    EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_ic_block(&c.first, &k3, &k3), c.second);

  // Level 0x1000: budget 202483.2 over 12800 per 16 channels at 1 MiB.
  struct IcCase {
    int64_t l2;
    int32_t kh, kw, s, pad, H, W, oc, ic;
    int64_t block, workspace;
  };
  const IcCase ic[] = {
      {1 << 20, 3, 3, 1, 1, 56, 56, 64, 1024, 240, 19456},
      {1 << 20, 3, 3, 1, 1, 56, 56, 64, 64, 64, 256 + 64 * 80},
      {256 << 10, 3, 3, 1, 1, 56, 56, 64, 1024, 48, 256 + 48 * 80},
      {0, 3, 3, 1, 1, 56, 56, 64, 1024, 32, 256 + 32 * 80},
      {0, 3, 3, 1, 1, 56, 56, 64, 8, 16, 256 + 16 * 80},
  };
  for (const IcCase &c : ic) {
    ForcedCacheSizes forced(c.l2);
    const int32_t n = 1, g = 1;
    EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_ic_block_isa4096(
                  &c.kh, &c.kw, &c.s, &c.s, &c.pad, &c.pad, &c.H, &c.W, &c.oc, &c.ic),
              c.block)
        << "L2 " << c.l2 << " ic " << c.ic;
    EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_workspace_bytes_isa4096(
                  &n, &g, &c.kh, &c.kw, &c.s, &c.s, &c.pad, &c.pad, &c.H, &c.W, &c.oc, &c.ic),
              c.workspace)
        << "L2 " << c.l2 << " ic " << c.ic;
  }
  struct Share {
    int32_t Ho, Wo, ic;
    float want;
  };
  for (const Share &s : {Share{14, 14, 512, 0.5f}, Share{15, 15, 512, 0.8f},
                         Share{14, 13, 512, 0.8f}, Share{14, 14, 511, 0.8f}, Share{1, 1, 4096, 0.5f}})
    EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_cache_share_isa4096(&s.Ho, &s.Wo, &s.ic),
              s.want)
        << s.Ho << "x" << s.Wo << " ic " << s.ic;
  EXPECT_FALSE(gen::conv_n16chw_general_direct_blk2x3_supported_isa4096());
}

TEST(Blk2x3Sizes, WorkspaceAndPackedBytes) {
  struct Ws {
    int32_t kh, kw, s, pad, H, W, ic, oc;
    int64_t want;
  };
  // 3x3 stride 1 pad 1 on 5 x 7, 20 -> 20: 9 tiles, 4 (32 x 4 x 5 + 18 + 16 + 32).
  for (const Ws &c : {Ws{3, 3, 1, 1, 5, 7, 20, 20, 2824}, Ws{1, 1, 1, 0, 5, 5, 16, 16,
                                                              4 * (16 * 2 * 3 + 12 + 16 + 16)},
                      Ws{11, 11, 2, 0, 31, 31, 100, 32, 4 * (112 * 13 * 15 + 2 * 24 + 16 + 32)}}) {
    const int32_t g = 1;
    EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_workspace_bytes(
                  &g, &c.oc, &c.ic, &c.kh, &c.kw, &c.H, &c.W, &c.s, &c.s, &c.pad, &c.pad),
              c.want)
        << c.kh << "x" << c.kw << " s" << c.s << " " << c.H << "x" << c.W;
    EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_input_panel_bytes(
                  &c.ic, &c.kh, &c.kw, &c.H, &c.W, &c.s, &c.s, &c.pad, &c.pad),
              4 * roundTo16(c.ic) * (c.kh + c.s) * (c.kw + 2 * c.s) + 64);
  }
  EXPECT_EQ(packedBytes(2, 65, 20, 3, 3), 294976);
  EXPECT_EQ(packedBytes(1, 3, 16, 1, 1), 3 * 16 * 4 + 64);
  const int32_t ic = 65, oc = 20, k = 3;
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_packed_filter_group_bytes(&ic, &oc, &k, &k),
            (294976 - 64) / 2);
  const int32_t oc65 = 65, ic17 = 17;
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_packed_filter_bytes_isa4096(&oc65, &ic17, &k, &k),
            147456);
}

// ic 64, 65 and 3 with oc 20: every weight at its slab place, zeros elsewhere (lanes 4..15 of
// output group 1, the short block's tail, the 64 trailing bytes).
TEST(Blk2x3Sizes, PackingPlacesEveryWeight) {
  for (int32_t ic : {64, 65, 3}) {
    const int32_t group = 2, oc = 20, kh = 3, kw = 2;
    const std::vector<float> w = randomFloats(size_t(group) * oc * ic * kh * kw, ic, 1, 2);
    const int64_t bytes = packedBytes(group, ic, oc, kh, kw);
    GuardedBuffer<float> packed(static_cast<size_t>(bytes / 4));
    std::fill(packed.data(), packed.data() + packed.size(), kNaN);
    gen::conv_n16chw_general_direct_blk2x3_pack_filter(w.data(), &group, &oc, &ic, &kh, &kw,
                                                       packed.data());
    const int64_t B = std::min(ic, 64), nblk = (ic + B - 1) / B, C16 = 32, taps = kh * kw;
    std::vector<bool> placed(packed.size(), false);
    for (int64_t g = 0; g < group; ++g)
      for (int64_t c = 0; c < ic; ++c)
        for (int64_t o = 0; o < oc; ++o)
          for (int64_t t = 0; t < taps; ++t) {
            const int64_t blk = c / B, ct = blk < ic / B ? B : ic % B;
            // The drivers' offset of (block, output group), then the slab's tap-major place.
            const int64_t at = g * nblk * B * C16 * taps + taps * (C16 * blk * B + (o / 16) * 16 * ct) +
                               (t * ct + c % B) * 16 + o % 16;
            ASSERT_EQ(packed[at], w[((g * oc + o) * ic + c) * taps + t]) << "ic " << ic;
            placed[at] = true;
          }
    for (size_t j = 0; j < packed.size(); ++j) {
      if (placed[j]) continue;
      ASSERT_TRUE(sameBits(packed[j], 0.0f)) << "ic " << ic << " at " << j;
    }
    EXPECT_TRUE(packed.canariesIntact());
  }
  // Level 0x1000, oc 65 ic 17: output block 1 holds channel 64 only, input block 1 channel 16.
  const int32_t oc = 65, ic = 17, k = 3;
  const std::vector<float> w = randomFloats(size_t(oc) * ic * 9, 9, 1, 2);
  GuardedBuffer<float> p(147456 / 4);
  std::fill(p.data(), p.data() + p.size(), kNaN);
  gen::conv_n16chw_general_direct_blk2x3_pack_filter_isa4096(w.data(), &oc, &ic, &k, &k, p.data());
  for (int64_t ob = 0; ob < 2; ++ob)
    for (int64_t ib = 0; ib < 2; ++ib)
      for (int64_t t = 0; t < 9; ++t)
        for (int64_t j = 0; j < 16; ++j)
          for (int64_t l = 0; l < 64; ++l) {
            const int64_t o = ob * 64 + l, c = ib * 16 + j;
            const float want = o < oc && c < ic ? w[(o * ic + c) * 9 + t] : 0.0f;
            ASSERT_TRUE(sameBits(p[(((ob * 2 + ib) * 9 + t) * 16 + j) * 64 + l], want))
                << "block " << ob << "," << ib << " tap " << t << " lane " << j << "," << l;
          }
}

/* The whole convolution */

struct Conv {
  int kh, kw, s, N, ic, oc, H, W, ph, pw;
  int Ho() const { return (H + 2 * ph - kh) / s + 1; }
  int Wo() const { return (W + 2 * pw - kw) / s + 1; }
};
std::string describe(const Conv &c) {
  return "f" + std::to_string(c.kh) + "x" + std::to_string(c.kw) + "s" + std::to_string(c.s) +
         " N " + std::to_string(c.N) + " " + std::to_string(c.ic) + "x" + std::to_string(c.H) +
         "x" + std::to_string(c.W) + " -> " + std::to_string(c.oc) + " pad " +
         std::to_string(c.ph) + "," + std::to_string(c.pw);
}

struct Data {
  std::vector<float> in;       // n16chw, padding lanes NaN
  std::vector<float> w, bias;  // [oc][ic][kh][kw], [oc]
  std::vector<float> packed;
};
Data makeData(const Conv &c, unsigned seed) {
  Data d;
  const size_t HW = size_t(c.H) * c.W;
  d.in.assign(size_t(c.N) * roundTo16(c.ic) * HW, kNaN);
  const std::vector<float> v = randomFloats(d.in.size(), seed, -1, 1);
  for (size_t j = 0; j < d.in.size(); ++j)
    if (int64_t(j / HW / 16 * 16 % roundTo16(c.ic) + j % 16) < c.ic) d.in[j] = v[j];
  d.w = randomFloats(size_t(c.oc) * c.ic * c.kh * c.kw, seed + 1, -1, 1);
  d.bias = randomFloats(size_t(c.oc), seed + 2, -1, 1);
  const int32_t g = 1;
  d.packed.resize(size_t(packedBytes(g, c.ic, c.oc, c.kh, c.kw) / 4));
  gen::conv_n16chw_general_direct_blk2x3_pack_filter(d.w.data(), &g, &c.oc, &c.ic, &c.kh, &c.kw,
                                                     d.packed.data());
  return d;
}

// The family's plan for the shared blocked reference: 2 x 3 tiles, taps row, column, channel,
// input channels in blocks of 64, the ReLU that stores +0 for NaN and -0.
yew_blocked_reference::Plan planOf(int post, int64_t dstImageStride) {
  yew_blocked_reference::Plan p;
  p.tileRows = 2, p.tileCols = 3, p.order = "yxc", p.icChunk = 64;
  p.post = static_cast<yew_blocked_reference::Post>(post);
  p.relu = yew_blocked_reference::Relu::maxZero;
  p.dstImageStride = dstImageStride;
  return p;
}
yew_blocked_reference::Shape shapeOf(const Conv &c) {
  yew_blocked_reference::Shape s;
  s.N = c.N, s.IC = c.ic, s.IH = c.H, s.IW = c.W, s.OC = c.oc, s.KH = c.kh, s.KW = c.kw;
  s.SH = s.SW = c.s, s.PH = c.ph, s.PW = c.pw;
  return s;
}
int64_t channelOf(int64_t j, int64_t HoWo) { return j / (16 * HoWo) * 16 + j % 16; }

// The reference's images of a post-operation, dense, with a dense second input: an image does
// not depend on where it is stored, so a slice's images are these at the slice's step.
struct Expected {
  std::vector<float> residual, images;
};
Expected expectedOf(const Conv &c, const Data &d, int post) {
  Expected e;
  const int64_t image = roundTo16(c.oc) * c.Ho() * c.Wo();
  e.residual = randomFloats(size_t(c.N * image), 77, -1, 1);
  e.images = yew_blocked_reference::convolve(shapeOf(c), planOf(post, 0), d.in.data(), d.w.data(),
                                             d.bias.data(), e.residual.data());
  return e;
}

// Runs the entry into a guarded destination: dense, or (slice) images of `stride` floats
// starting one 16-channel block in, the second input at the images' step. Every float of the
// destination is the reference's inside the images and the sentinel elsewhere.
void expectEntry(const Conv &c, const Data &d, int post, bool slice, const Expected &e,
                 const std::string &what) {
  const int64_t HoWo = int64_t(c.Ho()) * c.Wo(), image = roundTo16(c.oc) * HoWo;
  const int64_t stride = slice ? image + 32 * HoWo : image, offset = slice ? 16 * HoWo : 0;
  const size_t span = size_t((c.N - 1) * stride + image);
  GuardedBuffer<float> out(std::max<size_t>(size_t(offset) + span + (slice ? 16 * HoWo : 0), 1)),
      in(d.in.size());
  std::fill(out.data(), out.data() + out.size(), -7.0f);
  std::copy(d.in.begin(), d.in.end(), in.data());
  std::vector<float> second(span, kNaN);
  for (int64_t n = 0; n < c.N; ++n)
    std::copy(e.residual.begin() + n * image, e.residual.begin() + (n + 1) * image,
              second.begin() + n * stride);
  const int32_t g = 1;
  const int64_t wsBytes = gen::conv_n16chw_general_direct_blk2x3_workspace_bytes(
      &g, &c.oc, &c.ic, &c.kh, &c.kw, &c.H, &c.W, &c.s, &c.s, &c.ph, &c.pw);
  GuardedBuffer<float> ws(size_t(std::max<int64_t>(wsBytes, 4) + 3) / 4);
  const float *extra[1] = {second.data()};
  const gen::Blk2x3Fusion rec{uint32_t(post) | (slice ? 0x20u : 0u), 0, 1, extra, 0, nullptr,
                              int32_t(stride)};
  gen::conv_n16chw_general_direct_blk2x3_execute(in.data(), &c.N, &c.ic, &g, &c.H, &c.W, &c.oc,
                                                 &c.kh, &c.kw, &c.s, &c.s, &c.ph, &c.pw,
                                                 d.packed.data(), d.bias.data(), ws.data(),
                                                 out.data() + offset,
                                                 post == 0 && !slice ? nullptr : &rec);
  ASSERT_TRUE(out.canariesIntact()) << what;
  ASSERT_TRUE(ws.canariesIntact()) << what;
  ASSERT_EQ(e.images.size(), size_t(c.N * image));
  for (size_t j = 0; j < out.size(); ++j) {
    const int64_t k = int64_t(j) - offset, n = k >= 0 ? k / stride : -1, at = k - n * stride;
    const bool inside = k >= 0 && n < c.N && at < image;
    const float w = inside ? e.images[size_t(n * image + at)] : -7.0f;
    ASSERT_TRUE(sameBits(out[j], w))
        << what << " at " << j << " (image " << (inside ? n : -1) << " channel "
        << (inside ? channelOf(at, HoWo) : -1) << " pixel " << (inside ? at / 16 % HoWo : -1)
        << "): " << out[j] << " want " << w;
  }
}

// Input size for a wanted output size at pad p (at least one pixel; a pad of K or more makes
// the output larger than asked for small targets).
int inputFor(int out, int k, int s, int p) { return std::max(1, (out - 1) * s + k - 2 * p); }

struct GridPoint {
  int table, post, ho, wo, ic, oc, pad, n;
  bool slice;
};

void runPoint(const GridPoint &g, unsigned seed) {
  const gen::Blk2x3Table &t = gen::kBlk2x3Tables[g.table];
  const int ph = g.pad < 2 ? g.pad : t.kh, pw = g.pad < 2 ? g.pad : t.kw;
  const Conv c{t.kh, t.kw, t.s, g.n, g.ic, g.oc, inputFor(g.ho, t.kh, t.s, ph),
               inputFor(g.wo, t.kw, t.s, pw), ph, pw};
  const Data d = makeData(c, seed);
  expectEntry(c, d, g.post, g.slice, expectedOf(c, d, g.post),
              describe(c) + " " + kPostName[g.post] + (g.slice ? " slice" : ""));
}

const int kOut[] = {1, 2, 4, 5, 7}, kIc[] = {3, 64, 100}, kOc[] = {16, 20, 32};

// Every table with every post-operation, the other axes (Ho, Wo 1, 2, 4, 5, 7; ic 3, 64, 100;
// oc 16, 20, 32; pad 0, 1, K; N 1, 2; dense or channel slice) rotated so each value of each axis
// is met. PELORA_TEST_FULL_GRID=1 runs the whole product (k/n: one shard of its tables).
TEST(Blk2x3Convolution, TheEntryGivesTheTwoPathReference) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  if (fullGrid()) {
    for (int table = 0; table < 20; ++table) {
      if (!inShard(table)) continue;
      const gen::Blk2x3Table &t = gen::kBlk2x3Tables[table];
      for (int ho : kOut)
        for (int wo : kOut)
          for (int ic : kIc)
            for (int oc : kOc)
              for (int pad = 0; pad < 3; ++pad)
                for (int n = 1; n <= 2; ++n) {
                  const int ph = pad < 2 ? pad : t.kh, pw = pad < 2 ? pad : t.kw;
                  const Conv c{t.kh, t.kw, t.s, n, ic, oc, inputFor(ho, t.kh, t.s, ph),
                               inputFor(wo, t.kw, t.s, pw), ph, pw};
                  const Data d = makeData(c, unsigned(table * 7 + ho + wo * 3 + ic + oc + pad));
                  for (int post = 0; post < 4; ++post) {
                    const Expected e = expectedOf(c, d, post);
                    for (bool slice : {false, true}) {
                      expectEntry(c, d, post, slice, e,
                                  describe(c) + " " + kPostName[post] + (slice ? " slice" : ""));
                      if (HasFatalFailure()) return;
                    }
                  }
                }
    }
    return;
  }
  for (int k = 0; k < 80; ++k) {
    const GridPoint g{k / 4, k % 4, kOut[k % 5], kOut[(k / 5 + k) % 5], kIc[k % 3],
                      kOc[(k / 3) % 3], (k / 2) % 3, 1 + (k / 6) % 2, (k / 7) % 2 == 1};
    runPoint(g, unsigned(1000 + k));
    if (HasFatalFailure()) return;
  }
}

// The drivers' edge cases as rows, each with every post-operation, dense and as a slice.
TEST(Blk2x3Convolution, EdgeCases) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Row {
    const char *what;
    Conv c;
  };
  const Row rows[] = {
      {"1x1 on 5 x 5: six tiles, (4, 3) a border tile", {1, 1, 1, 1, 16, 16, 5, 5, 0, 0}},
      {"3x3 pad 1 on 4 x 4: border tiles only", {3, 3, 1, 1, 20, 16, 4, 4, 1, 1}},
      {"oc 20: the oc8 members, lanes 20..31", {3, 3, 1, 2, 16, 20, 6, 8, 1, 1}},
      {"oc 32: the caller's bias, group 16 oc8", {3, 3, 2, 1, 16, 32, 9, 11, 0, 0}},
      {"ic 100: blocks of 64 and 36, three panel groups", {3, 3, 1, 1, 100, 20, 7, 9, 1, 1}},
      {"ic 64: one block", {5, 5, 1, 1, 64, 16, 8, 8, 2, 2}},
      {"ic 129: three blocks", {1, 3, 1, 1, 129, 16, 4, 7, 0, 1}},
      {"pads past the window: bias and post-operation", {3, 3, 1, 1, 20, 20, 1, 1, 5, 5}},
      {"exact fit: one interior tile", {3, 3, 1, 1, 17, 16, 4, 5, 0, 0}},
      {"one past: the window a pixel past the input", {3, 3, 1, 1, 17, 16, 4, 4, 0, 0}},
  };
  unsigned seed = 500;
  for (const Row &r : rows) {
    const Data d = makeData(r.c, seed += 3);
    for (int post = 0; post < 4; ++post)
      for (bool slice : {false, true}) {
        expectEntry(r.c, d, post, slice, expectedOf(r.c, d, post),
                    std::string(r.what) + ", " + kPostName[post] + (slice ? " slice" : ""));
        if (HasFatalFailure()) return;
      }
  }
}

// Strides other than 1 or 2, unequal strides, shapes outside the tables, no input channels, an
// empty output: the destination and the workspace keep their contents.
TEST(Blk2x3Convolution, WhatTheEntryDoesNotTakeWritesNothing) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Row {
    const char *what;
    int kh, kw, sh, sw, ic, H;
  };
  const Row rows[] = {{"stride 1, 2", 3, 3, 1, 2, 16, 8}, {"stride 3", 3, 3, 3, 3, 16, 8},
                      {"5x3", 5, 3, 1, 1, 16, 8},          {"2x2", 2, 2, 1, 1, 16, 8},
                      {"ic 0", 3, 3, 1, 1, 0, 8},          {"Ho below 1", 3, 3, 1, 1, 16, 1}};
  const std::vector<float> in(16 * 64, 1.0f), filter(11 * 11 * 16 * 16 + 16, 1.0f),
      bias(16, 1.0f);
  for (const Row &r : rows) {
    std::vector<float> out(16 * 64 * 4, -7.0f), ws(4096, -5.0f);
    const int32_t N = 1, g = 1, oc = 16, pad = 0;
    gen::conv_n16chw_general_direct_blk2x3_execute(in.data(), &N, &r.ic, &g, &r.H, &r.H, &oc, &r.kh,
                                                   &r.kw, &r.sh, &r.sw, &pad, &pad, filter.data(),
                                                   bias.data(), ws.data(), out.data(), nullptr);
    for (float v : out) ASSERT_EQ(v, -7.0f) << r.what;
    if (r.ic != 0 && r.H != 1) {
      for (float v : ws) ASSERT_EQ(v, -5.0f) << r.what;
    }
  }
}

// Within 1e-5 of the terms' size of torch's float64 convolution.
TEST(Blk2x3Convolution, AgreesWithTorch) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Conv all[] = {{3, 3, 1, 2, 100, 20, 9, 11, 1, 1}, {5, 5, 2, 1, 24, 40, 13, 12, 2, 2},
                      {1, 7, 1, 1, 70, 16, 5, 12, 0, 3},  {11, 11, 2, 1, 8, 24, 25, 23, 5, 5}};
  std::vector<std::vector<float>> nchw, got;
  std::vector<Data> data;
  std::vector<TorchConv> convs;
  unsigned seed = 900;
  for (const Conv &c : all) {
    data.push_back(makeData(c, seed += 5));
    const Data &d = data.back();
    const int64_t HW = int64_t(c.H) * c.W, HoWo = int64_t(c.Ho()) * c.Wo();
    nchw.push_back(yew_conv_kit::fromN16chw(d.in.data(), c.N, c.ic, HW));
    std::vector<float> out(size_t(c.N * roundTo16(c.oc) * HoWo));
    const int32_t g = 1;
    std::vector<float> ws(size_t(gen::conv_n16chw_general_direct_blk2x3_workspace_bytes(
                              &g, &c.oc, &c.ic, &c.kh, &c.kw, &c.H, &c.W, &c.s, &c.s, &c.ph, &c.pw) /
                          4));
    gen::conv_n16chw_general_direct_blk2x3_execute(d.in.data(), &c.N, &c.ic, &g, &c.H, &c.W, &c.oc,
                                                   &c.kh, &c.kw, &c.s, &c.s, &c.ph, &c.pw,
                                                   d.packed.data(), d.bias.data(), ws.data(),
                                                   out.data(), nullptr);
    got.push_back(yew_conv_kit::fromN16chw(out.data(), c.N, c.oc, HoWo));
  }
  std::vector<std::string> labels;
  for (size_t i = 0; i < std::size(all); ++i) {
    const Conv &c = all[i];
    convs.push_back({c.N, 1, c.ic, c.oc, c.H, c.W, c.kh, c.kw, c.s, c.s, c.ph, c.pw, &nchw[i],
                     &data[i].w, &data[i].bias});
    labels.push_back(describe(c));
  }
  expectNearTorch(convs, got, labels);
}

}  // namespace
}  // namespace blk2x3_test
