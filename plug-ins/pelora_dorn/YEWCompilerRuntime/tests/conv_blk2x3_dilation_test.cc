// The dilated 2x3-block n16chw convolution: every tile kernel of its table against an ordered
// reference that reads only where a tile may (everything else NaN), the ReLU's NaN and -0, the
// blocking records and sizes by their formulas' worked values under forced L2 sizes, the
// packing's zero rows and lanes, the empty level-0x1000 execute, and the whole convolution
// through the execute bit for bit against the shared blocked reference (one chain per output
// from the bias, or the second input plus the bias, across input-channel blocks) and within the
// terms' size of torch.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "yew/common/cpu_info.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3_dilation/conv_n16chw_general_direct_blk2x3_dilation_table.h"
#include "reference/blocked_reference.h"
#include "reference/conv_kit.h"

namespace blk2x3_dilation_test {
namespace {

using namespace yew_gen_test;
using pelora_testing::fmaOrder;
using yew::common::ForcedCacheSizes;
using yew_conv_kit::roundTo16;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kSentinel = -7.0f;

bool sameBits(float a, float b) { return memcmp(&a, &b, 4) == 0 || (a != a && b != b); }
bool fullGrid() { return std::getenv("PELORA_TEST_FULL_GRID") != nullptr; }
// max(+0, v) with v winning ties and unordered pairs: NaN and -0 stay.
float reluKeep(float v) { return 0.0f > v ? 0.0f : v; }

/* The table */

TEST(Blk2x3DilationTable, TwelveMembersNamedByTheirTile) {
  std::vector<std::string> names, formed;
  for (int i = 0; i < gen::kBlk2x3DilationMemberCount; ++i) {
    const gen::Blk2x3DilationMember &m = gen::kBlk2x3DilationMembers[i];
    names.push_back(m.name);
    EXPECT_NE(m.fn, nullptr);
    EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_dilation_member(m.oc, m.r, m.q), &m);
    // Only the two-row members of two and three pixels prefetch the filter.
    EXPECT_EQ(m.prefetch, m.r == 2 && m.q >= 2) << m.name;
  }
  for (int oc : {8, 16})
    for (int r : {1, 2})
      for (int q : {1, 2, 3})
        formed.push_back("conv_n16chw_general_direct_blk2x3_dilation_oc" + std::to_string(oc) +
                         "_r" + std::to_string(r) + "c" + std::to_string(q));
  EXPECT_TRUE(yew_conv_kit::sameNames(names, formed));
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_dilation_member(16, 2, 4), nullptr);
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_dilation_member(24, 1, 1), nullptr);
}

/* Tile kernels */

// One call: its member, channels, mode, kernel, steps (floats) and rectangle.
struct TileCall {
  const gen::Blk2x3DilationMember *m;
  int64_t ic, mode, kh, kw, dh, dw, sh, sw;
  int64_t rows, cols;
  bool inPlace;  // acc_src is dst
  // The source panel: pitch in pixels, rows, block stride; filter tap stride; dst pitch.
  int64_t pitch() const { return (cols - 1) * sw + (kw - 1) * dw + 1 + 1; }
  int64_t srcRows() const { return (rows - 1) * sh + (kh - 1) * dh + 1; }
  int64_t blkStride() const { return srcRows() * pitch() * 16 + 16; }
  int64_t tapStride() const { return roundTo16(std::max<int64_t>(ic, 1)) * 16; }
  int64_t dstRow() const { return (cols + 1) * 16; }
  size_t srcIndex(int64_t r, int64_t p, int64_t i, int64_t j, int64_t c) const {
    return static_cast<size_t>(r * sh * pitch() * 16 + p * sw * 16 + i * dh * pitch() * 16 +
                               j * dw * 16 + (c / 16) * blkStride() + c % 16);
  }
  size_t srcFloats() const { return static_cast<size_t>((ic + 15) / 16 * blkStride() + 16); }
  size_t dstIndex(int64_t r, int64_t p, int64_t o) const {
    return static_cast<size_t>(r * dstRow() + 16 * p + o);
  }
  size_t dstFloats() const { return static_cast<size_t>(rows * dstRow()); }
  gen::blk2x3_dilation_conv_args conv() const {
    return {ic,      blkStride(), sh * pitch() * 16, sw * 16,     dh * pitch() * 16,
            dw * 16, dstRow(),    dstRow(),          tapStride(), mode,
            kh,      kw};
  }
};

struct TileData {
  std::vector<float> src, filter, bias, start, old;
};

// Values wherever the call may read, NaN elsewhere: the channels past ic, the lanes 8..15 of
// the weights, bias and starting values of an 8-channel member, the gaps between rows.
TileData tileData(const TileCall &k, unsigned seed) {
  TileData d;
  const int oc = k.m->oc;
  d.src.assign(k.srcFloats(), kNaN);
  const std::vector<float> v = randomFloats(d.src.size(), seed, -2, 2);
  for (int64_t r = 0; r < k.rows; ++r)
    for (int64_t p = 0; p < k.cols; ++p)
      for (int64_t i = 0; i < k.kh; ++i)
        for (int64_t j = 0; j < k.kw; ++j)
          for (int64_t c = 0; c < k.ic; ++c) {
            const size_t at = k.srcIndex(r, p, i, j, c);
            d.src[at] = v[at];
          }
  d.filter.assign(static_cast<size_t>(k.kh * k.kw * k.tapStride()), kNaN);
  const std::vector<float> w = randomFloats(d.filter.size(), seed + 1, -1, 1);
  for (int64_t t = 0; t < k.kh * k.kw; ++t)
    for (int64_t c = 0; c < k.ic; ++c)
      for (int o = 0; o < oc; ++o) {
        const size_t at = static_cast<size_t>(t * k.tapStride() + 16 * c + o);
        d.filter[at] = w[at];
      }
  d.bias = randomFloats(16, seed + 2, -1, 1);
  std::fill(d.bias.begin() + oc, d.bias.end(), kNaN);
  d.start.assign(k.dstFloats(), kNaN);
  d.old = randomFloats(k.dstFloats(), seed + 3, -3, 3);
  const std::vector<float> s = randomFloats(k.dstFloats(), seed + 4, -3, 3);
  for (int64_t r = 0; r < k.rows; ++r)
    for (int64_t p = 0; p < k.cols; ++p)
      for (int o = 0; o < oc; ++o) {
        const size_t at = k.dstIndex(r, p, o);
        d.start[at] = s[at];
      }
  return d;
}

