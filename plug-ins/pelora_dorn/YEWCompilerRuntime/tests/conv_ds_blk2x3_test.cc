// The generated depthwise n16chw convolution with 2x3 tiles: every micro-kernel of the table
// through its selector against the operator library's ordered depthwise reference (with the
// scaled addition, the ReLU's NaN and -0 and canaries around each tile), the selectors' refusals,
// the whole convolution through its entry bit for bit over kernels, strides, channels, output
// sizes, pads, images and every post-operation in a workspace of exactly the queried size, the
// packers and sizes of the six types, and torch.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "conv_pointwise_support.h"
#include "float_bits.h"
#include "generated_test_support.h"
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_ds_blk2x3/conv_n16chw_general_ds_blk2x3_table.h"
#include "reference/conv_kit.h"

namespace ds_blk2x3_test {
namespace {

using namespace yew_gen_test;
using pelora_testing::fmaOrder;
using yew::neuron::runtime::x86::DepthwiseFusion;
using yew_conv_kit::roundTo16;

// Fills workspaces and packed buffers before a call, so a float that is used without having been
// written turns up in the results as NaN.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// This bit pattern is itself a quiet NaN, so a canary that gets drawn into arithmetic poisons the
// sum, and one that is merely overwritten loses its payload.
constexpr uint32_t kCanary = 0x7fc0dead;

float canary() { return yew_runtime_test::floatOf(kCanary); }
// Compares bits because the canary is a NaN, and a NaN never equals itself under ==.
bool isCanary(float f) { return yew_runtime_test::bitsOf(f) == kCanary; }

// The fused ReLU of the micro-kernels: max(0, v), so NaN and either zero pass.
float maxZero(float v) { return v < 0.0f ? 0.0f : v; }

// One output value after the post-operations: plain, the add member (one extra input), or the
// tile sum over extra (any other count, ReLU after the sum with NaN and -0 to +0).
struct Post {
  // Bit 0 asks for the ReLU and bit 1 for the sum with the extra inputs. apply() looks at no other
  // bit, so the slice bit 0x20 may stay set.
  uint32_t flags = 0;
  // Scales the convolution, not the extra inputs, and has no effect unless bit 1 of flags is set.
  float alpha = 1.0f;
  std::vector<float> coefficients;
  // The position at indexes every extra input alike, so they must share one layout with the
  // output. Without bit 1 extra is never touched and may be empty.
  float apply(float conv, const std::vector<const float *> &extra, size_t at) const {
    if (!(flags & 2)) return (flags & 1) ? maxZero(conv) : conv;
    // One extra input takes the add member's path, whose ReLU keeps NaN and -0. With alpha 0.75,
    // conv 2, coefficient 1.5 and an extra value of -2 the sum is 1.5 - 3 = -1.5, which the ReLU
    // turns into 0.
    if (coefficients.size() == 1) {
      const float v = fmaOrder(coefficients[0], extra[0][at], alpha * conv);
      return (flags & 1) ? maxZero(v) : v;
    }
    // With no coefficients the loop below does nothing, yet the result is still alpha * conv: a
    // sum of 0 inputs differs from having no sum flag.
    float v = alpha * conv;
    // The inputs are added in index order with one step each. Another order could round
    // differently, and the callers compare exact values.
    for (size_t i = 0; i < coefficients.size(); ++i) v = fmaOrder(coefficients[i], extra[i][at], v);
    return (flags & 1) ? yew_conv_kit::reluOf(v) : v;
  }
};

// The library's ordered depthwise chain (bias, taps row by row, one fused step each, padding
// read as 0) for each image of nchw data: filters C x k x k.
std::vector<float> depthwiseChain(const std::vector<float> &in, int N, int C, int H, int W, int k,
                                  int s, int pad, const std::vector<float> &filters,
                                  const std::vector<float> &bias, int *Ho, int *Wo) {
  // The reference takes one image at a time, so each is cut out of the batch and the results are
  // appended in image order. Ho and Wo are rewritten with the same values for every image and stay
  // untouched when N is 0.
  std::vector<float> out;
  const size_t image = size_t(C) * H * W;
  for (int n = 0; n < N; ++n) {
    const std::vector<float> one(in.begin() + n * image, in.begin() + (n + 1) * image);
    const std::vector<float> r = yew_x86_test::referenceDepthwise(
        one, C, H, W, k, s, pad, pad, filters, bias.data(), true, Ho, Wo);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// Packed 16-lane filter block of C x k x k filters.
std::vector<float> packed16(const std::vector<float> &filters, int C, int k) {
  // The generated functions take their sizes by pointer to int32_t. The one side kk is passed for
  // both height and width, so this helper serves square kernels alone.
  const int32_t c = C, kk = k;
  // The size query answers in bytes. For C 20 and k 3 it gives 1152, hence 288 floats: 20 channels
  // rounded up to 32, times 9 taps.
  std::vector<float> p(gen::conv_n16chw_general_ds_blk2x3_packed_filter_bytes(&c, &kk, &kk) / 4);
  gen::conv_n16chw_general_ds_blk2x3_pack_filter(filters.data(), &c, &kk, &kk, p.data());
  return p;
}

// Returns a reference into the static table. A pair that is not in the table throws, so the test
// fails instead of going on with some other driver.
const gen::DsBlk2x3Driver &driverOf(int k, int s) {
  for (int i = 0; i < gen::kDsBlk2x3DriverCount; ++i)
    if (gen::kDsBlk2x3Drivers[i].k == k && gen::kDsBlk2x3Drivers[i].s == s)
      return gen::kDsBlk2x3Drivers[i];
  throw "no driver";
}

// Builds the expected names from the axes and compares them with the tables: 6 kernels by 2
// strides give 12 drivers, and each has 2 kinds by 2 row counts by 3 column counts, so 144 members
// in all.
TEST(DsBlk2x3Table, NamesFollowTheRuleOverTheWholeGrid) {
  std::vector<std::string> names, formed, drivers, formedDrivers;
  for (int i = 0; i < gen::kDsBlk2x3MemberCount; ++i)
    names.push_back(gen::kDsBlk2x3Members[i].name);
  for (int i = 0; i < gen::kDsBlk2x3DriverCount; ++i)
    drivers.push_back(gen::kDsBlk2x3Drivers[i].name);
  for (int k : {1, 3, 5, 7, 9, 11})
    for (int s : {1, 2}) {
      // For k 3 and s 1 the stem ends in f3x3s1, which is the driver's whole name. A member adds
      // its kind and tile, as in _add_oc16_r2c3.
      const std::string stem = "conv_n16chw_general_ds_blk2x3_f" + std::to_string(k) + "x" +
                               std::to_string(k) + "s" + std::to_string(s);
      formedDrivers.push_back(stem);
      for (const char *post : {"", "_add"})
        for (int R : {1, 2})
          for (int Q : {1, 2, 3})
            formed.push_back(stem + post + "_oc16_r" + std::to_string(R) + "c" + std::to_string(Q));
    }
  EXPECT_TRUE(yew_conv_kit::sameNames(names, formed));
  EXPECT_TRUE(yew_conv_kit::sameNames(drivers, formedDrivers));
  for (int i = 0; i < gen::kDsBlk2x3DriverCount; ++i) {
    const gen::DsBlk2x3Driver &d = gen::kDsBlk2x3Drivers[i];
    // The plane flag needs half the kernel to reach at least one stride. With stride 1 that holds
    // from 3x3 on (1 >= 1), while with stride 2 3x3 fails (1 < 2) and 5x5 is the first to pass (2
    // >= 2).
    EXPECT_EQ(d.plane, d.k > 1 && d.k / 2 >= d.s) << d.name;
  }
}

// One member's tile through its selector: the receptive field a pixel wider than read, the
// output rows a pixel wider than written, canaries everywhere else. Channel 0's bias is NaN,
// channel 1 sums to -0 (bias -0, zero taps over negative input, -0 second input), channel 2 is
// far below zero; the rest is random.
struct TileRun {
  int k, s, R, Q;
  // inPlace hands the output tile over as the second input as well. nullStrides drops the output
  // stride, and the source stride too when k is 1, so it suits one-row tiles.
  bool add, relu, inPlace, nullStrides;
};

// Runs one member on a single tile with no padding and checks each output float against the
// reference, then the pixel to the right of each row and the guards of the written buffer.
void runTile(const gen::DsBlk2x3Member &m, const TileRun &t) {
  const int K = m.k, S = m.s, R = m.R, Q = m.Q;
  // The input a tile of R x Q outputs reads. For K 3, S 2 and a 2x3 tile that is 2 * 1 + 3 = 5
  // rows and 2 * 2 + 3 = 7 columns.
  const int rows = S * (R - 1) + K, cols = S * (Q - 1) + K;
  // Strides count floats, and the extra pixel in each makes them differ from the tile's own width:
  // for 7 columns read the source stride is 8 * 16 = 128, for 3 columns written the output stride
  // is 64.
  const int32_t srcStride = (cols + 1) * 16, dstStride = (Q + 1) * 16;
  std::vector<float> planes = randomFloats(size_t(16) * rows * cols, 11 + K * 7 + S);
  // The planes are stored channel by channel, so channel 1 begins at rows * cols. Its values cycle
  // through -0.5, -1.5 and -2.5, all negative, so that a zero tap yields -0 and not +0.
  for (int p = 0; p < rows * cols; ++p) planes[size_t(rows) * cols + p] = -0.5f - (p % 3);
  std::vector<float> filters = randomFloats(size_t(16) * K * K, 13 + K),
                     bias = randomFloats(16, 17);
  // Together with the bias of -0 the chain for channel 1 adds -0 to -0 at each tap and ends at -0,
  // which shows whether the kernel and its ReLU keep the sign of zero.
  for (int t2 = 0; t2 < K * K; ++t2) filters[size_t(K) * K + t2] = 0.0f;
  bias[0] = kNaN;
  bias[1] = -0.0f;
  bias[2] = -1000.0f;
  const std::vector<float> filter = packed16(filters, 16, K);
  GuardedBuffer<float> src(size_t(srcStride) * rows), dst(size_t(dstStride) * R),
      second(size_t(dstStride) * R), gfilter(filter.size()), gbias(16);
  // The spare column keeps these NaN canaries, so a kernel that folds the pixel beyond its
  // footprint into a sum gives NaN and fails the comparison.
  for (size_t i = 0; i < src.size(); ++i) src[i] = canary();
  // Turns the channel-first planes into rows of 16-lane pixels, the layout the kernels read. The
  // filter is packed from the same channel order, so lane l is channel l throughout.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      for (int l = 0; l < 16; ++l)
        src[size_t(y) * srcStride + x * 16 + l] = planes[(size_t(l) * rows + y) * cols + x];
  std::copy(filter.begin(), filter.end(), gfilter.data());
  std::copy(bias.begin(), bias.end(), gbias.data());
  const std::vector<float> addValues = randomFloats(second.size(), 19);
  for (size_t i = 0; i < dst.size(); ++i) {
    // Lane 1 belongs to channel 1. Its second input must be -0 as well, because adding any +0 or
    // other number would hide the sign of the zero under test.
    second[i] = i % 16 == 1 ? -0.0f : addValues[i];
    dst[i] = t.inPlace ? second[i] : canary();
  }
  // Both buffers are copied before the call. An in-place run overwrites its second input, so the
  // expected sums need the old values, and the spare column is compared with what it held before.
  const std::vector<float> keep(dst.data(), dst.data() + dst.size()),
      addCopy(second.data(), second.data() + second.size());
  int Ho = 0, Wo = 0;
  // No padding is used because the planes hold exactly the tile's footprint. The reference must
  // therefore come out at R x Q, which the two assertions below confirm before conv is indexed.
  const std::vector<float> conv = yew_x86_test::referenceDepthwise(
      planes, 16, rows, cols, K, S, 0, 0, filters, bias.data(), true, &Ho, &Wo);
  ASSERT_EQ(R, Ho);
  ASSERT_EQ(Q, Wo);
  const float scales[2] = {0.75f, 1.5f};
  const int32_t channels = 16, relu = t.relu ? 3 : 2;  // only bit 0 counts
  const gen::DsBlk2x3Driver &d = driverOf(K, S);
  // Plain members get a null second input, and a null scale pointer in the call below, which shows
  // that they do not read either.
  const float *addSrc = m.add ? (t.inPlace ? dst.data() : second.data()) : nullptr;
  (m.add ? d.select_add : d.select)(src.data(), addSrc, dst.data(), gfilter.data(), gbias.data(),
                                    m.add ? scales : nullptr, &channels, &R, &Q, &relu,
                                    t.nullStrides && K == 1 ? nullptr : &srcStride,
                                    t.nullStrides ? nullptr : &dstStride);
  // Mirrors the arguments of the call: scales[0] belongs to the convolution and scales[1] to the
  // second input. Swapping them would make every add member fail.
  Post post;
  post.flags = (t.relu ? 1 : 0) | (m.add ? 2 : 0);
  post.alpha = scales[0];
  if (m.add) post.coefficients = {scales[1]};
  const float *addBase = t.inPlace ? keep.data() : addCopy.data();
  // The column loop runs one past Q on purpose, to visit the spare pixel that the kernel must
  // leave as it was.
  for (int r = 0; r < R; ++r)
    for (int c = 0; c <= Q; ++c)
      for (int l = 0; l < 16; ++l) {
        const size_t at = size_t(r) * dstStride + c * 16 + l;
        if (c == Q) {
          ASSERT_TRUE(sameValue(keep[at], dst[at])) << m.name << " wrote past its tile at " << at;
          continue;
        }
        // conv is channel-first with R x Q planes, whereas at follows the output stride with its
        // spare pixel, so the two indexes are computed separately.
        const float want = post.apply(conv[(size_t(l) * R + r) * Q + c], {addBase}, at);
        ASSERT_TRUE(sameValue(want, dst[at]))
            << m.name << (t.relu ? " relu" : "") << (t.inPlace ? " in place" : "") << " r " << r
            << " c " << c << " l " << l << ": " << dst[at] << " want " << want;
      }
  EXPECT_TRUE(dst.canariesIntact() && second.canariesIntact()) << m.name;
}

TEST(DsBlk2x3Members, EveryMemberThroughItsSelectorGivesTheOrderedChain) {
  // The kernels execute FMA instructions, which a processor without them cannot run, so the test
  // is skipped before the first call.
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  for (int i = 0; i < gen::kDsBlk2x3MemberCount; ++i) {
    const gen::DsBlk2x3Member &m = gen::kDsBlk2x3Members[i];
    for (bool relu : {false, true}) {
      // Plain members get null add_src and add_scales; 1-row members a null dst_stride (and
      // with k = 1 a null src_stride); add members also sum onto the output in place.
      runTile(m, {m.k, m.s, m.R, m.Q, m.add, relu, false, m.R == 1});
      if (m.add) runTile(m, {m.k, m.s, m.R, m.Q, m.add, relu, true, false});
      // A failed ASSERT inside runTile leaves just that function. This check ends the loops after
      // the first broken member instead of repeating the failure for all that follow.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(DsBlk2x3Members, ShapesOutsideTheTableCallNothing) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  // The input is 16 x 16 pixels and the filter holds 11 x 11 taps, so it covers even the largest
  // tile's footprint, 13 x 15 for k 11 and s 2. If a kernel ran by mistake, it would fail the
  // comparison rather than read out of bounds.
  std::vector<float> src(16 * 16 * 16, 1.0f), filter(16 * 121, 1.0f), bias(16, 1.0f);
  std::vector<float> dst(2 * 64, -7.0f);
  const float scales[2] = {1.0f, 1.0f};
  const int32_t relu = 0, stride = 16 * 16, dstStride = 64;
  // Each row spoils one of the three values and leaves the other two valid: a channel count other
  // than 16 (32 and 0 are multiples but still refused), a row count outside 1 to 2, or a column
  // count outside 1 to 3.
  const struct {
    int32_t channels, rows, cols;
  } rows[] = {{12, 2, 3}, {0, 2, 3},  {32, 2, 3}, {-16, 2, 3}, {16, 0, 3},
              {16, 3, 3}, {16, 2, 0}, {16, 2, 4}, {16, -1, 1}, {16, 1, -2}};
  for (int i = 0; i < gen::kDsBlk2x3DriverCount; ++i)
    for (const auto &r : rows)
      for (bool add : {false, true}) {
        // A member that ran would be noticed: with all inputs 1 the plain result is k * k + 1, at
        // least 2, and the add member would give -7 plus that, so neither can leave -7 behind.
        const gen::DsBlk2x3Driver &d = gen::kDsBlk2x3Drivers[i];
        (add ? d.select_add : d.select)(src.data(), dst.data(), dst.data(), filter.data(),
                                        bias.data(), scales, &r.channels, &r.rows, &r.cols, &relu,
                                        &stride, &dstStride);
        for (float v : dst)
          ASSERT_EQ(-7.0f, v) << d.name << " " << r.channels << " " << r.rows << " " << r.cols;
      }
}

// One whole convolution through the entry.
struct Case {
  // The output size is the given and the input size is derived from it, so that a case can aim
  // straight at the output sizes where the strategy changes.
  int k, s, C, Ho, Wo, pad, N;
  int mode;  // index into kModes
  // Inverts the output size formula and gives the smallest input that fits. For Ho 14, k 3, s 2
  // and pad 1 it is 26 + 3 - 2 = 27, and forward (27 + 2 - 3) / 2 + 1 is 14 again.
  int H() const { return s == 1 ? Ho + k - 1 - 2 * pad : (Ho - 1) * 2 + k - 2 * pad; }
  int W() const { return s == 1 ? Wo + k - 1 - 2 * pad : (Wo - 1) * 2 + k - 2 * pad; }
  std::string name() const;
};

// The post-operations: flags and extra input count (-1: no record at all).
const struct Mode {
  const char *name;
  // Bit 1 is the ReLU, bit 2 the sum and bit 0x20 the write into a slice of a wider output, so
  // 0x23 asks for all three.
  uint32_t flags;
  int count;
} kModes[] = {
    {"no record", 0, -1}, {"flags 0", 0, 0},           {"relu", 1, 0},
    {"sum of 0", 2, 0},   {"sum of 0 relu", 3, 0},     {"add", 2, 1},
    {"add relu", 3, 1},   {"sum of 2", 2, 2},          {"sum of 2 relu", 3, 2},
    {"slice", 0x20, 0},   {"slice relu add", 0x23, 1},
};
// Cases refer to a mode by its index, and one test below names index 6, so a new mode belongs at
// the end of the table.
constexpr int kModeCount = sizeof(kModes) / sizeof(kModes[0]);

std::string Case::name() const {
  return "k " + std::to_string(k) + " s " + std::to_string(s) + " C " + std::to_string(C) +
         " out " + std::to_string(Ho) + "x" + std::to_string(Wo) + " pad " + std::to_string(pad) +
         " N " + std::to_string(N) + " " + kModes[mode].name;
}

// Exactly the queried workspace (guarded), a destination with canaries around the slice, the
// input's padding lanes finite: every float of the Cpad channels must be the reference's.
void runCase(const Case &c) {
  // Adds the case's name to every failure reported while this function runs, including those from
  // helpers that know nothing of the case.
  SCOPED_TRACE(c.name());
  const Mode &mode = kModes[c.mode];
  const int H = c.H(), W = c.W(), Cpad = static_cast<int>(roundTo16(c.C));
  // A pad that is wide compared with the output could leave no input at all. The tightest in use
  // is k 1, s 1, pad 1 with 3 output rows, where H is 3 - 2 = 1.
  ASSERT_GE(H, 1);
  ASSERT_GE(W, 1);
  // The seed depends on the case alone, so a failing case sees the same data when it is run by
  // itself.
  const unsigned seed = static_cast<unsigned>(c.k * 1000 + c.C * 10 + c.Ho + c.mode);
  const std::vector<float> in = randomFloats(size_t(c.N) * c.C * H * W, seed);
  const std::vector<float> filters = randomFloats(size_t(c.C) * c.k * c.k, seed + 1);
  const std::vector<float> bias = randomFloats(size_t(c.C), seed + 2);
  int Ho = 0, Wo = 0;
  const std::vector<float> conv =
      depthwiseChain(in, c.N, c.C, H, W, c.k, c.s, c.pad, filters, bias, &Ho, &Wo);
  ASSERT_EQ(c.Ho, Ho);
  ASSERT_EQ(c.Wo, Wo);
  const int64_t HW = int64_t{H} * W, outHW = int64_t{Ho} * Wo;
  const std::vector<float> blockedIn = yew_conv_kit::toN16chw(in.data(), c.N, c.C, HW, 0.25f);
  // The padding lanes of the reference are 0, because there the packed filter is zero and the bias
  // counts as 0, whatever finite value the input holds. The post-operations still apply to them,
  // so they are compared like real channels.
  const std::vector<float> convBlocked = yew_conv_kit::toN16chw(conv.data(), c.N, c.C, outHW, 0.0f);
  const std::vector<float> filter = packed16(filters, c.C, c.k);
  const bool slice = mode.flags & 0x20;
  // A slice sits between two foreign blocks of 16 channels. For C 20 and a 3x4 output outHW is 12,
  // image 32 * 12 = 384, dstImage 384 + 384 = 768 and offset 192, which leaves 192 floats behind
  // the slice.
  const int64_t image = Cpad * outHW, dstImage = slice ? image + 32 * outHW : image;
  const int64_t offset = slice ? 16 * outHW : 0;
  // Extra inputs of the output's layout (padding lanes random too).
  const int count = std::max(mode.count, 0);
  std::vector<std::vector<float>> extras;
  std::vector<const float *> extraPtrs;
  for (int i = 0; i < count; ++i)
    extras.push_back(randomFloats(size_t(c.N) * image, seed + 10 + i));
  // Pointers are gathered once extras has its final size. extras owns the data and must outlive
  // both the call and the comparison, since the record and post.apply read through these pointers.
  for (const auto &e : extras) extraPtrs.push_back(e.data());
  Post post;
  post.flags = mode.flags;
  post.alpha = 0.75f;
  const float coefficients[2] = {1.5f, -0.5f};
  // Takes the first count coefficients, so a mode may not ask for more than the two defined above.
  post.coefficients.assign(coefficients, coefficients + count);
  // Has to carry the same flags, scale and coefficients as post, since one drives the kernels and
  // the other the expected values. The last field is the distance in floats between two images of
  // the destination.
  DepthwiseFusion record{mode.flags, count,        extraPtrs.data(),
                         0.75f,      coefficients, static_cast<int32_t>(dstImage)};
  const int32_t N = c.N, C = c.C, H32 = H, W32 = W, k = c.k, s = c.s, pad = c.pad;
  const int64_t wsBytes = gen::conv_n16chw_general_ds_blk2x3_workspace_bytes(
      &N, &C, &k, &k, &s, &s, &pad, &pad, &H32, &W32);
  // The workspace has exactly the queried number of floats, so a single float beyond it lands on
  // the guard. The output comes to N * dstImage floats, including the foreign blocks when there is
  // a slice.
  GuardedBuffer<float> ws(static_cast<size_t>(wsBytes / 4)), gin(blockedIn.size()),
      out(static_cast<size_t>((c.N - 1) * dstImage + offset + image + (slice ? 16 * outHW : 0)));
  std::copy(blockedIn.begin(), blockedIn.end(), gin.data());
  // The entry may not assume a cleared workspace: a border or bias lane it forgot to set would
  // carry NaN into the output.
  for (size_t i = 0; i < ws.size(); ++i) ws[i] = kNaN;
  for (size_t i = 0; i < out.size(); ++i) out[i] = canary();
  // The entry receives the start of the slice, not of the image, and steps from image to image by
  // the stride in the record. Mode "no record" passes null to get the plain convolution.
  gen::conv_n16chw_general_ds_blk2x3_execute(gin.data(), out.data() + offset, filter.data(),
                                             bias.data(), &N, &C, &H32, &W32, &k, &k, &s, &s, &pad,
                                             &pad, ws.data(), mode.count < 0 ? nullptr : &record);
  EXPECT_TRUE(ws.canariesIntact() && out.canariesIntact());
  for (int n = 0; n < c.N; ++n)
    for (int64_t i = 0; i < dstImage; ++i) {
      const int64_t at = n * dstImage + i;
      if (at >= static_cast<int64_t>(out.size())) break;
      // The blocks before and after the slice belong to other writers and must still hold their
      // canaries bit for bit.
      if (i < offset || i >= offset + image) {
        ASSERT_TRUE(isCanary(out[at])) << "written outside the slice at " << at;
        continue;
      }
      // Maps a destination float to the dense reference, whose images follow each other without
      // foreign blocks. The extra inputs are dense too, so the same index serves both.
      const size_t ref = static_cast<size_t>(n * image + i - offset);
      const float want = post.apply(convBlocked[ref], extraPtrs, ref);
      ASSERT_TRUE(sameValue(want, out[at]))
          << "image " << n << " float " << i - offset << ": " << out[at] << " want " << want;
    }
}

// A sum into a slice of several images reads the extra inputs at the destination's image
// stride; the kernel class refuses it, so only one image is checked.
bool sliceSum(int m) { return (kModes[m].flags & 0x22) == 0x22; }

bool fullGrid() {
  // Any value other than exactly "1", or none at all, selects the short run.
  const char *v = getenv("PELORA_TEST_FULL_GRID");
  return v && strcmp(v, "1") == 0;
}

// Every (k, s) with every post-operation; channels, output sizes, pads and images cycle so that
// each value of each axis comes up. PELORA_TEST_FULL_GRID=1 runs the whole product.
TEST(DsBlk2x3Drivers, EntryMatchesTheOrderedChainOverTheGrid) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  // The counts cover one full block, a partly filled one and both sides of the 64-channel limit.
  // The output sizes include 30x32 and 30x33, which lie on either side of the column limit.
  const int Cs[] = {16, 20, 64, 65, 128};
  const int outs[][2] = {{3, 4}, {14, 14}, {30, 32}, {30, 33}};
  // Runs on across all three loops and is not reset per kernel, so the short run's choices keep
  // moving through 12 * 11 = 132 combinations.
  int i = 0;
  for (int k : {1, 3, 5, 7, 9, 11})
    for (int s : {1, 2})
      for (int m = 0; m < kModeCount; ++m, ++i) {
        if (fullGrid()) {
          for (int C : Cs)
            for (const auto &o : outs)
              for (int pad : {0, 1, k / 2})
                for (int N : {1, 2}) {
                  if (sliceSum(m) && N > 1) continue;
                  runCase({k, s, C, o[0], o[1], pad, N, m});
                  if (HasFatalFailure()) return;
                }
          continue;
        }
        // Each axis steps at its own pace so they do not move in lockstep. At i = 7 (k 1, s 1,
        // "sum of 2") C is Cs[2] = 64, the output is entry (7 / 5) % 2 = 1, so 14x14, the pad is
        // pads[0] = 0 and N is 2.
        const int pads[] = {0, 1, k / 2};
        // Large channel counts with the small outputs keep the run short.
        const int C = Cs[i % 5], o = C >= 64 ? (i / 5) % 2 : (i / 3) % 4;
        runCase(
            {k, s, C, outs[o][0], outs[o][1], pads[(i / 2) % 3], sliceSum(m) ? 1 : 1 + i % 2, m});
        if (HasFatalFailure()) return;
      }
}

// The whole-plane choice at its edges (more than 64 channels, fewer than 30 rows or 33 columns,
// some padding): each runs in exactly the queried workspace, which shows the plane or window it
// sized. The 1x1 kernel with padding runs too, its border pixels bias only.
TEST(DsBlk2x3Drivers, StrategyEdgesRunInTheirQueriedWorkspace) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  // Related rows differ in one condition. From 64 to 65 channels the window becomes a plane, 30x33
  // turns it back, 30x32 and 29x33 are planes again, and pad 0, a kernel too small for its stride
  // or 1x1 gives a window.
  const struct Row {
    int k, s, C, Ho, Wo, pad;
    bool plane;
  } rows[] = {
      {3, 1, 64, 14, 14, 1, false}, {3, 1, 65, 14, 14, 1, true},  {3, 1, 65, 30, 33, 1, false},
      {3, 1, 65, 30, 32, 1, true},  {3, 1, 65, 29, 33, 1, true},  {3, 1, 65, 14, 14, 0, false},
      {5, 2, 65, 14, 14, 2, true},  {3, 2, 65, 14, 14, 1, false}, {1, 1, 65, 14, 14, 1, false},
      {11, 1, 128, 3, 4, 5, true},  {7, 2, 20, 3, 4, 3, false},
  };
  for (const Row &r : rows) {
    // One image with mode 6, "add relu", so the post-operations run along with each strategy.
    const Case c{r.k, r.s, r.C, r.Ho, r.Wo, r.pad, 1, 6};
    const int32_t N = 1, C = r.C, H = c.H(), W = c.W(), k = r.k, s = r.s, pad = r.pad;
    const int64_t bytes = gen::conv_n16chw_general_ds_blk2x3_workspace_bytes(&N, &C, &k, &k, &s, &s,
                                                                             &pad, &pad, &H, &W);
    // A 16-lane pixel takes 64 bytes. The plane is the whole padded input, 16 * 16 * 64 = 16384
    // for 14x14 with pad 1, while the window is the footprint of one 2x3 tile: k + s rows by k +
    // 2s columns, 4 * 5 * 64 = 1280 for 3x3.
    const int64_t plane = int64_t{H + 2 * pad} * (W + 2 * pad) * 64,
                  window = (k + s) * (k + 2 * s) * 64;
    // The bias, rounded up to whole blocks, comes on top of either one: 65 channels count as 80
    // and add 320 bytes.
    EXPECT_EQ(roundTo16(C) * 4 + (r.plane ? plane : window), bytes) << c.name();
    runCase(c);
    if (HasFatalFailure()) return;
  }
}

TEST(DsBlk2x3Entry, OtherStridesAndKernelsWriteNothing) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  // The entry must reject unequal strides, unequal sides, even or oversized kernels and zeros.
  // Unlike a 1x1 kernel with padding, which it does run, these have no driver.
  const struct {
    int kh, kw, sh, sw;
  } rows[] = {{3, 3, 1, 2}, {3, 3, 2, 1},   {3, 3, 3, 3}, {3, 5, 1, 1},
              {4, 4, 1, 1}, {13, 13, 1, 1}, {0, 0, 1, 1}, {3, 3, 0, 0}};
  // The filter has room for 13x13 taps and everything is 1, so a convolution that did run would
  // write sums of at least 1, never the -3 the output is filled with.
  std::vector<float> in(16 * 64, 1.0f), filter(16 * 169, 1.0f), bias(16, 1.0f), ws(1 << 16, 0.0f);
  for (const auto &r : rows) {
    std::vector<float> out(16 * 64, -3.0f);
    const int32_t N = 1, C = 16, H = 8, W = 8, pad = 1;
    gen::conv_n16chw_general_ds_blk2x3_execute(in.data(), out.data(), filter.data(), bias.data(),
                                               &N, &C, &H, &W, &r.kh, &r.kw, &r.sh, &r.sw, &pad,
                                               &pad, ws.data(), nullptr);
    for (float v : out) ASSERT_EQ(-3.0f, v) << r.kh << "x" << r.kw << " s " << r.sh << "," << r.sw;
  }
  // The support query is narrower: no 1x1 with padding, no dilation.
  const struct {
    int d, kh, kw, s, pad;
    bool ok;
  } q[] = {{1, 3, 3, 1, 1, true},  {1, 1, 1, 2, 0, true},   {1, 1, 1, 1, 1, false},
           {2, 3, 3, 1, 1, false}, {1, 11, 11, 2, 5, true}, {1, 13, 13, 1, 0, false},
           {1, 3, 5, 1, 0, false}, {1, 3, 3, 3, 0, false}};
  for (const auto &r : q) {
    const int32_t one = 1;
    // The second dilation stays 1 while the first varies, so a single dilated axis is enough for a
    // refusal.
    EXPECT_EQ(r.ok, gen::conv_n16chw_general_ds_blk2x3_supported(&r.d, &one, &r.kh, &r.kw, &r.s,
                                                                 &r.s, &r.pad, &r.pad));
  }
}

// Counts past the drivers' table compute nothing (the kernel class refuses them at load).
TEST(DsBlk2x3Entry, MoreExtraInputsThanTheTableHoldsWriteNothing) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  std::vector<float> in(16 * 16, 1.0f), filter(16 * 9, 1.0f), bias(16, 1.0f), ws(4096, 0.0f);
  std::vector<float> out(16 * 16, -3.0f), extra(16 * 16, 1.0f), coefficients(65, 1.0f);
  std::vector<const float *> table(65, extra.data());
  // The tables really hold 65 entries, so the first count is refused for its size and not for bad
  // pointers. The -1 here sits in a record that exists, unlike the -1 in kModes, which stands for
  // a null record.
  for (int count : {65, -1}) {
    DepthwiseFusion record{2, count, table.data(), 1.0f, coefficients.data(), 0};
    const int32_t N = 1, C = 16, H = 4, W = 4, k = 3, s = 1, pad = 1;
    gen::conv_n16chw_general_ds_blk2x3_execute(in.data(), out.data(), filter.data(), bias.data(),
                                               &N, &C, &H, &W, &k, &k, &s, &s, &pad, &pad,
                                               ws.data(), &record);
    for (float v : out) ASSERT_EQ(-3.0f, v) << count;
  }
}

// The packed sizes and workspaces of the six types as tables, exact fits beside one-past rows.
TEST(DsBlk2x3Sizes, PackedSizesOfTheSixTypes) {
  // Compiled for AVX with FMA with the rest of the family.
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  using Packed = int64_t (*)(const int32_t *, const int32_t *, const int32_t *);
  const struct {
    Packed fn;
    int C, kh, kw;
    // Channels rounded up to the type's block, times taps, times 4 bytes. 20 channels give 32 * 9
    // * 4 = 1152 with blocks of 16 but 64 * 9 * 4 with blocks of 64, and 0 channels give 0.
    int64_t bytes;
  } rows[] = {
      {gen::conv_n16chw_general_ds_blk2x3_packed_filter_bytes, 20, 3, 3, 1152},
      {gen::conv_n16chw_general_ds_blk2x3_packed_filter_bytes, 16, 3, 3, 576},
      {gen::conv_n16chw_general_ds_blk2x3_packed_filter_bytes, 17, 1, 1, 128},
      {gen::conv_n16chw_general_ds_blk2x3_packed_filter_bytes, 0, 3, 3, 0},
      {gen::conv_n16chw_general_ds_blk2x3_packed_filter_bytes_isa4096, 20, 3, 3, 64 * 9 * 4},
      {gen::conv_n16chw_general_ds_blk2x3_packed_filter_bytes_isa4096, 65, 3, 3, 128 * 9 * 4},
      {gen::conv_n16chw_general_ds_blk1x7_packed_filter_bytes, 64, 5, 5, 64 * 25 * 4},
      {gen::conv_n16chw_general_ds_blk2x3_dilation_packed_filter_bytes, 1, 3, 3, 64 * 9 * 4},
      {gen::conv_n16chw_general_ds_blk2x7_packed_filter_bytes, 32, 7, 7, 32 * 49 * 4},
      {gen::conv_n16chw_general_ds_blk2x7_packed_filter_bytes, 33, 7, 7, 64 * 49 * 4},
      {gen::conv_n16chw_general_ds_blk4x5_packed_filter_bytes, 20, 3, 5, 32 * 15 * 4},
  };
  for (const auto &r : rows)
    EXPECT_EQ(r.bytes, r.fn(&r.C, &r.kh, &r.kw)) << "C " << r.C << " " << r.kh << "x" << r.kw;
  // The ordinary convolution also multiplies by its input channels and rounds just the output
  // channels: 70 becomes 128, while the 3 stays as it is.
  const int32_t oc = 70, ic = 3, k = 3;
  EXPECT_EQ(128 * 3 * 9 * 4,
            gen::conv_n16chw_general_direct_blk2x3_nchw_in_packed_filter_bytes(&oc, &ic, &k, &k));
}

TEST(DsBlk2x3Sizes, WorkspacesOfTheSixTypes) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  // (N, C, kh, kw, sh, sw, ph, pw, H, W)
  using Ws = int64_t (*)(YNCR_DSB_WS_ARGS);
  const struct {
    const char *what;
    Ws fn;
    // The values stand in the order of the function's own parameters, given above, and are passed
    // on by address one by one.
    int v[10];
    // Scratch pixels plus 4 bytes per channel rounded up to 16. A window spans one tile's
    // footprint: with 3x3 at stride 1 the 2x7 type needs 4 x 9 pixels and the 4x5 type 6 x 7. The
    // 0x1000 and 2x7 planes grow with N, while the first type's stays at one image, as its row
    // with N 3 shows.
    int64_t bytes;
  } rows[] = {
      {"fma C 128 56x56: window",
       gen::conv_n16chw_general_ds_blk2x3_workspace_bytes,
       {1, 128, 3, 3, 1, 1, 1, 1, 56, 56},
       1792},
      {"fma C 128 14x14: plane",
       gen::conv_n16chw_general_ds_blk2x3_workspace_bytes,
       {1, 128, 3, 3, 1, 1, 1, 1, 14, 14},
       16896},
      {"fma C 64: window",
       gen::conv_n16chw_general_ds_blk2x3_workspace_bytes,
       {1, 64, 3, 3, 1, 1, 1, 1, 14, 14},
       4 * 5 * 64 + 256},
      {"fma C 65: plane",
       gen::conv_n16chw_general_ds_blk2x3_workspace_bytes,
       {3, 65, 3, 3, 1, 1, 1, 1, 14, 14},
       16 * 16 * 64 + 320},
      {"fma 3x3 s2: window",
       gen::conv_n16chw_general_ds_blk2x3_workspace_bytes,
       {1, 128, 3, 3, 2, 2, 1, 1, 14, 14},
       5 * 7 * 64 + 512},
      {"fma OH 29 OW 33: plane",
       gen::conv_n16chw_general_ds_blk2x3_workspace_bytes,
       {1, 65, 3, 3, 1, 1, 1, 1, 29, 33},
       31 * 35 * 64 + 320},
      {"fma OH 30 OW 33: window",
       gen::conv_n16chw_general_ds_blk2x3_workspace_bytes,
       {1, 65, 3, 3, 1, 1, 1, 1, 30, 33},
       4 * 5 * 64 + 320},
      {"0x1000 plane of N images",
       gen::conv_n16chw_general_ds_blk2x3_workspace_bytes_isa4096,
       {2, 20, 3, 3, 1, 1, 1, 1, 14, 14},
       2 * 16 * 16 * 256 + 128},
      {"0x1000 Hp / 4 = 5: window",
       gen::conv_n16chw_general_ds_blk2x3_workspace_bytes_isa4096,
       {2, 20, 3, 3, 1, 1, 1, 0, 18, 30},
       4 * 5 * 256 + 128},
      {"0x1000 Hp / 4 = 4: plane",
       gen::conv_n16chw_general_ds_blk2x3_workspace_bytes_isa4096,
       {1, 20, 3, 3, 1, 1, 1, 0, 17, 30},
       19 * 30 * 256 + 128},
      {"1x7 width side without a stride test",
       gen::conv_n16chw_general_ds_blk1x7_workspace_bytes,
       {1, 16, 3, 3, 2, 2, 0, 1, 8, 8},
       10 * 256 * 8 + 64},
      {"1x7 window",
       gen::conv_n16chw_general_ds_blk1x7_workspace_bytes,
       {1, 16, 3, 3, 2, 2, 0, 0, 8, 20},
       3 * 15 * 256 + 64},
      {"2x7 plane",
       gen::conv_n16chw_general_ds_blk2x7_workspace_bytes,
       {2, 40, 3, 3, 1, 1, 1, 1, 6, 6},
       2 * 8 * 8 * 128 + 192},
      {"2x7 window",
       gen::conv_n16chw_general_ds_blk2x7_workspace_bytes,
       {2, 40, 3, 3, 1, 1, 0, 0, 6, 6},
       4 * 9 * 128 + 192},
      {"4x5 plane",
       gen::conv_n16chw_general_ds_blk4x5_workspace_bytes,
       {1, 16, 3, 3, 1, 1, 1, 1, 20, 20},
       22 * 22 * 64 + 64},
      {"4x5 window",
       gen::conv_n16chw_general_ds_blk4x5_workspace_bytes,
       {1, 16, 3, 3, 1, 1, 1, 1, 30, 40},
       6 * 7 * 64 + 64},
  };
  for (const auto &r : rows) {
    const int *v = r.v;
    EXPECT_EQ(r.bytes, r.fn(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]))
        << r.what;
  }
  // Dilation widens the footprint: 3x3 at dilation 2 reads 5x5.
  const int32_t N = 1, C = 16, k = 3, s = 1, p = 2, d = 2, H = 40, W = 40, p0 = 0;
  // The effective side is 2 * (3 - 1) + 1 = 5, so the 2x3 window is 5 + 1 = 6 rows by 5 + 2 = 7
  // columns of 256-byte pixels, plus 64 bytes of bias.
  EXPECT_EQ(6 * 7 * 256 + 64, gen::conv_n16chw_general_ds_blk2x3_dilation_workspace_bytes(
                                  &N, &C, &k, &k, &s, &s, &p0, &p0, &d, &d, &H, &W));
  EXPECT_EQ(6 * 7 * 256 + 64, gen::conv_n16chw_general_ds_blk2x3_dilation_workspace_bytes(
                                  &N, &C, &k, &k, &s, &s, &p, &p, &d, &d, &H, &W));
  const int32_t H8 = 8;
  // With 8x8 input and pad 2 the whole padded image of 12 x 12 pixels is reserved, while the 40x40
  // input above keeps the window despite the same pad.
  EXPECT_EQ(12 * 12 * 256 + 64, gen::conv_n16chw_general_ds_blk2x3_dilation_workspace_bytes(
                                    &N, &C, &k, &k, &s, &s, &p, &p, &d, &d, &H8, &H8));
  // nchw input: the window holds IC channels per pixel; the bias counts OC.
  const int32_t oc = 70, ic = 3, g = 1;
  // The 70 output channels round up to 80 for the bias, which gives the 320 bytes. Counting the 3
  // input channels instead would give 64.
  EXPECT_EQ(256 + 80 * 4, gen::conv_n16chw_general_direct_blk2x3_nchw_in_workspace_bytes(
                              &N, &g, &k, &k, &s, &s, &p, &p, &H, &W, &oc, &ic));
}

