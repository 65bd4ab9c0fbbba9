// The direct 3x3/5x5 convolution: every micro-kernel of the table against the ordered chain,
// the stores, the packer and the sizes, and whole drivers through conv_direct_execute over a
// table of shapes, bit for bit against the ordered reference and the operator library's FMA
// direct convolution, and within 1e-5 of torch's conv2d in double precision.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "generated_test_support.h"
#include "python_reference.h"
#include "yew/common/aligned_memory.h"
#include "yew/generated/conv_direct.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_direct.h"
#include "yew_x86_conv.h"

namespace direct_test {

using namespace yew_gen_test;

// acc[(r cols + c) B + b] chained over channels ascending, taps row-major, one fma each.
void microReference(int K, int S, int B, const float *window, int WR, int WC, int rows, int cols,
                    int count, const float *filter, float *acc) {
  // The loop adds onto whatever acc already holds, so count 0 leaves it as it was and a later call
  // can carry on an earlier chain. Tap t sits at filter row t / K and column t % K: with K 3, t 5
  // is row 1, column 2.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      for (int b = 0; b < B; ++b) {
        // A reference and not a local copy, because the starting value is the first addend of the
        // chain and the result has to land in the same element.
        float &a = acc[(static_cast<size_t>(r) * cols + c) * B + b];
        for (int i = 0; i < count; ++i)
          for (int t = 0; t < K * K; ++t)
            a = std::fma(window[(static_cast<size_t>(i) * WR + S * r + t / K) * WC + S * c + t % K],
                         filter[(static_cast<size_t>(i) * K * K + t) * B + b], a);
      }
}

// A buffer of n floats that ends at the guard page and starts 4 bytes past a 32-byte boundary
// when n x 4 is a multiple of 32: the kernels may assume no alignment.
struct Area {
  // Both initialisers read the parameter n, which hides the member of that name, so it does no
  // harm that buf is built before the member n is set.
  explicit Area(size_t n) : buf(n + 1), n(n) {}
  float *data() { return buf.data() + 1; }
  GuardedBuffer<float> buf;
  size_t n;
};

// Each row of the table runs over three area sizes and four ways of calling it. The two-call run
// shows that a kernel picks its sums up from acc and leaves them there in full, with no state kept
// between calls.
TEST(DirectMicroKernels, EveryRowFollowsTheOrderedChainAndSplitsByGroups) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (int i = 0; i < gen::kDirectMicroKernelRowCount; ++i) {
    const gen::DirectMicroKernelRow &row = gen::kDirectMicroKernelRows[i];
    // 24 for stride 1 and 12 for stride 2.
    const int T = 24 / row.S;
    // One register tile, a middle area, and the driver's largest area.
    const int areas[][2] = {{row.RT, row.CT}, {2 * row.RT, 3 * row.CT}, {T, T}};
    for (const auto &area : areas) {
      const int rows = area[0], cols = area[1];
      // Exactly the rows and columns the area reads, with none to spare: 24 rows at stride 1 with
      // K 3 need 23 + 3 = 26, and 12 rows at stride 2 with K 5 need 22 + 5 = 27. The same WR and
      // WC are the plane steps of the window.
      const int WR = row.S * (rows - 1) + row.K, WC = row.S * (cols - 1) + row.K;
      const int channels = 16;
      GuardedBuffer<float> window(static_cast<size_t>(channels) * WR * WC);
      GuardedBuffer<float> filter(static_cast<size_t>(channels) * row.K * row.K * row.B);
      const std::vector<float> wv = randomFloats(window.size(), 10 + i);
      const std::vector<float> fv = randomFloats(filter.size(), 20 + i);
      // The random values come in plain vectors, so they are copied into the guarded buffers the
      // kernel reads from.
      memcpy(window.data(), wv.data(), wv.size() * 4);
      memcpy(filter.data(), fv.data(), fv.size() * 4);
      const size_t n = static_cast<size_t>(rows) * cols * row.B;
      // Non-zero starting sums, so that a kernel which overwrites acc and does not add to it gives
      // a different result.
      const std::vector<float> start = randomFloats(n, 30 + i);
      const std::string what = std::string(row.name) + " " + std::to_string(rows) + "x" +
                               std::to_string(cols);
      // count 1 from zero: the plain cross-correlation; 3; 0 (unchanged); and channels 0-7
      // then 8-15 against one ordered pass over 0-15.
      struct Call {
        // A slice of channels, first to first + count - 1. The zero flag is read from the first
        // call of a run only, since it chooses how acc starts and not what a later call does.
        int first, count;
        bool zero;
      };
      const std::vector<std::vector<Call>> runs = {
          {{0, 1, true}}, {{0, 3, false}}, {{0, 0, false}}, {{0, 8, false}, {8, 8, false}}};
      for (const std::vector<Call> &run : runs) {
        // A fresh area for each run, so that no sums leak from one run into the next.
        Area acc(n);
        for (size_t e = 0; e < n; ++e) acc.data()[e] = run[0].zero ? 0.0f : start[e];
        // The reference chains from a copy of the same starting values; it must be taken before
        // the kernel changes acc.
        std::vector<float> want(acc.data(), acc.data() + n);
        // The slices of a run start at channel 0 and follow on without a gap, so one reference
        // pass over the total covers the same terms in the same order: 8 + 8 gives 0 to 15.
        int total = 0;
        for (const Call &c : run) total += c.count;
        microReference(row.K, row.S, row.B, window.data(), WR, WC, rows, cols, total,
                       filter.data(), want.data());
        // The kernel counts channels from the pointers it gets, so window and filter both move on
        // by whole channels: WR x WC floats in one, K x K x B in the other. acc stays put, because
        // the calls add to the same outputs.
        for (const Call &c : run)
          row.fn(window.data() + static_cast<size_t>(c.first) * WR * WC, WR, WC, rows, cols,
                 c.count, filter.data() + static_cast<size_t>(c.first) * row.K * row.K * row.B,
                 acc.data());
        ASSERT_TRUE(acc.buf.canariesIntact()) << what;
        for (size_t e = 0; e < n; ++e)
          ASSERT_TRUE(sameValue(want[e], acc.data()[e]))
              << what << " channels " << total << " in " << run.size() << " calls at " << e;
      }
    }
  }
}