// What each output element becomes; elements the call does not own keep old.
std::vector<float> tileReference(const TileCall &k, const TileData &d) {
  std::vector<float> out = d.old;
  const std::vector<float> &start = k.inPlace ? d.old : d.start;
  for (int64_t r = 0; r < k.rows; ++r)
    for (int64_t p = 0; p < k.cols; ++p)
      for (int o = 0; o < k.m->oc; ++o) {
        const size_t at = k.dstIndex(r, p, o);
        float v = (k.mode & 1) ? d.bias[o] : start[at];
        if (k.mode & 2) v = v + d.bias[o];
        for (int64_t i = 0; i < k.kh; ++i)
          for (int64_t j = 0; j < k.kw; ++j)
            for (int64_t c = 0; c < k.ic; ++c)
              v = fmaOrder(
                  d.src[k.srcIndex(r, p, i, j, c)],
                  d.filter[static_cast<size_t>((i * k.kw + j) * k.tapStride() + 16 * c + o)], v);
        out[at] = (k.mode & 4) ? reluKeep(v) : v;
      }
  return out;
}

std::vector<float> runTile(const TileCall &k, const TileData &d) {
  GuardedBuffer<float> src(d.src.size()), filter(d.filter.size()), bias(16), start(d.start.size()),
      dst(d.old.size());
  std::copy(d.src.begin(), d.src.end(), src.data());
  std::copy(d.filter.begin(), d.filter.end(), filter.data());
  std::copy(d.bias.begin(), d.bias.end(), bias.data());
  std::copy(d.start.begin(), d.start.end(), start.data());
  std::copy(d.old.begin(), d.old.end(), dst.data());
  const gen::blk2x3_dilation_tile_args t{src.data(),  k.inPlace ? dst.data() : start.data(),
                                         dst.data(),  filter.data(),
                                         bias.data(), k.rows,
                                         k.cols};
  const gen::blk2x3_dilation_conv_args c = k.conv();
  k.m->fn(&t, &c);
  EXPECT_TRUE(dst.canariesIntact());
  return std::vector<float>(dst.data(), dst.data() + dst.size());
}

std::string describe(const TileCall &k) {
  return std::string(k.m->name) + " ic " + std::to_string(k.ic) + " mode " +
         std::to_string(k.mode) + " dilation " + std::to_string(k.dh) + "," + std::to_string(k.dw) +
         " stride " + std::to_string(k.sh) + "," + std::to_string(k.sw) + " " +
         std::to_string(k.rows) + "x" + std::to_string(k.cols) + (k.inPlace ? " in place" : "");
}

void expectTile(const TileCall &k, unsigned seed) {
  const TileData d = tileData(k, seed);
  const std::vector<float> want = tileReference(k, d), got = runTile(k, d);
  for (size_t j = 0; j < got.size(); ++j)
    ASSERT_TRUE(sameBits(got[j], want[j]))
        << describe(k) << " at row " << j / k.dstRow() << " pixel " << j % k.dstRow() / 16
        << " lane " << j % 16 << ": " << got[j] << " want " << want[j];
}

// Every member with ic 0, 5, 16, 37 and modes 0, 1, 2, 4, 5, 6 (mode 0 in place), a 3x2
// kernel, two row steps and two column steps; dilation 1..3 and strides 1..2 in each direction
// rotated so every member meets each value (PELORA_TEST_FULL_GRID=1: every pair).
TEST(Blk2x3DilationTiles, EveryMemberIsTheOrderedChainAndReadsOnlyItsTaps) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const int64_t kIc[] = {0, 5, 16, 37}, kMode[] = {0, 1, 2, 4, 5, 6};
  unsigned seed = 1;
  for (int mi = 0; mi < gen::kBlk2x3DilationMemberCount; ++mi) {
    const gen::Blk2x3DilationMember &m = gen::kBlk2x3DilationMembers[mi];
    int k = mi;
    for (int64_t ic : kIc)
      for (int64_t mode : kMode) {
        for (int pair = 0; pair < 9; ++pair) {
          if (!fullGrid() && pair != k % 9) continue;
          const int64_t dh = 1 + pair / 3, dw = 1 + pair % 3;
          const int64_t sh = 1 + k % 2, sw = 1 + (k / 2) % 2;
          const TileCall call{&m, ic, mode, 3, 2, dh, dw, sh, sw, 2 * m.r, 2 * m.q, mode == 0};
          expectTile(call, seed += 7);
          if (HasFatalFailure()) return;
        }
        ++k;
      }
  }
}