TEST(DsBlk2x3Sizes, PackersWriteEveryFloatOfTheirBlocks) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const std::vector<float> src = randomFloats(20 * 9, 5);
  const int32_t C = 20, k = 3;
  using Pack = void (*)(const float *, const int32_t *, const int32_t *, const int32_t *, float *);
  const struct {
    Pack fn;
    int B;
  } rows[] = {{gen::conv_n16chw_general_ds_blk2x3_pack_filter, 16},
              {gen::conv_n16chw_general_ds_blk2x3_pack_filter_isa4096, 64},
              {gen::conv_n16chw_general_ds_blk1x7_pack_filter, 64},
              {gen::conv_n16chw_general_ds_blk2x3_dilation_pack_filter, 64},
              {gen::conv_n16chw_general_ds_blk2x7_pack_filter, 32},
              {gen::conv_n16chw_general_ds_blk4x5_pack_filter, 16}};
  for (const auto &r : rows) {
    // Rounds 20 channels up to whole blocks: 32 * 9 = 288 floats for blocks of 16 or 32, and 64 *
    // 9 = 576 for blocks of 64.
    const size_t floats = size_t((C + r.B - 1) / r.B * r.B) * 9;
    GuardedBuffer<float> dst(floats);
    // A float the packer skips stays NaN and fails below, so the lanes past the last channel have
    // to be written as 0 and not just left alone.
    for (size_t i = 0; i < floats; ++i) dst[i] = kNaN;
    r.fn(src.data(), &C, &k, &k, dst.data());
    for (size_t b = 0; b * r.B < size_t(C); ++b)
      for (int t = 0; t < 9; ++t)
        for (int l = 0; l < r.B; ++l) {
          // Packed order is block, tap, lane. With blocks of 16, channel 19 is lane 3 of block 1,
          // so its tap 4 moves from src[19 * 9 + 4 = 175] to dst[(9 + 4) * 16 + 3 = 211].
          const size_t c = b * r.B + l;
          const float want = c < size_t(C) ? src[c * 9 + t] : 0.0f;
          ASSERT_TRUE(sameValue(want, dst[(b * 9 + t) * r.B + l]))
              << "B " << r.B << " c " << c << " t " << t;
        }
    EXPECT_TRUE(dst.canariesIntact());
  }
  // nchw input, OC 70: two 64-lane blocks, lanes 6..63 of the second zero.
  const int32_t oc = 70, ic = 3;
  const std::vector<float> w = randomFloats(70 * 3 * 9, 6);
  GuardedBuffer<float> p(128 * 3 * 9);
  gen::conv_n16chw_general_direct_blk2x3_nchw_in_pack_filter(w.data(), &oc, &ic, &k, &k, p.data());
  for (int ob = 0; ob < 2; ++ob)
    for (int t = 0; t < 9; ++t)
      for (int i = 0; i < 3; ++i)
        for (int l = 0; l < 64; ++l) {
          // Here the order is output block, tap, input channel, output lane. Output 65, input 2,
          // tap 4 moves from w[(195 + 2) * 9 + 4 = 1777] to p[((9 + 4) * 3 + 2) * 64 + 1 = 2625].
          const int o = ob * 64 + l;
          const float want = o < 70 ? w[(size_t(o) * 3 + i) * 9 + t] : 0.0f;
          ASSERT_TRUE(sameValue(want, p[((size_t(ob) * 9 + t) * 3 + i) * 64 + l]));
        }
  // The 0x1000-level queries.
  EXPECT_FALSE(gen::conv_n16chw_general_ds_blk2x3_supported_isa4096());
  EXPECT_FALSE(gen::conv_n16chw_general_ds_blk1x7_supported_isa4096());
  EXPECT_FALSE(gen::conv_n16chw_general_ds_blk2x3_dilation_supported_isa4096());
  EXPECT_FALSE(gen::conv_n16chw_general_ds_blk2x7_supported_isa4096());
  EXPECT_FALSE(gen::conv_n16chw_general_ds_blk4x5_supported_isa4096());
  const int32_t one = 1, two = 2, zero = 0, five = 5;
  // The nchw-input type is the one whose query takes a shape and can say yes. A 2 as first
  // argument or a kernel side of 5 turns it down.
  EXPECT_TRUE(gen::conv_n16chw_general_direct_blk2x3_nchw_in_supported_isa4096(&one, &k, &k, &one,
                                                                               &one, &one, &one));
  EXPECT_FALSE(gen::conv_n16chw_general_direct_blk2x3_nchw_in_supported_isa4096(
      &two, &k, &k, &one, &one, &zero, &zero));
  EXPECT_FALSE(gen::conv_n16chw_general_direct_blk2x3_nchw_in_supported_isa4096(
      &one, &five, &k, &one, &one, &zero, &zero));
}