TEST(DirectMicroKernels, NoRowsOrColumnsWriteNothing) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  // One channel is passed, so 64 floats cover the 8 x 8 window and 800 cover 25 taps by 32 output
  // channels.
  float window[64] = {}, filter[800] = {}, acc[4] = {-1, -1, -1, -1};
  for (int i = 0; i < gen::kDirectMicroKernelRowCount; ++i) {
    gen::kDirectMicroKernelRows[i].fn(window, 8, 8, 0, 3, 1, filter, acc);
    // A negative column count has to act as an empty range just as zero does, even though the row
    // count is positive here.
    gen::kDirectMicroKernelRows[i].fn(window, 8, 8, 3, -3, 1, filter, acc);
  }
  for (float a : acc) EXPECT_EQ(a, -1.0f);
}

// Stores: acc + bias for rows < TR, columns < TC and channels < the count only, each in its
// plane of the output block, through the 8- and 4-pixel groups and the one-by-one tail.
TEST(DirectStores, WriteAccumulatorPlusBiasOfTheValidOutputsOnly) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  struct Store {
    const char *name;
    // The macro gives every store the same signature, so all of them fit one pointer type and
    // share the loop below.
    void (*fn)(YNCR_DIRECT_STORE_ARGS);
    int B;
  };
  // B is the number of channels interleaved per pixel in the accumulator that the store reads; two
  // stores can share a B, as oc16 and oc16_w4 do.
  const Store stores[] = {{"oc32", gen::conv_direct_store_oc32, 32},
                          {"oc24", gen::conv_direct_store_oc24, 24},
                          {"oc16", gen::conv_direct_store_oc16, 16},
                          {"oc8", gen::conv_direct_store_oc8, 8},
                          {"oc16_w4", gen::conv_direct_store_oc16_w4, 16},
                          {"oc4_w4", gen::conv_direct_store_oc4_w4, 4}};
  // The block is at least as large as any case, so outputs beyond a case's rows or columns stay
  // inside the buffer and can be checked for stray writes.
  const int OH = 7, OW = 21;
  struct Case {
    int rows, cols, pitch, channels;
  };
  for (const Store &s : stores) {
    // 21 columns split as 8 + 8 + 4 + 1 and 17 as 8 + 8 + 1. A pitch above the column count, such
    // as 24 for 21, shows that rows are stepped by the pitch. B - 1 channels leave one lane that
    // must not be stored, and 0 rows must store nothing.
    const Case cases[] = {{1, 1, 3, 1},   {2, 8, 9, 3},   {3, 9, 9, s.B}, {7, 17, 18, s.B - 1},
                          {5, 21, 24, 5 < s.B ? 5 : s.B}, {0, 8, 8, s.B}, {3, 4, 4, s.B}};
    for (const Case &c : cases) {
      const std::vector<float> acc = randomFloats(static_cast<size_t>(OH) * c.pitch * s.B, 1);
      // Sized to the channel count and not to B, so a store that loads bias for channels that are
      // not there reads past the end of the buffer.
      GuardedBuffer<float> bias(static_cast<size_t>(c.channels));
      const std::vector<float> bv = randomFloats(bias.size(), 2);
      memcpy(bias.data(), bv.data(), bv.size() * 4);
      GuardedBuffer<float> out(static_cast<size_t>(s.B) * OH * OW);
      // A marker for elements nobody wrote; the loop below expects it at each output that is not
      // live.
      for (size_t i = 0; i < out.size(); ++i) out[i] = -777.0f;
      s.fn(acc.data(), bias.data(), c.rows, c.cols, c.pitch, out.data(), OH, OW, c.channels);
      ASSERT_TRUE(out.canariesIntact());
      // Walks the whole block and not just the valid part, so that a write outside it is found as
      // well.
      for (int o = 0; o < s.B; ++o)
        for (int r = 0; r < OH; ++r)
          for (int q = 0; q < OW; ++q) {
            const bool live = o < c.channels && r < c.rows && q < c.cols;
            // The store turns interleaved pixels into planes. With B 8, pitch 9, row 1, column 2
            // and channel 3 the sum is read from (9 + 2) x 8 + 3 = 91 and written to (3 x 7 + 1) x
            // 21 + 2 = 464.
            const float want =
                live ? acc[(static_cast<size_t>(r) * c.pitch + q) * s.B + o] + bv[o] : -777.0f;
            ASSERT_TRUE(sameValue(want, out[(static_cast<size_t>(o) * OH + r) * OW + q]))
                << s.name << " rows " << c.rows << " cols " << c.cols << " channels "
                << c.channels << " at " << o << "," << r << "," << q;
          }
    }
  }
}