// The single tap of a 1x1 kernel, and a 1x3 at dilation 2 with its source at column steps of
// three pixels: the strides the execute passes.
TEST(Blk2x3DilationTiles, OneTapAndTheDilatedRowTaps) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (int mi = 0; mi < gen::kBlk2x3DilationMemberCount; ++mi) {
    const gen::Blk2x3DilationMember &m = gen::kBlk2x3DilationMembers[mi];
    expectTile({&m, 20, 1, 1, 1, 1, 1, 1, 1, m.r, 3 * m.q, false}, 300 + mi);
    expectTile({&m, 17, 2, 1, 3, 1, 2, 1, 3, m.r, m.q, false}, 400 + mi);
    if (HasFatalFailure()) return;
  }
}

// ic 0: neither source nor filter is read; the start and the ReLU alone. Mode 5: -3 stores +0,
// a NaN stays that NaN, -0 stays -0; the 8-channel members leave lanes 8..15 alone.
TEST(Blk2x3DilationTiles, TheReluKeepsNanAndNegativeZero) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const float nan = std::nanf("0x123");
  struct Row {
    int64_t mode;
    float bias, start, want;
  };
  const Row rows[] = {
      {5, -3.0f, 9.0f, 0.0f}, {5, nan, 9.0f, nan},      {5, -0.0f, 9.0f, -0.0f},
      {5, 2.5f, 9.0f, 2.5f},  {4, 9.0f, -3.0f, 0.0f},   {4, 9.0f, -0.0f, -0.0f},
      {6, 1.0f, -3.0f, 0.0f}, {6, -0.0f, -0.0f, -0.0f}, {1, -3.0f, 9.0f, -3.0f},
      {2, 0.5f, -0.0f, 0.5f}, {0, 9.0f, -0.0f, -0.0f},  {3, 1.5f, 9.0f, 3.0f},
  };
  for (int mi = 0; mi < gen::kBlk2x3DilationMemberCount; ++mi) {
    const gen::Blk2x3DilationMember &m = gen::kBlk2x3DilationMembers[mi];
    for (const Row &r : rows) {
      const int64_t rows = m.r, cols = m.q;
      std::vector<float> bias(16, r.bias), start(size_t(rows * cols * 16), r.start),
          dst(start.size(), kSentinel);
      const gen::blk2x3_dilation_tile_args t{nullptr,     start.data(), dst.data(), nullptr,
                                             bias.data(), rows,         cols};
      const gen::blk2x3_dilation_conv_args c{0,         0,         0, 0,      0, 0,
                                             cols * 16, cols * 16, 0, r.mode, 3, 3};
      m.fn(&t, &c);
      for (size_t j = 0; j < dst.size(); ++j) {
        // The same NaN, bit for bit.
        const float want = int(j % 16) < m.oc ? r.want : kSentinel;
        ASSERT_EQ(memcmp(&dst[j], &want, 4), 0)
            << m.name << " mode " << r.mode << " bias " << r.bias << " start " << r.start << " at "
            << j << ": " << dst[j] << " want " << want;
      }
    }
  }
}

/* Blocking and sizes */

// A convolution's operands as the entries take them, per group.
struct Conv {
  int32_t N, G, icg, ocg, H, W, kh, kw, sh, sw, ph, pw, dh, dw;
  int32_t OH() const { return (H + 2 * ph - (kh - 1) * dh - 1) / sh + 1; }
  int32_t OW() const { return (W + 2 * pw - (kw - 1) * dw - 1) / sw + 1; }
  int64_t outImage() const { return int64_t{G} * roundTo16(ocg) * OH() * OW(); }
  int64_t inImage() const { return int64_t{G} * roundTo16(icg) * H * W; }
};
gen::blk2x3_dilation_blocking blockingOf(const Conv &o) {
  gen::blk2x3_dilation_blocking b;
  memset(&b, 0x5a, sizeof b);
  gen::conv_n16chw_general_direct_blk2x3_dilation_blocking(&o.N, &o.G, &o.icg, &o.ocg, &o.H, &o.W,
                                                           &o.kh, &o.kw, &o.sh, &o.sw, &o.ph, &o.pw,
                                                           &o.dh, &o.dw, &b);
  return b;
}
int64_t workspaceOf(const Conv &o) {
  return gen::conv_n16chw_general_direct_blk2x3_dilation_workspace_bytes(
      &o.N, &o.G, &o.kh, &o.kw, &o.sh, &o.sw, &o.ph, &o.pw, &o.dh, &o.dw, &o.H, &o.W, &o.ocg,
      &o.icg);
}