// Within 1e-5 of the terms' size of torch's conv2d(groups = C) in float64.
TEST(DsBlk2x3Drivers, AgreeWithTorch) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const struct {
    int N, C, H, W, k, s, pad;
  } all[] = {{1, 20, 14, 14, 3, 1, 1},
             {2, 65, 30, 33, 5, 2, 2},
             {1, 32, 9, 7, 7, 1, 3},
             {1, 17, 12, 12, 11, 2, 5},
             {1, 16, 5, 6, 1, 2, 1}};
  std::vector<std::vector<float>> ins, filters, biases, outs;
  std::vector<TorchConv> convs;
  // All inputs are generated before the second loop, because convs keeps pointers to the elements
  // of ins, filters and biases. Growing those vectors afterwards could move the elements and leave
  // the pointers dangling.
  for (const auto &c : all) {
    const unsigned seed = 900 + c.C;
    ins.push_back(randomFloats(size_t(c.N) * c.C * c.H * c.W, seed));
    filters.push_back(randomFloats(size_t(c.C) * c.k * c.k, seed + 1));
    biases.push_back(randomFloats(size_t(c.C), seed + 2));
  }
  for (size_t i = 0; i < std::size(all); ++i) {
    const auto &c = all[i];
    // The division drops the remainder. The second row gives (30 + 4 - 5) / 2 + 1 = 15 rows and
    // (33 + 4 - 5) / 2 + 1 = 17 columns.
    const int Ho = (c.H + 2 * c.pad - c.k) / c.s + 1, Wo = (c.W + 2 * c.pad - c.k) / c.s + 1;
    const int64_t HW = int64_t{c.H} * c.W, outHW = int64_t{Ho} * Wo;
    const std::vector<float> in = yew_conv_kit::toN16chw(ins[i].data(), c.N, c.C, HW, 0.0f);
    const std::vector<float> filter = packed16(filters[i], c.C, c.k);
    const int32_t N = c.N, C = c.C, H = c.H, W = c.W, k = c.k, s = c.s, p = c.pad;
    std::vector<float> ws(
        gen::conv_n16chw_general_ds_blk2x3_workspace_bytes(&N, &C, &k, &k, &s, &s, &p, &p, &H, &W) /
        4);
    // The entry writes whole blocks, so the output needs room for the rounded channel count: 17
    // channels take 32.
    std::vector<float> out(size_t(c.N) * roundTo16(c.C) * outHW);
    gen::conv_n16chw_general_ds_blk2x3_execute(in.data(), out.data(), filter.data(),
                                               biases[i].data(), &N, &C, &H, &W, &k, &k, &s, &s, &p,
                                               &p, ws.data(), nullptr);
    // Goes back to plain channel order without the padding lanes, so that the floats line up with
    // torch's.
    outs.push_back(yew_conv_kit::fromN16chw(out.data(), c.N, c.C, outHW));
    convs.push_back({c.N, c.C, 1, 1, c.H, c.W, c.k, c.k, c.s, c.s, c.pad, c.pad, &ins[i],
                     &filters[i], &biases[i]});
  }
  // All convolutions go to torch in one call. Two arrays come back: the values, and for each value
  // the size of its terms, which sets its tolerance.
  const std::vector<yew_x86_test::Values> want = torchConv2d(convs);
  if (HasFatalFailure()) return;
  ASSERT_EQ(2u, want.size());
  // Runs across all the outputs without a reset, since torch's values for the cases follow each
  // other in the order of convs.
  size_t at = 0;
  for (const auto &o : outs)
    for (float v : o) {
      ASSERT_LT(at, want[0].size());
      // Rounding error grows with the terms that were added, not with their sum. Where large terms
      // cancel to nearly nothing, a tolerance relative to the result would be far too strict.
      ASSERT_NEAR(v, want[0][at], 1e-5 * want[1][at]) << at;
      ++at;
    }
  // Catches the case where torch returned more values than were compared; the check inside the
  // loop catches fewer.
  EXPECT_EQ(at, want[0].size());
}

}  // namespace
}  // namespace ds_blk2x3_test