TEST(DirectPacking, BlocksOf32ThenTheRestRoundedUpTo8) {
  struct Case {
    int cout, cin, kh, kw;
  };
  // 40: 32 + 8 and no zero column; 33: the last block 8 wide with 7 zeros; 25 and 31: one
  // 32-wide block; 1 and 65.
  const Case cases[] = {{40, 3, 3, 3}, {33, 2, 3, 3}, {25, 1, 5, 5}, {31, 2, 3, 3},
                        {1, 4, 3, 3},  {65, 1, 1, 1}, {16, 3, 5, 5}, {24, 2, 3, 3}};
  for (const Case &c : cases) {
    // Taps per output channel, 27 for 3 inputs and a 3x3 filter.
    const int64_t K = int64_t{c.cin} * c.kh * c.kw;
    const int64_t bytes = gen::conv_direct_packed_filter_bytes(c.cin, c.cout, c.kh, c.kw);
    // Eight floats, 32 bytes, for each tap and each group of 8 outputs, the last group rounded up.
    // 33 outputs with 2 inputs and 3x3 give 18 x 5 x 32 = 2880 bytes.
    ASSERT_EQ(bytes, K * ((c.cout + 7) / 8) * 32) << c.cout;
    std::vector<float> filter(static_cast<size_t>(c.cout * K));
    // Counting from 1 makes each weight different and none of them zero, so a misplaced weight
    // shows up and cannot pass for a padding column.
    for (size_t i = 0; i < filter.size(); ++i) filter[i] = static_cast<float>(i + 1);
    GuardedBuffer<float> packed(static_cast<size_t>(bytes / 4));
    gen::conv_direct_pack_filter(filter.data(), c.cout, c.cin, c.kh, c.kw, 1, 1, packed.data());
    ASSERT_TRUE(packed.canariesIntact());
    for (int o = 0; o < (c.cout + 7) / 8 * 8; ++o) {
      // j0 is the first channel of the block and B its width. For 33 outputs the padded count is
      // 40: channel 33 has j0 32, rest 8 and B 8. For 24 outputs there is a single block 24 wide.
      const int j0 = o / 32 * 32, rest = (c.cout + 7) / 8 * 8 - j0, B = rest >= 32 ? 32 : rest;
      for (int64_t k = 0; k < K; ++k) {
        const float want = o < c.cout ? filter[o * K + k] : 0.0f;
        // Blocks before this one take j0 floats per tap, hence the base j0 x K. Inside the block
        // the tap is the outer index and the channel the inner one.
        ASSERT_EQ(packed[j0 * K + k * B + (o - j0)], want) << c.cout << " channel " << o;
      }
    }
  }
}

TEST(DirectSizes, PackedFilterBytesRefuseNegativeAndOverflowingCounts) {
  // 40 outputs are 5 groups of 8, and 3 inputs of 3x3 are 27 taps. A count of zero is valid and
  // gives 0, which callers can tell apart from the -1 for a refused size.
  EXPECT_EQ(gen::conv_direct_packed_filter_bytes(3, 40, 3, 3), 3 * 5 * 9 * 32);
  EXPECT_EQ(gen::conv_direct_packed_filter_bytes(0, 40, 3, 3), 0);
  EXPECT_EQ(gen::conv_direct_packed_filter_bytes(-1, 40, 3, 3), -1);
  EXPECT_EQ(gen::conv_direct_packed_filter_bytes(3, 40, 3, -3), -1);
  // About 25 x 2^64 bytes, too many for 64 bits, so it has to be refused and not wrapped.
  EXPECT_EQ(gen::conv_direct_packed_filter_bytes(INT_MAX, INT_MAX, 5, 5), -1);
  // 68719476704 bytes: past 32 bits but valid, so the product must be formed in 64 bits.
  EXPECT_EQ(gen::conv_direct_packed_filter_bytes(INT_MAX, 8, 1, 1), int64_t{INT_MAX} * 32);
}