// The records and workspace sizes of the formulas, worked in their float and double steps
// (truncations included) for L2 of 0 (the 256 KiB fallback), 256 KiB and 1 MiB. Fields: ic_blk,
// ic_blocks, oc_blk, n_blk, g_blk, oh_blk, ow_blk, pack_input, ih_blk, iw_blk, panel_h, panel_w.
TEST(Blk2x3DilationBlocking, RecordsOfTheFormulas) {
  struct Row {
    int64_t l2;
    Conv o;
    int32_t want[12];
    int64_t workspace;
  };
  const Row rows[] = {
      // 8 x 8, 3x3 dilation 2 pad 1: OH = OW = 6, one block, a 10 x 10 panel.
      {0,
       {1, 1, 16, 16, 8, 8, 3, 3, 1, 1, 1, 1, 2, 2},
       {16, 1, 16, 1, 1, 6, 6, 1, 10, 10, 10, 10},
       6464},
      // No padding, 7 x 7: the input read in place, the bias area only.
      {0, {1, 1, 16, 16, 7, 7, 3, 3, 1, 1, 0, 0, 1, 1}, {16, 1, 16, 1, 1, 5, 5, 0, 7, 7, 7, 7}, 64},
      // 8 x 8 1x1: 64 pixels, a pitch of 9.
      {0,
       {1, 1, 16, 16, 8, 8, 1, 1, 1, 1, 0, 0, 1, 1},
       {16, 1, 16, 1, 1, 8, 8, 1, 8, 8, 8, 9},
       4672},
      // ic 80: blocks of 64 (one of them short); oc 24 in one block of 32.
      {256 << 10,
       {1, 1, 80, 24, 28, 28, 3, 3, 1, 1, 2, 2, 2, 2},
       {64, 2, 32, 1, 1, 28, 28, 1, 32, 32, 32, 33},
       270464},
      // The L2 candidate: 32 channels from 256 KiB, 64 from 1 MiB.
      {0,
       {1, 1, 64, 64, 56, 56, 3, 3, 1, 1, 2, 2, 2, 2},
       {64, 1, 32, 1, 1, 56, 56, 1, 60, 60, 60, 60},
       921856},
      {256 << 10,
       {1, 1, 64, 64, 56, 56, 3, 3, 1, 1, 2, 2, 2, 2},
       {64, 1, 32, 1, 1, 56, 56, 1, 60, 60, 60, 60},
       921856},
      {1 << 20,
       {1, 1, 64, 64, 56, 56, 3, 3, 1, 1, 2, 2, 2, 2},
       {64, 1, 64, 1, 1, 56, 56, 1, 60, 60, 60, 60},
       921856},
      {1 << 20,
       {2, 1, 256, 256, 28, 28, 3, 3, 1, 1, 4, 4, 4, 4},
       {64, 4, 64, 1, 1, 28, 28, 1, 36, 36, 36, 36},
       332800},
      {1 << 20,
       {1, 2, 64, 64, 28, 28, 3, 3, 1, 1, 2, 2, 2, 2},
       {64, 1, 64, 1, 1, 28, 28, 1, 32, 32, 32, 33},
       270848},
      // 80 channels: one block of 80, not 64 + 16; 100 rows cut to 36 (4096 pixels).
      {256 << 10,
       {1, 1, 16, 80, 100, 100, 3, 3, 1, 1, 1, 1, 1, 1},
       {16, 1, 80, 1, 1, 36, 100, 1, 38, 102, 38, 102},
       248384},
      // Stride 2, dilations 1 and 3: rows to 30 (24 would leave a small last block, balanced).
      {1 << 20,
       {1, 1, 3, 16, 120, 120, 5, 5, 2, 2, 2, 2, 1, 3},
       {16, 1, 16, 1, 1, 30, 56, 1, 63, 123, 63, 123},
       496000},
      // N 0: no image step and no panel.
      {0,
       {0, 1, 32, 48, 9, 11, 3, 1, 2, 1, 1, 0, 3, 1},
       {32, 1, 48, 0, 1, 3, 11, 1, 11, 11, 11, 11},
       192},
      {0,
       {1, 1, 200, 500, 40, 70, 7, 7, 1, 1, 3, 3, 2, 2},
       {64, 4, 16, 1, 1, 34, 64, 1, 46, 76, 46, 76},
       897024},
      {1 << 20,
       {1, 1, 200, 500, 40, 70, 7, 7, 1, 1, 3, 3, 2, 2},
       {64, 4, 32, 1, 1, 34, 64, 1, 46, 76, 46, 76},
       897024},
      // Both counts 16: the 8192-pixel limit keeps 200 x 4 in one block.
      {0,
       {1, 1, 16, 16, 200, 4, 3, 3, 1, 1, 1, 1, 1, 1},
       {16, 1, 16, 1, 1, 200, 4, 1, 202, 6, 202, 6},
       77632},
      // A window past the limit even at 16 x 24: the shrink stops there (then the balance
      // takes 27 pixels for the 100).
      {0,
       {1, 1, 32, 32, 300, 300, 3, 3, 1, 1, 0, 0, 100, 100},
       {32, 1, 32, 1, 1, 16, 27, 1, 216, 227, 216, 227},
       6276224},
  };
  for (const Row &r : rows) {
    ForcedCacheSizes forced(r.l2);
    const Conv &o = r.o;
    const std::string what =
        "L2 " + std::to_string(r.l2) + " " + std::to_string(o.icg) + "->" + std::to_string(o.ocg) +
        " " + std::to_string(o.H) + "x" + std::to_string(o.W) + " k" + std::to_string(o.kh) + "x" +
        std::to_string(o.kw) + " d" + std::to_string(o.dh) + "," + std::to_string(o.dw);
    gen::blk2x3_dilation_blocking b = blockingOf(o);
    const int32_t got[12] = {b.ic_blk, b.ic_blocks,  b.oc_blk, b.n_blk,  b.g_blk,   b.oh_blk,
                             b.ow_blk, b.pack_input, b.ih_blk, b.iw_blk, b.panel_h, b.panel_w};
    for (int f = 0; f < 12; ++f) EXPECT_EQ(got[f], r.want[f]) << what << " field " << f;
    EXPECT_EQ(workspaceOf(o), r.workspace) << what;
    // The refresh sets the tile and chunk fields to the block's, the chunk only with a panel.
    const uint8_t yes = 1, no = 0;
    gen::conv_n16chw_general_direct_blk2x3_dilation_refresh_blocking(&no, &no, nullptr, nullptr,
                                                                     nullptr, nullptr, &b);
    EXPECT_EQ(b.tile_rows, 0) << what;
    gen::conv_n16chw_general_direct_blk2x3_dilation_refresh_blocking(&yes, &yes, nullptr, nullptr,
                                                                     nullptr, nullptr, &b);
    EXPECT_EQ(b.tile_rows, b.oh_blk) << what;
    EXPECT_EQ(b.tile_cols, b.ow_blk) << what;
    EXPECT_EQ(b.chunk_rows, b.pack_input ? b.ih_blk : 0) << what;
    EXPECT_EQ(b.chunk_cols, b.pack_input ? b.iw_blk : 0) << what;
  }
}