TEST(DirectSizes, WorkspaceFormulasAndTheirWorkedExamples) {
  struct Case {
    int K, S, H, W, cin, pad;
    int32_t bytes;
  };
  // The numbers add up from an accumulator, 64 bytes, the input window, rounding up to 64 bytes
  // and 8 bytes per tile. For 3x3 stride 1 at 224 x 224 with 3 inputs: 24 x 24 x 32 x 4 + 64 =
  // 73792, plus 26 x 26 x 4 x 3 = 8112 makes 81904, rounded to 81920, plus 10 x 10 tiles x 8 =
  // 82720.
  const Case cases[] = {
      {3, 1, 224, 224, 3, 1, 82720},    {3, 2, 224, 224, 3, 1, 26848},
      {3, 1, 1, 1, 1, 1, 76552},        {3, 1, 50, 30, 16, 1, 117056 + 48},
      {5, 1, 224, 224, 3, 2, 84000},    {5, 2, 224, 224, 3, 2, 28064},
      {5, 1, 5, 5, 1, 0, 76936},
      // INT32_MAX: exact fit and one past (3x3 s1, one tile).
      {3, 1, 1, 1, 794160, 1, 2147482440}, {3, 1, 1, 1, 794161, 1, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(gen::conv_direct_workspace_bytes(c.H, c.W, c.cin, c.S, c.S, c.pad, c.pad, c.K, c.K,
                                               7),
              c.bytes)
        << c.K << "x" << c.K << " s" << c.S << " " << c.H << "x" << c.W << " cin " << c.cin;
  }
  // 3x3 s1, 50 x 30, pad 1: the tile table starts at 117056 bytes.
  EXPECT_EQ(gen::conv_direct_tile_table_offset(3, 1, 16), 117056);
  // 3136 is one 28 x 28 window of floats, 28 being 24 + 5 - 1. The sum 95744 is already a multiple
  // of 64, so no rounding appears in it.
  EXPECT_EQ(gen::conv_direct_tile_table_offset(5, 1, 7), 73792 + 3136 * 7);
  // Other strides or filters: no workspace.
  EXPECT_EQ(gen::conv_direct_workspace_bytes(10, 10, 3, 1, 2, 1, 1, 3, 3, 8), 0);
  // An unsupported shape gives 0, while the -1 in the table above stands for a size that does not
  // fit in int32.
  EXPECT_EQ(gen::conv_direct_workspace_bytes(10, 10, 3, 1, 1, 1, 1, 3, 5, 8), 0);
  EXPECT_EQ(gen::conv_direct_workspace_bytes(10, 10, 3, 3, 3, 1, 1, 3, 3, 8), 0);
  EXPECT_EQ(gen::conv_direct_workspace_bytes(10, 10, 3, 1, 1, 0, 0, 1, 1, 8), 0);
}

TEST(DirectSizes, TileMultiplesAndLeastMultiple) {
  // Each entry is the output channel count, then the expected row multiple and column multiple.
  const int want[][3] = {{8, 3, 3},  {16, 2, 3}, {24, 2, 2}, {32, 1, 3}, {40, 3, 3},
                         {48, 2, 3}, {56, 2, 6}, {64, 1, 3}, {72, 3, 3}, {88, 2, 6}};
  for (const auto &w : want) {
    // Starting at 0, which is no expected answer, exposes a multiple that the call did not write.
    int rm = 0, cm = 0;
    gen::conv_direct_f5x5s2_tile_multiples(w[0], &rm, &cm);
    EXPECT_EQ(rm, w[1]) << w[0];
    EXPECT_EQ(cm, w[2]) << w[0];
  }
  EXPECT_EQ(gen::conv_direct_least_multiple(3, 2), 6);
  EXPECT_EQ(gen::conv_direct_least_multiple(4, 2), 4);
  // The first number is odd, so the least multiple is 3999999998, which does not fit an int. The
  // same -1 answers a zero argument.
  EXPECT_EQ(gen::conv_direct_least_multiple(1999999999, 2), -1);
  EXPECT_EQ(gen::conv_direct_least_multiple(0, 3), -1);
  EXPECT_EQ(gen::conv_direct_least_multiple(3, 0), -1);
}

TEST(DirectSizes, ApplicabilityNeedsEqualStridesASquareFilterAndRoom) {
  EXPECT_EQ(gen::conv_direct_supported(5, 5, 0, 3, 3, 1, 1, 0, 0), 1);
  // Padding counts on both sides: 1 + 2 x 1 = 3 is just enough for a 3x3 filter.
  EXPECT_EQ(gen::conv_direct_supported(1, 1, 0, 3, 3, 2, 2, 1, 1), 1);
  EXPECT_EQ(gen::conv_direct_supported(1, 1, 0, 3, 3, 1, 1, 0, 1), 0);  // 1 + 0 < 3
  EXPECT_EQ(gen::conv_direct_supported(4, 4, 0, 5, 5, 1, 1, 0, 0), 0);
  EXPECT_EQ(gen::conv_direct_supported(9, 9, 0, 3, 3, 1, 2, 0, 0), 0);
  EXPECT_EQ(gen::conv_direct_supported(9, 9, 0, 3, 5, 1, 1, 0, 0), 0);
  EXPECT_EQ(gen::conv_direct_supported(9, 9, 0, 7, 7, 1, 1, 0, 0), 0);
}

TEST(DirectPadPlanes, BordersAndDroppedRowsAndColumns) {
  const int R = 3, M = 4, planes = 2;
  std::vector<float> src(R * M * planes);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i + 1);
  struct Case {
    int left, right, bottom, top;
  };
  for (const Case &c : {Case{1, 2, 1, 2}, Case{0, -1, -1, 0}, Case{2, 0, 0, 1}, Case{0, 0, 0, 0}}) {
    // Negative right or bottom amounts cut the source: with -1 for both, 3 x 4 planes become 2 x
    // 3. The case 1, 2, 1, 2 grows them to 6 x 7, and the first source element lands at row 2,
    // column 1.
    const int rows = R + c.top + c.bottom, width = M + c.left + c.right;
    GuardedBuffer<float> dst(static_cast<size_t>(rows) * width * planes);
    gen::conv_direct_pad_planes(src.data(), R, M, planes, c.left, c.right, c.bottom, c.top,
                                dst.data());
    ASSERT_TRUE(dst.canariesIntact());
    for (int p = 0; p < planes; ++p)
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
          // Maps an output position back to the source; anything that falls outside it must be
          // zero.
          const int sy = y - c.top, sx = x - c.left;
          const float want = sy >= 0 && sy < R && sx >= 0 && sx < M ? src[(p * R + sy) * M + sx] : 0.0f;
          ASSERT_EQ(dst[(static_cast<size_t>(p) * rows + y) * width + x], want)
              << c.left << " " << c.right << " " << c.bottom << " " << c.top;
        }
  }
}