// The worked sizes: 147456 packed bytes for 80 -> 24 3x3, 73728 at level 0x1000 for 20 -> 20.
TEST(Blk2x3DilationSizes, WorkedValues) {
  const int32_t g = 1, two = 2, oc24 = 24, ic80 = 80, k3 = 3, c20 = 20, oc16 = 16;
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_dilation_packed_filter_bytes(&g, &oc24, &ic80,
                                                                                &k3, &k3),
            147456);
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_dilation_packed_filter_bytes(&two, &oc16, &oc16,
                                                                                &k3, &k3),
            2 * 4 * 16 * 9 * 16);
  EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_dilation_packed_filter_bytes_isa4096(&c20, &c20,
                                                                                        &k3, &k3),
            73728);
  EXPECT_TRUE(gen::conv_n16chw_general_direct_blk2x3_dilation_blocks_aligned(&g, &c20, &c20));
  EXPECT_TRUE(gen::conv_n16chw_general_direct_blk2x3_dilation_blocks_aligned(&two, &oc16, &oc16));
  EXPECT_FALSE(gen::conv_n16chw_general_direct_blk2x3_dilation_blocks_aligned(&two, &c20, &oc16));
  EXPECT_FALSE(gen::conv_n16chw_general_direct_blk2x3_dilation_blocks_aligned(&two, &oc16, &c20));
  const int32_t one = 1, seven = 7, five = 5, zero = 0;
  EXPECT_TRUE(gen::conv_n16chw_general_direct_blk2x3_dilation_shape_supported(
      &one, &c20, &seven, &one, &zero, &zero, &two, &two));
  EXPECT_FALSE(gen::conv_n16chw_general_direct_blk2x3_dilation_shape_supported(
      &one, &c20, &five, &k3, &zero, &zero, &one, &one));
  EXPECT_FALSE(gen::conv_n16chw_general_direct_blk2x3_dilation_shape_supported(
      &one, &c20, &k3, &k3, &zero, &zero, &one, &two));
  EXPECT_FALSE(gen::conv_n16chw_general_direct_blk2x3_dilation_shape_supported(
      &two, &c20, &k3, &k3, &zero, &zero, &one, &one));
}

// Level 0x1000: the input-channel block from the single-precision budget at 1 MiB (no
// substitute for an L2 of 0: the floor of 32), and the workspace built on it.
TEST(Blk2x3DilationSizes, Level4096InputBlockAndWorkspace) {
  struct Row {
    int64_t l2;
    Conv o;
    int64_t block, workspace;
  };
  const Row rows[] = {
      // (262144 x 0.8 - 128 x 56 - 64) / (16 x 56 x 6 + 9216) = 13.6: 208 channels.
      {1 << 20, {1, 1, 1024, 64, 56, 56, 3, 3, 1, 1, 2, 2, 2, 2}, 208, 256 + 4 * 208 * 6 * 7},
      {1 << 20, {1, 1, 64, 64, 56, 56, 3, 3, 1, 1, 2, 2, 2, 2}, 64, 256 + 4 * 64 * 6 * 7},
      // 14 x 14 and 512 channels: half of L2.
      // (131072 - 1792 - 16) / (16 x 14 x 6 + 9216) = 12.2: 192.
      {1 << 20, {1, 1, 512, 16, 14, 14, 3, 3, 1, 1, 2, 2, 2, 2}, 192, 64 + 4 * 192 * 6 * 7},
      {0, {1, 1, 512, 16, 14, 14, 3, 3, 1, 1, 2, 2, 2, 2}, 32, 64 + 4 * 32 * 6 * 7},
  };
  for (const Row &r : rows) {
    ForcedCacheSizes forced(r.l2);
    const Conv &o = r.o;
    EXPECT_EQ(
        gen::conv_n16chw_general_direct_blk2x3_dilation_ic_block_isa4096(
            &o.kh, &o.kw, &o.sh, &o.sw, &o.ph, &o.pw, &o.dh, &o.dw, &o.H, &o.W, &o.ocg, &o.icg),
        r.block)
        << "L2 " << r.l2 << " ic " << o.icg;
    EXPECT_EQ(gen::conv_n16chw_general_direct_blk2x3_dilation_workspace_bytes_isa4096(
                  &o.N, &o.G, &o.kh, &o.kw, &o.sh, &o.sw, &o.ph, &o.pw, &o.dh, &o.dw, &o.H, &o.W,
                  &o.ocg, &o.icg),
              r.workspace)
        << "L2 " << r.l2 << " ic " << o.icg;
  }
}