// Both cursors walk the same windows of a 3x3 stride-1 walk over 30 x 50 padded by 1 (26-wide
// windows overlapping by 2), and the packing one writes what the window packer writes.
TEST(DirectWindowCursors, WalkOverlappingWindowsAndPackThem) {
  // T is 24 outputs plus K - S rows of overlap, so successive windows start 24 apart.
  const int H = 30, W = 50, C = 2, K = 3, S = 1, pad = 1, T = 26;
  const std::vector<float> input = randomFloats(static_cast<size_t>(C) * H * W, 4);
  // Exclusive ends in image coordinates, 31 and 51; the walk starts at -1 because of the padding.
  const int end_row = H + pad, end_col = W + pad;
  int row = -pad, col = -pad, prow = -pad, pcol = -pad, out_row = 0, out_col = 0;
  std::vector<int> seen;
  // The walk should end by itself after six windows; the limit only keeps a cursor that never
  // finishes from hanging the test.
  for (int step = 0; step < 100; ++step) {
    // Saved first, because the packing cursor moves prow and pcol on to the next window before it
    // returns.
    const int at_row = prow, at_col = pcol;
    // Both buffers start from the same filler, so comparing them in full also shows floats written
    // past the rows x cols of a short window.
    std::vector<float> packed(static_cast<size_t>(C) * T * T, -1.0f), want(packed);
    int prows = 0, pcols = 0;
    if (!gen::conv_direct_pack_next_window(input.data(), H, W, C, K, K, S, S, -pad, end_col,
                                           end_row, T, &prow, &pcol, packed.data(), &prows, &pcols))
      break;
    int rows = 0, cols = 0;
    ASSERT_EQ(row, at_row);
    ASSERT_EQ(col, at_col);
    // This cursor takes the end row before the end column, the packing one the other way round.
    // The last argument, 56, is the summed width 26 + 26 + 4 of one row of windows, at which
    // out_col returns to 0.
    gen::conv_direct_next_window(&row, &col, -pad, end_row, end_col, T, K, K, S, S, &rows, &cols,
                                 &out_row, &out_col, 56);
    ASSERT_EQ(rows, prows);
    ASSERT_EQ(cols, pcols);
    gen::conv_direct_pack_input_window(input.data(), H, W, C, at_row, at_col, want.data(), rows, cols);
    for (size_t i = 0; i < packed.size(); ++i) ASSERT_EQ(packed[i], want[i]) << "window " << step;
    seen.insert(seen.end(), {at_row, at_col, rows, cols});
  }
  // Rows from -1 and 23, columns from -1, 23 and 47; the last ones shorter.
  const std::vector<int> expected = {-1, -1, 26, 26, -1, 23, 26, 26, -1, 47, 26, 4,
                                     23, -1, 8, 26,  23, 23, 8, 26,  23, 47, 8, 4};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(out_row, 34);  // back to 0 after every 26 + 26 + 4 columns: down 26, then 8
  EXPECT_EQ(out_col, 0);
}

struct Shape {
  int N, Cin, Cout, H, W, K, S, pad_h, pad_w;
  int OH() const { return (H + 2 * pad_h - K) / S + 1; }
  int OW() const { return (W + 2 * pad_w - K) / S + 1; }
  // Must hold before OH or OW is used. Integer division rounds towards zero, so 4 rows without
  // padding under a 5-tap filter at stride 2 would give -1 / 2 + 1 = 1 output row where there is
  // none.
  bool runs() const { return H + 2 * pad_h >= K && W + 2 * pad_w >= K; }
};

std::string describe(const Shape &s) {
  std::ostringstream o;
  o << "N " << s.N << " Cin " << s.Cin << " Cout " << s.Cout << " " << s.H << "x" << s.W << " k"
    << s.K << " s" << s.S << " pad " << s.pad_h << "," << s.pad_w;
  return o.str();
}

// Every value of each list meets the others in turn; then the edge cases by name.
std::vector<Shape> shapes() {
  const int cins[] = {1, 3, 5, 8, 9, 16, 20}, couts[] = {1, 5, 8, 24, 25, 32, 40, 56, 64, 65};
  const int sizes[] = {1, 5, 7, 13, 24, 25, 30, 50, 56};
  std::vector<Shape> v;
  for (int i = 0; i < 72; ++i) {
    Shape s{};
    s.N = i % 5 == 0 ? 3 : 1;
    s.Cin = cins[i % 7];
    s.Cout = couts[i % 10];
    s.K = i % 2 ? 5 : 3;
    s.S = (i / 2) % 2 ? 2 : 1;
    s.H = sizes[i % 9];
    // A different step through the list from the one for H, so that many shapes are not square: i
    // 1 gives 5 x 50.
    s.W = sizes[(i * 4 + 3) % 9];
    s.pad_h = i % 3;
    s.pad_w = (i / 3) % 3;
    // Keep the ordered reference cheap: the largest planes with fewer channels.
    if (s.H * s.W > 1000 && s.Cin * s.Cout > 400) s.Cin = 3;
    // Shapes with no output are dropped, such as the first, 1 row without padding under a 3x3
    // filter. Enough have to remain for the library comparison, which asks for more than 60
    // shapes.
    if (s.runs()) v.push_back(s);
  }
  const Shape named[] = {
      {1, 3, 5, 10, 10, 3, 1, 13, 13},   // padding past the filter: tiles of bias only
      {1, 2, 8, 10, 6, 3, 1, 13, 1},     // the same for rows only
      {1, 1, 32, 5, 5, 5, 1, 0, 0},      // one output, a 5 x 7 window
      {1, 5, 5, 5, 5, 5, 2, 2, 2},       // 3 x 3 out, one 8-wide block
      {1, 3, 56, 56, 56, 5, 1, 2, 2},    // tiles at 0, 24, 48; 32 + 24
      {1, 2, 7, 4, 6, 5, 2, 1, 1},       // H + 2 pad = 6: one output row
      {1, 8, 16, 9, 9, 3, 1, 1, 1},      // Cin 8 exactly
      {1, 9, 24, 9, 9, 3, 2, 1, 1},      // Cin 9: 8 + 1
      {1, 4, 64, 1, 1, 3, 1, 1, 1},      // one pixel, only the centre tap
      {1, 16, 40, 50, 30, 3, 1, 1, 1},   // bottom tiles with 2 rows
      {1, 3, 8, 7, 7, 3, 2, 1, 1},       // stride 2, 4 x 4 out
      {3, 5, 65, 13, 25, 3, 2, 0, 2},    // three images
  };
  v.insert(v.end(), named, named + sizeof(named) / sizeof(named[0]));
  return v;
}

// Layouts, outermost first: input N, Cin, H, W; filter Cout, Cin, K, K; bias Cout; out N, Cout,
// OH, OW. The filter is kept unpacked so that the references can read it.
struct ConvRun {
  std::vector<float> input, filter, bias, out;
};

// (taps from +0 over channels ascending, taps row-major, one fma each) + bias.
std::vector<float> orderedReference(const Shape &s, const ConvRun &r) {
  const int OH = s.OH(), OW = s.OW();
  std::vector<float> out(static_cast<size_t>(s.N) * s.Cout * OH * OW);
  for (int n = 0; n < s.N; ++n)
    for (int o = 0; o < s.Cout; ++o)
      for (int y = 0; y < OH; ++y)
        for (int x = 0; x < OW; ++x) {
          // The bias joins after the last tap. Starting the chain from it would round differently
          // and break the bit for bit comparison.
          float acc = 0.0f;
          for (int i = 0; i < s.Cin; ++i)
            for (int ky = 0; ky < s.K; ++ky)
              for (int kx = 0; kx < s.K; ++kx) {
                // Image coordinates of the tap; with padding 1, the first tap of output row 0 is
                // at row -1 and reads as zero.
                const int iy = y * s.S + ky - s.pad_h, ix = x * s.S + kx - s.pad_w;
                const float v = iy >= 0 && iy < s.H && ix >= 0 && ix < s.W
                                    ? r.input[((static_cast<size_t>(n) * s.Cin + i) * s.H + iy) * s.W + ix]
                                    : 0.0f;
                acc = std::fma(v, r.filter[((static_cast<size_t>(o) * s.Cin + i) * s.K + ky) * s.K + kx], acc);
              }
          out[((static_cast<size_t>(n) * s.Cout + o) * OH + y) * OW + x] = acc + r.bias[o];
        }
  return out;
}