// Every weight at its place, lanes past oc and channel rows past ic up to the next 16 zero,
// the rows past those of a short last block not written (they keep their NaN).
TEST(Blk2x3DilationPacking, PlacesZeroLanesAndUnwrittenRows) {
  struct Row {
    int32_t group, oc, ic, kh, kw;
  };
  const Row rows[] = {{1, 24, 80, 3, 3}, {2, 16, 16, 1, 3}, {1, 20, 5, 2, 1}, {1, 40, 130, 1, 1}};
  for (const Row &r : rows) {
    const int64_t T = int64_t{r.kh} * r.kw, icPad = roundTo16(r.ic), ocPad = roundTo16(r.oc);
    const int64_t icBlk = std::min<int64_t>(icPad, 64), icBlocks = (icPad + icBlk - 1) / icBlk;
    const std::vector<float> w = randomFloats(size_t(r.group) * r.oc * r.ic * T, 3, 1, 2);
    const int64_t bytes = gen::conv_n16chw_general_direct_blk2x3_dilation_packed_filter_bytes(
        &r.group, &r.oc, &r.ic, &r.kh, &r.kw);
    ASSERT_EQ(bytes, 4 * r.group * icBlocks * icBlk * T * ocPad);
    GuardedBuffer<float> packed(size_t(bytes / 4));
    std::fill(packed.data(), packed.data() + packed.size(), kNaN);
    gen::conv_n16chw_general_direct_blk2x3_dilation_pack_filter(w.data(), &r.group, &r.oc, &r.ic,
                                                                &r.kh, &r.kw, packed.data());
    EXPECT_TRUE(packed.canariesIntact());
    const std::string what = std::to_string(r.ic) + " -> " + std::to_string(r.oc);
    for (int64_t g = 0; g < r.group; ++g)
      for (int64_t b = 0; b < icBlocks; ++b) {
        const int64_t cb = std::min(icBlk, r.ic - b * icBlk);
        for (int64_t q = 0; q < ocPad / 16; ++q)
          for (int64_t t = 0; t < T; ++t)
            for (int64_t k = 0; k < icBlk; ++k)
              for (int64_t l = 0; l < 16; ++l) {
                const size_t at = size_t(
                    ((((g * icBlocks + b) * (ocPad / 16) + q) * T + t) * icBlk + k) * 16 + l);
                const int64_t o = 16 * q + l, c = b * icBlk + k;
                float want = kNaN;
                if (k < roundTo16(cb))
                  want = k < cb && o < r.oc ? w[size_t(((g * r.oc + o) * r.ic + c) * T + t)] : 0.0f;
                ASSERT_TRUE(sameBits(packed[at], want))
                    << what << " group " << g << " block " << b << " step " << q << " tap " << t
                    << " row " << k << " lane " << l;
              }
      }
  }
}

TEST(Blk2x3DilationSizes, TheLevel4096ExecuteTouchesNothing) {
  std::vector<float> in(16 * 64, 1.0f), out(16 * 64, kSentinel), filter(16 * 16 * 9, 1.0f),
      bias(16, 1.0f), ws(4096, -5.0f);
  const int32_t one = 1, c = 16, h = 8, k = 3, pad = 1, d = 2;
  const gen::blk2x3_dilation_fusion_args fusion{3, in.data(), 0};
  gen::conv_n16chw_general_direct_blk2x3_dilation_execute_isa4096(
      in.data(), out.data(), filter.data(), bias.data(), &one, &one, &c, &h, &h, &c, &k, &k, &one,
      &one, &pad, &pad, &d, &d, ws.data(), &fusion);
  for (float v : out) ASSERT_EQ(v, kSentinel);
  for (float v : ws) ASSERT_EQ(v, -5.0f);
}

/* The whole convolution */

std::string describe(const Conv &c) {
  return "N " + std::to_string(c.N) + " group " + std::to_string(c.G) + " " +
         std::to_string(c.icg) + "x" + std::to_string(c.H) + "x" + std::to_string(c.W) + " -> " +
         std::to_string(c.ocg) + " k" + std::to_string(c.kh) + "x" + std::to_string(c.kw) + " s" +
         std::to_string(c.sh) + "," + std::to_string(c.sw) + " p" + std::to_string(c.ph) + "," +
         std::to_string(c.pw) + " d" + std::to_string(c.dh) + "," + std::to_string(c.dw);
}

struct Data {
  std::vector<float> in, w, bias, packed, addend;
};
// The input's padding lanes NaN: a read of them shows.
Data makeData(const Conv &c, unsigned seed) {
  Data d;
  const int64_t HW = int64_t{c.H} * c.W, icPad = roundTo16(c.icg);
  d.in.assign(size_t(c.N * c.inImage()), kNaN);
  const std::vector<float> v = randomFloats(d.in.size(), seed, -1, 1);
  for (size_t j = 0; j < d.in.size(); ++j)
    if (int64_t(j / (HW * 16) * 16 % icPad + j % 16) < c.icg) d.in[j] = v[j];
  d.w = randomFloats(size_t(c.G) * c.ocg * c.icg * c.kh * c.kw, seed + 1, -1, 1);
  d.bias = randomFloats(size_t(c.G) * c.ocg, seed + 2, -1, 1);
  d.addend = randomFloats(size_t(c.N * c.outImage()), seed + 3, -1, 1);
  d.packed.resize(size_t(gen::conv_n16chw_general_direct_blk2x3_dilation_packed_filter_bytes(
                             &c.G, &c.ocg, &c.icg, &c.kh, &c.kw) /
                         4));
  gen::conv_n16chw_general_direct_blk2x3_dilation_pack_filter(d.w.data(), &c.G, &c.ocg, &c.icg,
                                                              &c.kh, &c.kw, d.packed.data());
  return d;
}

void execute(const Conv &c, const Data &d, const float *in, float *out, float *ws,
             const gen::blk2x3_dilation_fusion_args *fusion) {
  gen::conv_n16chw_general_direct_blk2x3_dilation_execute(
      in, out, d.packed.data(), d.bias.data(), &c.N, &c.G, &c.icg, &c.H, &c.W, &c.ocg, &c.kh, &c.kw,
      &c.sh, &c.sw, &c.ph, &c.pw, &c.dh, &c.dw, ws, fusion);
}