ConvRun run(const Shape &s, unsigned seed) {
  ConvRun r;
  // Uses three seeds in a row, which is why callers step theirs by 3 from shape to shape.
  r.input = randomFloats(static_cast<size_t>(s.N) * s.Cin * s.H * s.W, seed);
  r.filter = randomFloats(static_cast<size_t>(s.Cout) * s.Cin * s.K * s.K, seed + 1);
  r.bias = randomFloats(static_cast<size_t>(s.Cout), seed + 2);
  const int64_t pbytes = gen::conv_direct_packed_filter_bytes(s.Cin, s.Cout, s.K, s.K);
  std::vector<float> packed(static_cast<size_t>(pbytes / 4));
  gen::conv_direct_pack_filter(r.filter.data(), s.Cout, s.Cin, s.K, s.K, s.S, s.S, packed.data());
  const int32_t wbytes =
      gen::conv_direct_workspace_bytes(s.H, s.W, s.Cin, s.S, s.S, s.pad_h, s.pad_w, s.K, s.K, s.Cout);
  // The checks here are EXPECT because ASSERT cannot be used in a function that returns a value;
  // the run goes on after a failure and the caller has to look for it.
  EXPECT_GT(wbytes, 0) << describe(s);
  // Exactly the size the formula gives, so a driver that needs more than it announced damages the
  // canaries checked below.
  GuardedBuffer<float> ws(static_cast<size_t>(wbytes) / 4);
  GuardedBuffer<float> bias(r.bias.size());
  memcpy(bias.data(), r.bias.data(), r.bias.size() * 4);
  GuardedBuffer<float> out(static_cast<size_t>(s.N) * s.Cout * s.OH() * s.OW());
  for (size_t i = 0; i < out.size(); ++i) out[i] = std::nanf("");  // every element is written
  gen::conv_direct_execute(r.input.data(), s.N, 1, s.H, s.W, s.Cin, s.S, s.S, s.pad_h, s.pad_w, 0,
                           packed.data(), s.K, s.K, s.Cout, ws.data(), out.data(), bias.data());
  EXPECT_TRUE(out.canariesIntact()) << describe(s);
  EXPECT_TRUE(ws.canariesIntact()) << describe(s);
  r.out.assign(out.data(), out.data() + out.size());
  return r;
}

// The operator library's FMA direct convolution, image by image, on its own packing.
std::vector<float> library(const Shape &s, const ConvRun &r) {
  const int64_t pbytes = yew_x86_conv_direct_packed_size_fma(s.Cin, s.Cout, s.K, s.K);
  const int64_t wbytes = yew_x86_conv_direct_workspace_size_fma(s.H, s.W, s.Cin, s.S, s.S, s.pad_h,
                                                               s.pad_w, s.K, s.K, s.Cout);
  // An empty result means the library gives no size for this shape; the caller skips it and does
  // not count it as a mismatch.
  if (pbytes <= 0 || wbytes <= 0) return {};
  std::vector<float> packed(static_cast<size_t>(pbytes / 4));
  yew_x86_conv_direct_pack_fma(r.filter.data(), s.Cout, s.Cin, s.K, s.K, s.S, s.S, packed.data());
  // Released by hand at the end, so there must be no early return between here and alignedFree.
  float *ws = static_cast<float *>(yew::common::alignedAlloc(static_cast<size_t>(wbytes), 64));
  const size_t in_image = static_cast<size_t>(s.Cin) * s.H * s.W,
               out_image = static_cast<size_t>(s.Cout) * s.OH() * s.OW();
  std::vector<float> out(out_image * s.N);
  // The library call handles one image, so input and output move on by a whole image each time
  // while the packed filter and the workspace are reused.
  for (int n = 0; n < s.N; ++n)
    yew_x86_conv_direct_forward_fma(r.input.data() + n * in_image, s.H, s.W, s.Cin, s.S, s.S,
                                    s.pad_h, s.pad_w, r.filter.data(), packed.data(), s.K, s.K,
                                    s.Cout, ws, out.data() + n * out_image, r.bias.data());
  yew::common::alignedFree(ws);
  return out;
}