// One chain per output: bias (plus the second input first with the add), the taps of each
// 64-channel block in order, the ReLU that keeps NaN and -0 once at the end. Groups one by one
// (one image, the groups' blocks contiguous), lanes past round_up8(oc) untouched.
std::vector<float> reference(const Conv &c, const Data &d, uint32_t flags, int64_t imageStride) {
  if (c.N == 0) return {};
  const int64_t plane = int64_t{c.OH()} * c.OW(), ocPad = roundTo16(c.ocg);
  std::vector<float> out(size_t((c.N - 1) * imageStride + c.outImage()), kSentinel);
  yew_blocked_reference::Plan plan;
  plan.tileRows = 2, plan.tileCols = 3, plan.order = "yxc", plan.icChunk = 64;
  plan.post = static_cast<yew_blocked_reference::Post>(flags & 3);
  plan.relu = yew_blocked_reference::Relu::passNanNegZero;
  plan.dstImageStride = imageStride;
  plan.oneChain = plan.residualFirst = true;
  yew_blocked_reference::Shape s;
  s.N = c.N, s.IC = c.icg, s.IH = c.H, s.IW = c.W, s.OC = c.ocg, s.KH = c.kh, s.KW = c.kw;
  s.SH = c.sh, s.SW = c.sw, s.PH = c.ph, s.PW = c.pw, s.DH = c.dh, s.DW = c.dw;
  std::vector<float> residual(size_t((c.N - 1) * imageStride + c.outImage()), kNaN);
  for (int64_t n = 0; n < c.N; ++n)
    std::copy(d.addend.begin() + n * c.outImage(), d.addend.begin() + (n + 1) * c.outImage(),
              residual.begin() + n * imageStride);
  for (int64_t g = 0; g < c.G; ++g) {
    // Per group: its input blocks, weights, bias and output blocks (one image when G > 1).
    const int64_t outAt = g * ocPad * plane;
    std::vector<float> part(out.size(), kSentinel);
    yew_blocked_reference::convolve(s, plan, d.in.data() + g * roundTo16(c.icg) * c.H * c.W,
                                    d.w.data() + g * c.ocg * c.icg * c.kh * c.kw,
                                    d.bias.data() + g * c.ocg, residual.data() + outAt,
                                    part.data() + outAt);
    for (int64_t n = 0; n < c.N; ++n)
      for (int64_t j = 0; j < ocPad * plane; ++j) {
        const size_t at = size_t(n * imageStride + outAt + j);
        if (j / (16 * plane) * 16 + j % 16 < (c.ocg + 7) / 8 * 8) out[at] = part[at];
      }
  }
  return out;
}

// Runs the execute into a guarded destination (dense, or with the channel-range bit images of
// imageStride floats) and compares every float with the reference.
void expectExecute(const Conv &c, const Data &d, uint32_t flags, const std::string &what) {
  const bool range = (flags & 0x20) != 0;
  const int64_t imageStride = range ? c.outImage() + 16 * c.OH() * c.OW() : c.outImage();
  const std::vector<float> want = reference(c, d, flags, imageStride);
  GuardedBuffer<float> out(std::max<size_t>(want.size(), 1)), in(std::max<size_t>(d.in.size(), 1));
  std::fill(out.data(), out.data() + out.size(), kSentinel);
  std::copy(d.in.begin(), d.in.end(), in.data());
  const int64_t bytes = workspaceOf(c);
  GuardedBuffer<float> ws(size_t(bytes / 4));
  const gen::blk2x3_dilation_fusion_args fusion{flags, d.addend.data(), imageStride};
  execute(c, d, in.data(), out.data(), ws.data(), flags ? &fusion : nullptr);
  ASSERT_TRUE(out.canariesIntact()) << what;
  ASSERT_TRUE(ws.canariesIntact()) << what;
  const int64_t plane = int64_t{c.OH()} * c.OW();
  for (size_t j = 0; j < want.size(); ++j)
    ASSERT_TRUE(sameBits(out[j], want[j]))
        << what << " at " << j << " (image " << int64_t(j) / imageStride << " channel "
        << int64_t(j) % imageStride / (16 * plane) * 16 + int64_t(j) % 16 << " pixel "
        << int64_t(j) / 16 % plane << "): " << out[j] << " want " << want[j];
}

const char *const kFlagName[] = {"", " relu", " add", " add relu"};