TEST(DirectConvolution, EqualsTheOrderedReferenceAndTheLibraryBitForBit) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const bool libraryRuns = __builtin_cpu_supports("avx2");  // the library's FMA level
  unsigned seed = 100;
  int crossed = 0;
  for (const Shape &s : shapes()) {
    const ConvRun r = run(s, seed);
    seed += 3;
    // Failures inside run do not stop the test by themselves; this does, before its output is
    // compared.
    if (HasFailure()) return;
    const std::vector<float> want = orderedReference(s, r);
    ASSERT_EQ(want.size(), r.out.size());
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_TRUE(sameValue(want[i], r.out[i]))
          << describe(s) << " at " << i << ": " << want[i] << " vs " << r.out[i];
    if (!libraryRuns) continue;
    const std::vector<float> lib = library(s, r);
    if (lib.empty()) continue;
    ++crossed;
    for (size_t i = 0; i < lib.size(); ++i)
      ASSERT_TRUE(sameValue(lib[i], r.out[i])) << "library, " << describe(s) << " at " << i;
  }
  // Keeps the comparison from passing emptily: if the library returned no size for many shapes,
  // the loop would skip them without a word.
  if (libraryRuns) { EXPECT_GT(crossed, 60); }
}

// A padding of 13 around a 10 x 10 image: the tile at output row 24 reads rows from 11 on,
// all outside the image, so those outputs are the bias exactly.
TEST(DirectConvolution, PaddingPastTheFilterGivesBiasOnlyTiles) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  // The output is 10 + 26 - 3 + 1 = 34 rows, so a second row of tiles starts at 24.
  const Shape s{1, 3, 5, 10, 10, 3, 1, 13, 13};
  const ConvRun r = run(s, 7);
  ASSERT_EQ(s.OH(), 34);
  for (int o = 0; o < s.Cout; ++o)
    for (int y = 24; y < s.OH(); ++y)
      for (int x = 0; x < s.OW(); ++x)
        ASSERT_EQ(r.out[(static_cast<size_t>(o) * s.OH() + y) * s.OW() + x], r.bias[o]) << y << "," << x;
}

TEST(DirectConvolution, OtherStridesAndFiltersLeaveTheOutputUntouched) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  // The filter has room for the largest combination, 7x7 with 2 inputs and 8 outputs.
  const std::vector<float> input = randomFloats(2 * 9 * 9, 1), filter(8 * 2 * 49, 0.5f),
                           bias(8, 1.0f);
  std::vector<float> ws(1 << 16);
  // Stride down, stride across, filter height, filter width; each breaks the rule of equal strides
  // of 1 or 2 with a square 3x3 or 5x5 filter.
  const int combos[][4] = {{1, 2, 3, 3}, {2, 1, 3, 3}, {3, 3, 3, 3}, {1, 1, 3, 5},
                           {1, 1, 1, 1}, {1, 1, 7, 7}, {2, 2, 4, 4}, {0, 0, 3, 3}};
  for (const auto &c : combos) {
    std::vector<float> out(8 * 81, -5.0f);
    gen::conv_direct_execute(input.data(), 1, 1, 9, 9, 2, c[0], c[1], 1, 1, 0, filter.data(), c[2],
                             c[3], 8, ws.data(), out.data(), bias.data());
    for (float v : out) ASSERT_EQ(v, -5.0f) << c[0] << "," << c[1] << " k " << c[2] << "x" << c[3];
  }
}

TEST(DirectConvolution, AgreesWithTorch) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const std::vector<Shape> all = shapes();
  std::vector<ConvRun> runs;
  unsigned seed = 5000;
  // All runs are finished before the loop below takes pointers into them, since a growing vector
  // may move its elements.
  for (const Shape &s : all) runs.push_back(run(s, seed += 3));
  std::vector<TorchConv> convs;
  for (size_t i = 0; i < all.size(); ++i) {
    const Shape &s = all[i];
    convs.push_back({s.N, 1, s.Cin, s.Cout, s.H, s.W, s.K, s.K, s.S, s.S, s.pad_h, s.pad_w,
                     &runs[i].input, &runs[i].filter, &runs[i].bias});
  }
  // One call for all shapes. out[0] holds the outputs of all of them end to end and out[1] the
  // matching sums of term sizes, so a single index serves both.
  const std::vector<yew_x86_test::Values> out = torchConv2d(convs);
  if (HasFatalFailure()) return;
  ASSERT_EQ(out.size(), 2u);
  size_t at = 0;
  for (size_t s = 0; s < all.size(); ++s)
    for (float v : runs[s].out) {
      // Checked before each read, so a result that is too short fails here; the count after the
      // loops catches one that is too long. The tolerance below has a floor: a term sum of 40
      // allows 4e-4, one of 0.2 still allows 1e-5.
      ASSERT_LT(at, out[0].size());
      // 1e-5 relative to the sum of the terms' sizes: up to 500 products rounded in float32.
      ASSERT_NEAR(v, out[0][at], 1e-5 * std::max(1.0, out[1][at]))
          << describe(all[s]) << " at " << at;
      ++at;
    }
  EXPECT_EQ(at, out[0].size());
}

}  // namespace direct_test