// The execute's cases as rows: every fusion (0, ReLU, add, both) on each.
TEST(Blk2x3DilationConvolution, EdgeCasesGiveTheReference) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Row {
    const char *what;
    Conv c;
    uint32_t extra;  // 0x20: also with the channel-range bit
  };
  const Row rows[] = {
      {"oc 24: an oc16 and an oc8 step", {1, 1, 16, 24, 9, 8, 3, 3, 1, 1, 2, 2, 2, 2}, 0x20},
      {"oc 20: lanes 20..23 of the oc8 step", {1, 1, 20, 20, 8, 9, 3, 3, 1, 1, 1, 1, 1, 2}, 0},
      {"oc 32: the bias in place", {2, 1, 16, 32, 7, 10, 3, 3, 1, 1, 2, 2, 2, 2}, 0x20},
      {"5 x 7 block: r2c3, r2c1, r1c3, r1c1", {1, 1, 16, 16, 9, 11, 3, 3, 1, 1, 0, 0, 2, 2}, 0},
      {"OH 1: r1 only", {1, 1, 16, 16, 5, 9, 3, 3, 1, 1, 0, 0, 2, 1}, 0},
      {"OW 2: c2 only", {1, 1, 16, 16, 6, 6, 3, 3, 1, 1, 0, 0, 1, 2}, 0},
      {"OW 4: c3 then c1", {1, 1, 16, 16, 6, 8, 3, 3, 1, 1, 0, 0, 1, 2}, 0},
      {"ic 80: two blocks, the ReLU at the last",
       {1, 1, 80, 24, 10, 10, 3, 3, 1, 1, 2, 2, 2, 2},
       0x20},
      {"ic 5: one short block", {1, 1, 5, 16, 9, 9, 3, 3, 2, 2, 3, 3, 3, 3}, 0},
      {"pad as wide as the reach", {1, 1, 16, 16, 6, 6, 3, 3, 1, 1, 4, 4, 2, 2}, 0},
      {"pad 3 with ekh 3: row 0 is the start alone",
       {1, 1, 16, 20, 5, 5, 3, 3, 1, 1, 3, 3, 1, 1},
       0},
      {"no padding, 7 x 7: the input in place", {1, 1, 24, 16, 7, 7, 3, 3, 1, 1, 0, 0, 1, 1}, 0},
      {"8 x 8 1x1: a pitch of 9", {2, 1, 16, 16, 8, 8, 1, 1, 1, 1, 0, 0, 1, 1}, 0},
      {"N 0: nothing written", {0, 1, 16, 16, 8, 8, 3, 3, 1, 1, 1, 1, 2, 2}, 0},
      {"group 2, 16 per group", {1, 2, 16, 16, 8, 8, 3, 3, 1, 1, 2, 2, 2, 2}, 0},
      {"group 2, 32 -> 16 per group, 1x3", {1, 2, 32, 16, 6, 9, 1, 3, 1, 2, 0, 2, 1, 3}, 0},
      {"stride 2, dilation 2 and 3, 5 x 7", {1, 1, 37, 40, 17, 19, 5, 3, 2, 2, 2, 3, 2, 3}, 0},
      {"dilation 2 on 28 x 28", {1, 1, 16, 16, 28, 28, 3, 3, 1, 1, 2, 2, 2, 2}, 0},
      {"dilation 4 on 28 x 28", {1, 1, 16, 16, 28, 28, 3, 3, 1, 1, 4, 4, 4, 4}, 0},
  };
  unsigned seed = 100;
  for (const Row &r : rows) {
    const Data d = makeData(r.c, seed += 5);
    for (uint32_t flags = 0; flags < 4; ++flags)
      for (uint32_t range : {0u, r.extra}) {
        if (range == 0 && flags > 0 && r.extra) continue;  // the range rows cover the dense case
        expectExecute(r.c, d, flags | range,
                      std::string(r.what) + kFlagName[flags] + (range ? " range" : ""));
        if (HasFatalFailure()) return;
      }
  }
}

// The add fusion reads the second input once, at the first block, even when it is the output
// itself (a sum accumulated in place).
TEST(Blk2x3DilationConvolution, TheSecondInputMayBeTheOutput) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Conv c{1, 1, 80, 16, 9, 9, 3, 3, 1, 1, 2, 2, 2, 2};
  Data d = makeData(c, 77);
  const std::vector<float> want = reference(c, d, 3, c.outImage());
  std::vector<float> out = d.addend, ws(size_t(workspaceOf(c) / 4));
  const gen::blk2x3_dilation_fusion_args fusion{3, out.data(), 0};
  execute(c, d, d.in.data(), out.data(), ws.data(), &fusion);
  for (size_t j = 0; j < want.size(); ++j) ASSERT_TRUE(sameBits(out[j], want[j])) << j;
}

// Within 1e-5 of the terms' size of torch's float64 dilated convolution.
TEST(Blk2x3DilationConvolution, AgreesWithTorch) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Conv all[] = {{1, 1, 80, 24, 12, 13, 3, 3, 1, 1, 2, 2, 2, 2},
                      {2, 1, 16, 20, 28, 28, 3, 3, 1, 1, 4, 4, 4, 4},
                      {1, 2, 16, 16, 9, 9, 3, 3, 1, 1, 3, 3, 3, 3},
                      {1, 1, 37, 32, 15, 17, 5, 3, 2, 1, 2, 1, 2, 3}};
  std::vector<std::vector<float>> nchw(std::size(all)), got(std::size(all));
  std::vector<Data> data;
  std::vector<TorchConv> convs;
  std::vector<std::string> labels;
  unsigned seed = 900;
  for (size_t i = 0; i < std::size(all); ++i) {
    const Conv &c = all[i];
    data.push_back(makeData(c, seed += 5));
    const Data &d = data.back();
    const int64_t HW = int64_t{c.H} * c.W, plane = int64_t{c.OH()} * c.OW();
    nchw[i] = yew_conv_kit::fromN16chw(d.in.data(), c.N, int64_t{c.G} * c.icg, HW);
    std::vector<float> out(size_t(c.N * c.outImage()));
    std::vector<float> ws(size_t(workspaceOf(c) / 4));
    execute(c, d, d.in.data(), out.data(), ws.data(), nullptr);
    got[i] = yew_conv_kit::fromN16chw(out.data(), c.N, int64_t{c.G} * c.ocg, plane);
  }
  for (size_t i = 0; i < std::size(all); ++i) {
    const Conv &c = all[i];
    TorchConv t{c.N,  c.G,  c.icg, c.ocg, c.H,      c.W,        c.kh,         c.kw,
                c.sh, c.sw, c.ph,  c.pw,  &nchw[i], &data[i].w, &data[i].bias};
    t.dilation_h = c.dh, t.dilation_w = c.dw;
    convs.push_back(t);
    labels.push_back(describe(c));
  }
  expectNearTorch(convs, got, labels);
}

}  // namespace
}  // namespace blk2x3_dilation_test
