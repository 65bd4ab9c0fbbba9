// The convolution operator over its descriptors: applicability and sizes per algorithm and level
// against a table written from the algorithm rules, pack + forward against torch's float64
// conv2d with batches stepped correctly, pack + forward bit for bit against each algorithm's
// kernels called one image and group at a time, the refusal of stale packed weights, the
// checks and the record's setters and getters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "conv_support.h"
#include "isa_dispatch.h"
#include "x86_test_support.h"
#include "yew_x86.h"
#include "conv/winograd/winograd_table.h"
#include "yew_x86_conv.h"
#include "yew_x86_conv_pointwise.h"

namespace {

using yew_x86::Level;
using yew_x86_conv_test::ConvCase;
using yew_x86_test::forEachLevel;
using yew_x86_test::GuardedBuffer;

// Code 5 is absent here and is tried as an unknown code in OutputShapeAndTypes. Codes 4, 10 and 11
// are present although expectApplies refuses them at each level, so the refusal path of the size
// queries is tested as well.
constexpr int kCodes[] = {2, 3, 4, 6, 7, 8, 9, 10, 11};

// Holds for a >= 0 and b > 0: ceilDiv(18, 16) = 33 / 16 = 2, and an exact multiple is left as it
// is. roundTo builds on it: roundTo(5, 4) = 2 * 4 = 8.
int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }
int64_t roundTo(int64_t a, int64_t m) { return ceilDiv(a, m) * m; }

// Descriptors and record of one case (Cin, Cout per group).
struct Op {
  // The 4-D setter takes extents innermost first: W, H, C, N for data and kw, kh, channels per
  // group, total output channels for weights.
  yew_x86_tensor_desc_t in{}, wt{}, out{};
  // Owned by this object and destroyed with it. An Op must not be copied, because both copies
  // would destroy the same record.
  yew_x86_conv_param *p = nullptr;
  yew_x86_context ctx{1};
  // A negative N keeps the batch of the case; runOp passes 1 to run a single image of a larger
  // case. Type 101 is the FLOAT32 code used in this test.
  explicit Op(const ConvCase &c, int N = -1, int type = 101) {
    EXPECT_EQ(yew_x86_conv_param_create(&p), 0);
    // Dilated cases get kind 2 and the others kind 1. The difference matters later: the packed
    // size query refuses most codes for a record that is not kind 1.
    const bool dil = c.dh != 1 || c.dw != 1;
    if (dil)
      yew_x86_conv_param_set_dilated(p, c.ph, c.pw, c.sh, c.sw, c.dh, c.dw, c.groups, 2);
    else
      yew_x86_conv_param_set(p, c.ph, c.pw, c.sh, c.sw, c.groups, 1);
    const int n = N < 0 ? c.N : N;
    // Cin and Cout count channels per group, so the data holds Cin * groups channels while the
    // weights keep Cin and hold Cout * groups filters. The int64_t factor keeps the products from
    // being formed in int.
    yew_x86_tensor_desc_set_4d(type, c.W, c.H, int64_t{c.Cin} * c.groups, n, &in);
    yew_x86_tensor_desc_set_4d(type, c.kw, c.kh, c.Cin, int64_t{c.Cout} * c.groups, &wt);
    // The output extents come from the operator's own shape function, which writes dims in the
    // order the descriptor setter takes them. ConvCase's Ho() and Wo() stay an independent second
    // source for the tests.
    int64_t nd = 0, dims[4] = {};
    EXPECT_EQ(yew_x86_conv_output_shape(p, &in, &wt, &nd, dims), 0);
    yew_x86_tensor_desc_set_4d(type, dims[0], dims[1], dims[2], dims[3], &out);
  }
  ~Op() { yew_x86_conv_param_destroy(p); }
  // Returns the operator's status: 0 when the code applies to these descriptors, 1 when it does
  // not. The tests use it as the applicability query as well as for the size.
  int workspace(int code, int64_t *bytes) {
    return yew_x86_conv_workspace_size(&ctx, &in, &wt, &out, p, code, bytes);
  }
};

// Which codes apply, written from the algorithm rules (FLOAT32 data).
bool expectApplies(const ConvCase &c, Level L, int code) {
  // Where none of the three flags holds, the conditions below leave codes 2 and 9 alone.
  const bool fma = L == Level::kFma, avx = L == Level::kAvx, sse = L == Level::kSse;
  if (code == 2) return true;
  // Dilation rules out each code but 2, which has already returned above.
  if (c.dh != 1 || c.dw != 1) return false;
  const bool s1 = c.sh == 1 && c.sw == 1, s2 = c.sh == 2 && c.sw == 2;
  const bool k3 = c.kh == 3 && c.kw == 3, k5 = c.kh == 5 && c.kw == 5, k7 = c.kh == 7 && c.kw == 7;
  // The Winograd limits and the direct code's filter test look at the padded extents, not the raw
  // ones: a 2x2 image with padding 1 counts as 4x4.
  const int PW = c.W + 2 * c.pw, PH = c.H + 2 * c.ph;
  switch (code) {
    case 3:
      // One channel in and out per group is the depthwise path of code 3. A 3x3 filter needs one
      // of the three levels, 5x5 and 7x7 need FMA, and both need stride 1 or 2 on the two axes
      // alike.
      if (c.Cin == 1 && c.Cout == 1)
        return (s1 || s2) && (k3 ? (fma || avx || sse) : (k5 || k7) && fma);
      if (!(fma || avx) || !(s1 || s2)) return false;
      if (c.kh == 1 && c.kw == 1) {
        if (c.ph || c.pw) return false;
        // At FMA a 1x1 filter needs a minimum image area: 4x4 = 16 passes at stride 1 and 3x5 = 15
        // fails; 8x8 = 64 passes at stride 2 and 9x7 = 63 fails. AVX has no area limit but takes
        // stride 1 only.
        if (fma) return c.W * c.H >= (s1 ? 16 : 64);
        return s1;
      }
      return (k3 || k5) && PW >= c.kw && PH >= c.kh;
    case 6:
      // AVX accepts a padded extent of any size, whereas FMA and SSE need more than 3 on both
      // axes. With padding 1, a 2x2 image gives 4 and passes, a 1x1 image gives 3 and fails.
      return s1 && k3 && (avx || ((fma || sse) && PW > 3 && PH > 3));
    case 7:
      return (fma || avx) && s1 && (k3 || k5);
    case 8:
      // The same split between levels as code 6, with the limit at 7: padding 1 turns 6x6 into 8,
      // which passes, and 5x5 into 7, which does not.
      return s1 && k3 && (avx || ((fma || sse) && PW > 7 && PH > 7));
    case 9:
      return true;
    default:
      return false;
  }
}

// Packed bytes of all groups from the size table.
int64_t expectPacked(const ConvCase &c, Level L, int code) {
  const bool fma = L == Level::kFma, avx = L == Level::kAvx, sse = L == Level::kSse;
  // Held as int64_t so that the products below are formed in 64 bits; PackedSizesInSixtyFourBits
  // asks for sizes that do not fit in 32.
  const int64_t Cg = c.Cin, Mg = c.Cout, G = c.groups, kk = int64_t{c.kh} * c.kw;
  const bool k3 = c.kh == 3 && c.kw == 3, k5 = c.kh == 5 && c.kw == 5, k7 = c.kh == 7 && c.kw == 7;
  auto R = [](int64_t v) { return roundTo(v, 64); };
  // Rounds C up to a multiple of T, leaving exact multiples alone: padded(3, 32) = 35 / 32 * 32 =
  // 32. The test on C % T is needed because (C + T) / T would add a whole extra block to an exact
  // multiple.
  auto padded = [](int64_t C, int64_t T) { return C % T == 0 ? C : (C + T) / T * T; };
  int64_t one = 0;
  switch (code) {
    case 3:
      // Depthwise packs the channels of all groups into one block, so these branches return
      // without the final multiplication by G. For 3x3 and 10 groups: FMA 9 * 2 * 8 * 4 = 576
      // bytes, AVX 2 * 288 = 576, SSE 3 * 144 = 432.
      if (Cg == 1 && Mg == 1) {
        if (fma && (k3 || k5 || k7)) return kk * ceilDiv(G, 8) * 8 * 4;
        if (avx && k3) return ceilDiv(G, 8) * 288;
        if (sse && k3) return ceilDiv(G, 4) * 144;
        return 0;
      }
      if (kk == 1) {
        const int64_t E = roundTo(Mg, 4);
        // F is the number of input channels per block. In the 300-to-20 row E is 20 and E * Cg =
        // 6000 is below the threshold, so F stays 300 although Cg is above 256, and FMA packs 300
        // * 1 * 20 * 4 = 24000 bytes.
        const int64_t F = (double(E * Cg) <= 275251.2 || Cg < 256) ? Cg : 256;
        one = fma ? F * ceilDiv(Cg, F) * E * 4 : avx ? 0 : Cg * Mg * 16;
      } else {
        // Output channels fill whole blocks, of 8 floats at FMA and AVX. For 3 to 5 channels and
        // 3x3 that is 3 * 1 * 9 * 32 = 864 bytes, with three of each eight lanes as filler.
        one = sse ? Cg * ceilDiv(Mg, 16) * kk * 64 : Cg * ceilDiv(Mg, 8) * kk * 32;
      }
      break;
    case 6:
      if (!k3) return 0;
      if (fma) {
        // T is the input channel block, capped so that a block's share stays within 4194304 and
        // never below 32. For 3 to 5 channels, 4194304 / 320 = 13107, the smaller of that and 3 is
        // 3, and the floor makes it 32: 1 * 32 * 1024 = 32768 bytes.
        const int64_t T = std::max<int64_t>(32, std::min<int64_t>(Cg, 4194304 / (Mg * 64)));
        one = ceilDiv(Mg, 16) * padded(Cg, T) * 1024;
      } else {
        // SSE: the 16 taps of a 4x4 tile per channel pair, channels in blocks of 64.
        one = avx ? Cg * Mg * 64 : R(Mg) * R(Cg) * 64;
      }
      break;
    case 7:
      if (!(fma || avx)) return 0;
      // Per channel pair this is 36 floats for a 3x3 filter and 64 floats for 5x5, without
      // rounding the channels to blocks.
      one = k3 ? Cg * Mg * 144 : k5 ? Cg * Mg * 256 : 0;
      break;
    case 8:
      if (!k3) return 0;
      if (fma) {
        // Unlike code 6 there is no floor of 32, so few channels are not padded. For 3 to 5
        // channels T is 3 and the size is 1 * 3 * 4096 = 12288 bytes.
        const int64_t T = std::min<int64_t>(Cg, 4194304 / (Mg * 256));
        one = ceilDiv(Mg, 16) * padded(Cg, T) * 4096;
      } else {
        // AVX stores exactly the channel pairs there are, the other branch rounds both counts to
        // 64. For 3 to 5 channels that is 15 * 256 = 3840 bytes against 64 * 64 * 256 = 1048576.
        one = avx ? Cg * Mg * 256 : R(Mg) * R(Cg) * 256;
      }
      break;
    case 9:
      // Output channels go in blocks of 16 floats at FMA and 4 elsewhere: 5 outputs from 3 inputs
      // with 3x3 take 3 * 1 * 9 * 64 = 1728 bytes, or 3 * 2 * 9 * 16 = 864.
      one = fma ? Cg * ceilDiv(Mg, 16) * kk * 64 : Cg * ceilDiv(Mg, 4) * kk * 16;
      break;
    case 10:
      // At FMA the size equals that of code 9; at other levels nothing is packed, which the
      // operator reports as size 0 and not as an error.
      one = fma ? Cg * ceilDiv(Mg, 16) * kk * 64 : 0;
      break;
    default:
      return 0;
  }
  // Each group has a block of its own, laid one after another; kernelLevel reproduces that layout.
  return one * G;
}

using yew_x86_conv_test::squareCase;

// Shapes around the applicability limits: the 1x1 area rule (exact fit and one short), the
// Winograd padded-extent limits, strides 2 and 3, depthwise 3/5/7, dilation, groups.
const std::vector<ConvCase> kSizeRows = {
    squareCase(8, 16, 4, 4, 1, 1, 0),    // 1x1 stride 1, H x W 16: exact fit
    squareCase(8, 16, 3, 5, 1, 1, 0),    // 15: one short
    squareCase(5, 3, 8, 8, 1, 2, 0),     // 1x1 stride 2, 64: exact fit
    squareCase(5, 3, 9, 7, 1, 2, 0),     // 63: one short
    squareCase(5, 3, 9, 9, 1, 1, 1),     // 1x1 with padding
    squareCase(3, 5, 9, 11, 3, 1, 1),    // 3x3 stride 1
    squareCase(3, 5, 2, 2, 3, 1, 1),     // padded 4: F2 limit exact fit
    squareCase(3, 5, 1, 1, 3, 1, 1),     // padded 3: one short
    squareCase(3, 5, 6, 6, 3, 1, 1),     // padded 8: F6 limit exact fit
    squareCase(3, 5, 5, 5, 3, 1, 1),     // padded 7: one short
    squareCase(4, 8, 12, 10, 3, 2, 0, 1, 2),
    squareCase(3, 4, 11, 9, 3, 3, 1),    // stride 3
    squareCase(3, 4, 11, 9, 5, 1, 2),
    squareCase(300, 20, 6, 6, 1, 1, 0),  // 1x1 with Cg above 256
    squareCase(3, 4, 12, 12, 3, 1, 2, 2, 2),  // dilated
    squareCase(1, 1, 13, 9, 3, 1, 1, 1, 10),
    squareCase(1, 1, 13, 9, 3, 2, 1, 1, 9),
    squareCase(1, 1, 12, 12, 5, 1, 2, 1, 8),
    squareCase(1, 1, 15, 14, 7, 2, 3, 1, 12),
    squareCase(1, 1, 15, 14, 3, 3, 1, 1, 12),   // depthwise stride 3
    squareCase(2, 3, 10, 10, 7, 1, 3),   // 7x7: only 2 and 9
};

// For each level, row and code this asks the operator for the workspace and then for the packed
// size, and compares status and bytes with the rules above. The packed query takes no input
// extents, so it can succeed for a code the workspace query has refused.
TEST(ConvOperatorSizes, ApplicabilityAndSizesPerLevel) {
  forEachLevel([](Level L) {
    for (const ConvCase &c : kSizeRows) {
      SCOPED_TRACE(c.name());
      Op op(c);
      for (int code : kCodes) {
        SCOPED_TRACE("code " + std::to_string(code));
        // An improbable start value, so that a refused query which writes the count is noticed.
        int64_t ws = -12345;
        const int st = op.workspace(code, &ws);
        const bool applies = expectApplies(c, L, code);
        ASSERT_EQ(st, applies ? 0 : 1);
        if (!applies) {
          EXPECT_EQ(ws, -12345) << "a refused query leaves the count alone";
        } else if (code == 3 && c.Cin == 1 && c.Cout == 1) {
          EXPECT_GE(ws, 0);
        } else {
          EXPECT_EQ(ws % 64, 0);
        }
        if (code == 2) {
          // Code 2 needs the matrix product's own workspace plus a K x cols float matrix holding
          // the rearranged input. A 1x1 filter with stride 1 and no padding does without that
          // matrix. For 3 input channels, 3x3 and a 9x11 output it takes 27 * 99 * 4 = 10692
          // bytes.
          const int64_t cols = int64_t{c.Ho()} * c.Wo(), K = int64_t{c.Cin} * c.kh * c.kw;
          const bool plain = c.kh == 1 && c.kw == 1 && c.sh == 1 && c.sw == 1 && !c.ph && !c.pw;
          const int64_t want = yew_x86_sgemm_workspace_size(1, c.Cout, cols, K) +
                               (plain ? 0 : K * cols * 4);
          // The operator rounds the sum of both parts up to 64, not each part by itself.
          EXPECT_EQ(ws, roundTo(want, 64));
        }
        // Starts at -1 because a refused packed query, unlike a refused workspace query, is
        // expected to overwrite the count with 0.
        int64_t packed = -1;
        const int pst = yew_x86_conv_packed_size(&op.ctx, op.p, &op.wt, code, &packed);
        const bool known = code != 11;
        const bool depthwise = code == 3 && c.Cin == 1 && c.Cout == 1;
        // A record that is not kind 1 has no packed form except for code 2 and the depthwise path
        // of code 3. Code 11 is refused for each record.
        if (!known || (op.p->kind != 1 && code != 2 && !depthwise)) {
          EXPECT_EQ(pst, 7);
          EXPECT_EQ(packed, 0);
          continue;
        }
        ASSERT_EQ(pst, 0);
        // Codes 2 and 4 are known but work without packed weights, so the query succeeds with 0.
        // Callers must tell this from the refusal by the status, since both leave 0 in the count.
        if (code == 2 || code == 4) {
          EXPECT_EQ(packed, 0);
        } else if (applies || code == 10) {
          // The sizes are compared where the code applies, and for code 10 too, which can be
          // packed although it does not apply.
          EXPECT_EQ(packed, expectPacked(c, L, code));
        }
      }
    }
  });
}

// Sizes past 2^31 stay exact when the group count multiplies them, and a kernel that cannot
// address its block answers 0 rather than a wrapped size.
TEST(ConvOperatorSizes, PackedSizesInSixtyFourBits) {
  forEachLevel([](Level L) {
    // For code 9 one group takes 9437184 bytes in both the FMA layout (256 * 64 * 9 * 64) and the
    // other one (256 * 256 * 9 * 16). Times 512 groups that is 4831838208, past even the unsigned
    // 32-bit range.
    ConvCase c = squareCase(256, 1024, 8, 8, 3, 1, 1, 1, 512);
    Op op(c, 1);
    int64_t b = 0;
    ASSERT_EQ(yew_x86_conv_packed_size(&op.ctx, op.p, &op.wt, 9, &b), 0);
    EXPECT_EQ(b, expectPacked(c, L, 9));
    EXPECT_GT(b, int64_t{1} << 31);

    // Here a single group is the problem: code 8 needs 2048 * 4096 * 256 = 2147483648 bytes,
    // exactly 2^31 and one more than a signed 32-bit count can hold. Both channel counts are
    // multiples of 64, so rounding changes nothing.
    ConvCase big = squareCase(2048, 4096, 8, 8, 3, 1, 1);
    Op op8(big, 1);
    ASSERT_EQ(yew_x86_conv_packed_size(&op8.ctx, op8.p, &op8.wt, 8, &b), 0);
    // The answer may be 0 or the full size. A wrapped value would be neither, and a negative one
    // is caught by the next check as well. Only the size is asked for; no block this large is
    // allocated.
    EXPECT_TRUE(b == 0 || b == expectPacked(big, L, 8)) << b;
    EXPECT_GE(b, 0);
  });
}

// Relative tolerance per code, against the sum of |terms| (values in [-1, 1)).
double tolerance(int code) {
  // The Winograd codes get looser bounds, a factor of ten apart. The caller multiplies by the
  // number of terms: 3 input channels with 3x3 and a bias give 28, so code 9 may differ by 5.6e-5
  // and code 8 by 0.028.
  switch (code) {
    case 6: return 1e-5;
    case 7: return 1e-4;
    case 8: return 1e-3;
    default: return 2e-6;
  }
}

struct ForwardRow {
  ConvCase c;
  bool bias;
};

// Shapes with tails in channels, rows and columns; every row runs with 3 images.
const std::vector<ForwardRow> kForwardRows = {
    {squareCase(3, 5, 9, 11, 3, 1, 1, 1, 1, 3), true},
    {squareCase(4, 9, 12, 10, 3, 2, 0, 1, 2, 3), true},
    {squareCase(4, 6, 10, 9, 3, 1, 1, 1, 2, 3), false},
    {squareCase(8, 17, 5, 5, 1, 1, 0, 1, 1, 3), true},
    {squareCase(5, 3, 10, 13, 1, 2, 0, 1, 1, 3), false},
    {squareCase(3, 4, 11, 9, 5, 1, 2, 1, 1, 3), true},
    {squareCase(3, 4, 11, 9, 3, 3, 1, 1, 1, 3), true},
    {squareCase(3, 4, 12, 12, 3, 1, 2, 2, 2, 3), true},
    {squareCase(1, 1, 13, 9, 3, 1, 1, 1, 10, 3), true},
    {squareCase(1, 1, 13, 9, 3, 2, 1, 1, 9, 3), false},
    {squareCase(1, 1, 12, 12, 5, 1, 2, 1, 8, 3), true},
    {squareCase(1, 1, 15, 14, 7, 2, 3, 1, 12, 3), true},
};

struct OpRun {
  // Stays -1 when the workspace query refuses the code. The operator's own statuses in these tests
  // are 0 and above, so -1 means that nothing was packed or run.
  int status = -1;
  std::vector<float> out, packed;
  bool intact = false;
};

// pack + forward of one case with n images (taken from the start of in) into guarded buffers.
OpRun runOp(const ConvCase &c, int n, int code, const std::vector<float> &in,
          const std::vector<float> &w, const float *bias) {
  OpRun r;
  // The descriptors are built for n images while c keeps its own N, which is why the element
  // counts below are scaled by n / c.N.
  Op op(c, n);
  int64_t ws = 0, packedBytes = 0;
  // Leaves before packing, with empty vectors and status -1. Callers must look at the status
  // before they index out.
  if (op.workspace(code, &ws) != 0) return r;
  EXPECT_EQ(yew_x86_conv_packed_size(&op.ctx, op.p, &op.wt, code, &packedBytes), 0);
  auto weights = yew_x86_conv_test::guarded(w);
  // A code without packed weights gives a buffer of no elements, and its pointer is still passed
  // on to pack and forward.
  GuardedBuffer<float> packed(size_t(packedBytes / 4));
  // Must precede forward and use the same record: forward compares the record's packed level,
  // algorithm and byte count with what it is asked to run.
  EXPECT_EQ(yew_x86_conv_pack(&op.ctx, op.p, &op.wt, code, weights->data(), nullptr,
                              packed.data()),
            0);
  yew_x86_conv_test::AlignedWorkspace work(ws);
  // Divide first, then multiply: the counts hold N whole images, so the quotient is the exact size
  // of one.
  const size_t inCount = c.inputCount() / c.N * n, outCount = c.outputCount() / c.N * n;
  auto input = yew_x86_conv_test::guarded(std::vector<float>(in.begin(), in.begin() + inCount));
  GuardedBuffer<float> out(outCount);
  // An output element the operator does not write stays NaN, and a comparison with a tolerance
  // fails on NaN. Zeros could pass for a plausible small result.
  for (size_t i = 0; i < outCount; ++i) out[i] = std::numeric_limits<float>::quiet_NaN();
  std::unique_ptr<GuardedBuffer<float>> b;
  // One bias value per output channel over all groups. A null bias is passed through as null,
  // which is the case without bias.
  if (bias) b = yew_x86_conv_test::guarded(std::vector<float>(bias, bias + c.groups * c.Cout));
  r.status = yew_x86_conv_forward(&op.ctx, &op.in, input->data(), &op.wt, weights->data(),
                                  nullptr, b ? b->data() : nullptr, op.p, code, work.data(),
                                  packed.data(), &op.out, out.data());
  // The results are copied out because the guarded buffers end with this function. The packed
  // weights are kept too, for the bit comparison with the kernels.
  r.out.assign(out.data(), out.data() + outCount);
  r.packed.assign(packed.data(), packed.data() + packed.size());
  // True only if the guard areas around output, workspace, packed weights and input are all
  // unchanged, so a write just outside one of them shows even when the numbers are right.
  r.intact = out.canariesIntact() && work.canariesIntact() && packed.canariesIntact() &&
             input->canariesIntact();
  return r;
}

TEST(ConvOperatorForward, EveryApplicableCodeMatchesTorchAndStepsBatches) {
  // Cases and data are collected first so that torch is asked once for all of them. Its results do
  // not depend on the instruction set level and serve each pass of forEachLevel.
  std::vector<ConvCase> cases;
  std::vector<yew_x86_test::Values> data;
  for (size_t i = 0; i < kForwardRows.size(); ++i) {
    const ConvCase &c = kForwardRows[i].c;
    cases.push_back(c);
    // Pushes exactly three entries per case: input, weights, bias, the last one empty when the row
    // has none. The index arithmetic 3 * i + k below relies on this, so a case without bias must
    // still push its empty entry.
    for (const std::vector<float> &v :
         {yew_x86_conv_test::randomValues(c.inputCount(), 100 + 3 * i),
          yew_x86_conv_test::randomValues(c.weightCount(), 101 + 3 * i),
          kForwardRows[i].bias
              ? yew_x86_conv_test::randomValues(size_t(c.groups) * c.Cout, 102 + 3 * i)
              : std::vector<float>()})
      data.emplace_back(v.begin(), v.end());
  }
  const std::vector<yew_x86_test::Values> want = yew_x86_conv_test::torchConv2d(cases, data);
  ASSERT_EQ(want.size(), cases.size());
  forEachLevel([&](Level L) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const ConvCase &c = cases[i];
      SCOPED_TRACE(c.name());
      const std::vector<float> in(data[3 * i].begin(), data[3 * i].end());
      const std::vector<float> w(data[3 * i + 1].begin(), data[3 * i + 1].end());
      const std::vector<float> bias(data[3 * i + 2].begin(), data[3 * i + 2].end());
      // An empty vector stands for no bias and must reach the operator as null.
      const float *b = bias.empty() ? nullptr : bias.data();
      // Number of products summed into one output, plus one for the bias. It scales the tolerance,
      // since the rounding error grows with the terms and each has magnitude of at most 1.
      const double terms = double(c.Cin) * c.kh * c.kw + 1;
      // Counts the codes that ran, so that a rule refusing everything cannot make the loop pass
      // without testing anything.
      int ran = 0;
      for (int code : {2, 3, 6, 7, 8, 9}) {
        if (!expectApplies(c, L, code)) continue;
        SCOPED_TRACE("code " + std::to_string(code));
        ++ran;
        // The whole batch in one call; its result is checked against torch first and then serves
        // as the reference for the single images.
        const OpRun all = runOp(c, c.N, code, in, w, b);
        ASSERT_EQ(all.status, 0);
        EXPECT_TRUE(all.intact);
        ASSERT_EQ(all.out.size(), want[i].size());
        for (size_t j = 0; j < all.out.size(); ++j)
          ASSERT_NEAR(all.out[j], want[i][j], tolerance(code) * terms) << j;
        // Each image alone gives the bits the batch gave it.
        const size_t inStep = c.inputCount() / c.N, outStep = c.outputCount() / c.N;
        // Compares bits, not tolerances, because batch stepping must not alter the arithmetic. In
        // the first row an image has 3 * 9 * 11 = 297 inputs and 5 * 99 = 495 outputs, so image 2
        // starts at 594 and 990; a wrong step reads another image's values.
        for (int n = 0; n < c.N; ++n) {
          const std::vector<float> one(in.begin() + n * inStep, in.begin() + (n + 1) * inStep);
          const OpRun single = runOp(c, 1, code, one, w, b);
          ASSERT_EQ(single.status, 0);
          for (size_t j = 0; j < outStep; ++j)
            ASSERT_TRUE(yew_x86_test::sameValue(single.out[j], all.out[n * outStep + j]))
                << "image " << n << " at " << j;
        }
      }
      EXPECT_GE(ran, c.dh == 1 && c.dw == 1 ? 2 : 1) << "code 2 always applies, 9 undilated";
    }
  });
}

// Packs for a 56x56 input, then calls forward with records or descriptors that disagree in one
// respect at a time. The refusal has to come before any output is written, as the untouched fill
// value 42 shows.
TEST(ConvOperatorForward, StalePackedWeightsAreRefused) {
  forEachLevel([](Level L) {
    // Counts refusals caused by the reshape, so the check at the end can tell that this path was
    // reached.
    int refusedAfterReshape = 0;
    for (int code : {3, 6, 7, 8, 9}) {
      SCOPED_TRACE("code " + std::to_string(code));
      // Both shapes share the filter and channels, so the packed weights themselves would still
      // fit. What changes is applicability: an unpadded 4x4 input passes the limit of code 6
      // (above 3) but not that of code 8 at FMA and SSE (above 7).
      const ConvCase big = squareCase(4, 8, 56, 56, 3, 1, 0);
      ConvCase small = big;
      small.H = small.W = 4;
      Op packedFor(big, 1);
      int64_t ws = 0, bytes = 0;
      // A code that does not serve even the large shape at this level has nothing that could
      // become stale.
      if (packedFor.workspace(code, &ws) != 0) continue;
      ASSERT_EQ(yew_x86_conv_packed_size(&packedFor.ctx, packedFor.p, &packedFor.wt, code, &bytes),
                0);
      const std::vector<float> w = yew_x86_conv_test::randomValues(big.weightCount(), 7);
      // Aligned as the layer allocates them.
      void *packedBlock = nullptr, *workBlock = nullptr;
      // The extra 64 bytes keep the request above zero when a size query answers 0.
      ASSERT_TRUE(uniX86Malloc(&packedBlock, size_t(bytes) + 64));
      ASSERT_TRUE(uniX86Malloc(&workBlock, size_t(ws) + 64));
      // The owners free both blocks at the end of each pass and also when a failed ASSERT returns
      // early, so the blocks need no explicit release.
      std::unique_ptr<void, bool (*)(void *)> packedOwner(packedBlock, uniX86Free),
          workOwner(workBlock, uniX86Free);
      // Gives the raw pointers a data() method like the buffers elsewhere in the tests. It does
      // not own them; the two owners above do.
      struct {
        float *data() { return static_cast<float *>(p); }
        void *p;
      } packed{packedBlock}, work{workBlock};
      ASSERT_EQ(yew_x86_conv_pack(&packedFor.ctx, packedFor.p, &packedFor.wt, code, w.data(),
                                  nullptr, packed.data()),
                0);
      // The layer reshaped to 4x4 and kept its record, packed weights and workspace.
      Op now(small, 1);
      yew_x86_conv_param_copy(packedFor.p, now.p);
      // The three packing fields are set by hand after the copy, so the test holds whether or not
      // the copy function carries them over.
      now.p->packed_level = packedFor.p->packed_level;
      now.p->packed_algorithm = packedFor.p->packed_algorithm;
      now.p->packed_bytes = packedFor.p->packed_bytes;
      std::vector<float> in(small.inputCount(), 1.0f), out(small.outputCount(), 42.0f);
      int64_t smallWs = 0;
      // Only the status matters here. The call below deliberately keeps the workspace sized for
      // the large input, as a layer that did not ask again would.
      const bool stillApplies = now.workspace(code, &smallWs) == 0;
      const int st = yew_x86_conv_forward(&now.ctx, &now.in, in.data(), &now.wt, w.data(), nullptr,
                                          nullptr, now.p, code, work.data(), packed.data(),
                                          &now.out, out.data());
      // If the code still applies to 4x4, the status of the call is left unchecked; the
      // requirement here concerns the codes that the reshape has ruled out.
      if (!stillApplies) {
        ++refusedAfterReshape;
        EXPECT_EQ(st, 1);
        for (float v : out) ASSERT_EQ(v, 42.0f);
      }
      // An output descriptor of the old extents over the new input is refused too.
      Op mixed(small, 1);
      // Packing fields and input agree with the code here; the output descriptor alone is wrong,
      // 54x54 where a 4x4 input gives 2x2.
      yew_x86_conv_param_copy(packedFor.p, mixed.p);
      mixed.p->packed_level = packedFor.p->packed_level;
      mixed.p->packed_algorithm = code;
      mixed.p->packed_bytes = packedFor.p->packed_bytes;
      // Sized for the 2x2 output. An operator that trusted the descriptor would write 54x54 values
      // per channel, so the refusal must come before the first write.
      std::vector<float> out2(small.outputCount(), 42.0f);
      EXPECT_EQ(yew_x86_conv_forward(&mixed.ctx, &mixed.in, in.data(), &mixed.wt, w.data(),
                                     nullptr, nullptr, mixed.p, code, work.data(), packed.data(),
                                     &packedFor.out, out2.data()),
                1);
      for (float v : out2) ASSERT_EQ(v, 42.0f);
      // Packed at one level, run at another.
      if (L == Level::kFma || L == Level::kAvx) {
        Op op(big, 1);
        yew_x86_conv_param_copy(packedFor.p, op.p);
        // The recorded level is moved one down while shape, algorithm and byte count stay right,
        // so the level is the one thing that can cause the refusal.
        op.p->packed_level = packedFor.p->packed_level - 1;
        op.p->packed_algorithm = code;
        op.p->packed_bytes = packedFor.p->packed_bytes;
        std::vector<float> in2(big.inputCount(), 1.0f), out3(big.outputCount(), 42.0f);
        EXPECT_EQ(yew_x86_conv_forward(&op.ctx, &op.in, in2.data(), &op.wt, w.data(), nullptr,
                                       nullptr, op.p, code, work.data(), packed.data(), &op.out,
                                       out3.data()),
                  1);
        for (float v : out3) ASSERT_EQ(v, 42.0f);
      }
      // Packed for another algorithm.
      if (code != 9) {
        Op op(big, 1);
        yew_x86_conv_param_copy(packedFor.p, op.p);
        op.p->packed_level = packedFor.p->packed_level;
        op.p->packed_algorithm = 9;
        op.p->packed_bytes = packedFor.p->packed_bytes;
        std::vector<float> in2(big.inputCount(), 1.0f), out3(big.outputCount(), 42.0f);
        EXPECT_EQ(yew_x86_conv_forward(&op.ctx, &op.in, in2.data(), &op.wt, w.data(), nullptr,
                                       nullptr, op.p, code, work.data(), packed.data(), &op.out,
                                       out3.data()),
                  1);
      }
    }
    // F(6x6) needs a padded input above 7 at these levels.
    if (L != Level::kAvx) { EXPECT_GE(refusedAfterReshape, 1); }
  });
}

TEST(ConvOperatorChecks, RefusalsAndShapes) {
  // Each row changes what the record and the data descriptors say, while the weights stay 3x3 with
  // 2 input channels per group and 4 outputs. want is the status: 0 for a fit and 7 for a refusal.
  struct Row {
    const char *what;
    int inC, inType, wtType, outType, group, kind, dil, pad, outC;
    int want;
  };
  // Input 8x8, 3x3 weights of 2 input channels, 4 outputs.
  const Row rows[] = {
      {"fits", 2, 101, 101, 101, 1, 1, 1, 0, 4, 0},
      {"fits grouped", 4, 101, 101, 101, 2, 1, 1, 0, 4, 0},
      {"3 channels, group 2", 3, 101, 101, 101, 2, 1, 1, 0, 4, 7},
      {"FLOAT16 input, FLOAT32 weights", 2, 91, 101, 91, 1, 1, 1, 0, 4, 7},
      {"FLOAT16 throughout", 2, 91, 91, 91, 1, 1, 1, 0, 4, 0},
      {"INT32 input", 2, 31, 31, 31, 1, 1, 1, 0, 4, 7},
      {"plain kind with dilation", 2, 101, 101, 101, 1, 1, 2, 0, 4, 7},
      {"dilated kind", 2, 101, 101, 101, 1, 2, 2, 0, 4, 0},
      {"kind 3", 2, 101, 101, 101, 1, 3, 1, 0, 4, 7},
      {"output C not M", 2, 101, 101, 101, 1, 1, 1, 0, 5, 7},
      {"M not a multiple of G", 4, 101, 101, 101, 3, 1, 1, 0, 4, 7},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    yew_x86_conv_param *p = nullptr;
    ASSERT_EQ(yew_x86_conv_param_create(&p), 0);
    // Uses the dilated setter for each row, since it also sets the kind. That allows combinations
    // such as kind 1 with dilation 2, which the check must refuse.
    yew_x86_conv_param_set_dilated(p, r.pad, r.pad, 1, 1, r.dil, r.dil, r.group, r.kind);
    yew_x86_tensor_desc_t in{}, wt{}, out{};
    yew_x86_tensor_desc_set_4d(r.inType, 8, 8, r.inC, 1, &in);
    yew_x86_tensor_desc_set_4d(r.wtType, 3, 3, 2, 4, &wt);
    // Extent of an unpadded 3-tap filter at stride 1: 8 - 2 * dil gives 6 for dilation 1 and 4 for
    // dilation 2. The rows keep pad at 0, so the formula leaves it out; a row with padding would
    // need it added.
    yew_x86_tensor_desc_set_4d(r.outType, 8 - 2 * r.dil, 8 - 2 * r.dil, r.outC, 1, &out);
    EXPECT_EQ(yew_x86_conv_check(p, &in, &wt, &out), r.want);
    yew_x86_conv_param_destroy(p);
  }
  // A null record is refused with the same status, before the equally null descriptors are looked
  // at.
  EXPECT_EQ(yew_x86_conv_check(nullptr, nullptr, nullptr, nullptr), 7);
}

TEST(ConvOperatorChecks, OutputShapeAndTypes) {
  yew_x86_conv_param *p = nullptr;
  ASSERT_EQ(yew_x86_conv_param_create(&p), 0);
  yew_x86_tensor_desc_t in{}, wt{}, out{};
  // Width and height differ in extent, filter, padding and stride, so swapping the axes anywhere
  // changes the result.
  yew_x86_tensor_desc_set_4d(101, 11, 9, 6, 2, &in);
  yew_x86_tensor_desc_set_4d(101, 3, 5, 3, 8, &wt);
  int64_t nd = 0, dims[4] = {};
  yew_x86_conv_param_set(p, 2, 1, 2, 3, 2, 1);
  ASSERT_EQ(yew_x86_conv_output_shape(p, &in, &wt, &nd, dims), 0);
  EXPECT_EQ(nd, 4);
  // Integer division drops the remainder: W is 10 / 3 + 1 = 4 and H is 8 / 2 + 1 = 5. Channels are
  // the filter count 8, not multiplied by the 2 groups, because the weight descriptor already
  // holds the total.
  EXPECT_EQ(dims[0], (11 + 2 - 3) / 3 + 1);
  EXPECT_EQ(dims[1], (9 + 4 - 5) / 2 + 1);
  EXPECT_EQ(dims[2], 8);
  EXPECT_EQ(dims[3], 2);
  // The padded input holds the filter but not its dilated extent.
  yew_x86_conv_param_set_dilated(p, 0, 0, 1, 1, 3, 3, 2, 2);
  // With dilation 3 the 3x5 filter spans 1 + 2 * 3 = 7 columns and 1 + 4 * 3 = 13 rows, more than
  // the 5x5 input, though undilated it would fit exactly in height.
  yew_x86_tensor_desc_set_4d(101, 5, 5, 6, 1, &in);
  EXPECT_EQ(yew_x86_conv_output_shape(p, &in, &wt, &nd, dims), 7);
  // Group times Cg differs from C.
  yew_x86_conv_param_set(p, 0, 0, 1, 1, 1, 1);
  EXPECT_EQ(yew_x86_conv_output_shape(p, &in, &wt, &nd, dims), 7);
  // The setter itself takes a stride of 0; the shape function is what refuses it, before it would
  // divide by it. Two groups fit the 6 channels again, so the stride is the only thing wrong.
  yew_x86_conv_param_set(p, 0, 0, 0, 1, 2, 1);
  yew_x86_tensor_desc_set_4d(101, 11, 9, 6, 2, &in);
  EXPECT_EQ(yew_x86_conv_output_shape(p, &in, &wt, &nd, dims), 7) << "stride 0";

  // FLOAT16 data: no algorithm applies, forward returns 2 and writes nothing.
  yew_x86_conv_param_set(p, 0, 0, 1, 1, 1, 1);
  // Shapes and channels fit one another in this block, so the data type is the sole reason for the
  // refusals.
  yew_x86_tensor_desc_set_4d(91, 6, 6, 3, 1, &in);
  yew_x86_tensor_desc_set_4d(91, 3, 3, 3, 4, &wt);
  yew_x86_tensor_desc_set_4d(91, 4, 4, 4, 1, &out);
  yew_x86_context ctx{1};
  int64_t ws = 99;
  EXPECT_EQ(yew_x86_conv_workspace_size(&ctx, &in, &wt, &out, p, 2, &ws), 1);
  EXPECT_EQ(ws, 99);
  // One vector stands in for input, weights and workspace, since nothing may be computed. Input
  // and weights need 108 elements each, and the output 4 * 4 * 4 = 64.
  std::vector<float> data(200, 5.0f), o(64, 42.0f);
  // For a type without any algorithm forward answers 2, whereas the workspace query answers 1, the
  // status it also gives for a code that does not apply.
  EXPECT_EQ(yew_x86_conv_forward(&ctx, &in, data.data(), &wt, data.data(), nullptr, nullptr, p,
                                 2, data.data(), nullptr, &out, o.data()),
            2);
  for (float v : o) ASSERT_EQ(v, 42.0f);
  EXPECT_EQ(yew_x86_conv_workspace_size(&ctx, &in, &wt, &out, nullptr, 2, &ws), 7);
  EXPECT_EQ(yew_x86_conv_packed_size(&ctx, p, &wt, 5, &ws), 7) << "unknown code";
  yew_x86_conv_param_destroy(p);
}

// Every setter's fields read back through every getter; the n-dimensional setter refuses what
// would write past the record's two entries and leaves the record as it was.
TEST(ConvOperatorRecord, SettersAndGettersAgree) {
  yew_x86_conv_param *p = nullptr;
  ASSERT_EQ(yew_x86_conv_param_create(&p), 0);
  // Destroys the record when the test ends, including the early return of a failed ASSERT.
  std::unique_ptr<yew_x86_conv_param, int (*)(yew_x86_conv_param *)> owner(
      p, yew_x86_conv_param_destroy);
  // The start values differ from anything the getters should deliver, so an entry that was not
  // written can be recognised.
  int64_t n = -1, pads[2] = {-1, -1}, strides[2] = {-1, -1}, steps[2] = {-1, -1},
          dils[2] = {-1, -1}, group = -1;
  uint8_t fused = 9;
  int32_t kind = -1;
  // A fresh record is not 2-D: the 2-D getters refuse it, the n-dimensional one reads it.
  EXPECT_EQ(yew_x86_conv_param_get(p, &pads[1], &pads[0], nullptr, nullptr, &group, &kind), 7);
  EXPECT_EQ(yew_x86_conv_param_get_fused(p, nullptr, nullptr, nullptr, nullptr, &fused, nullptr,
                                         nullptr),
            7);
  ASSERT_EQ(yew_x86_conv_param_get_nd(p, &n, pads, strides, steps, dils, &group, &fused, &kind),
            0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(group, 1);
  EXPECT_EQ(fused, 0);
  EXPECT_EQ(pads[0], -1) << "no entries to copy";

  // W comes first in each array. The entries of each pair differ, so a swapped axis is seen in the
  // comparison, and steps of 2 and 1 tell the two output steps apart.
  const int64_t P[2] = {3, 1}, S[2] = {2, 4}, O[2] = {2, 1}, D[2] = {5, 6};
  ASSERT_EQ(yew_x86_conv_param_set_nd(p, 2, P, S, O, D, 3, 2, 1), 0);
  ASSERT_EQ(yew_x86_conv_param_get_nd(p, &n, pads, strides, steps, dils, &group, &fused, &kind),
            0);
  EXPECT_EQ(n, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(pads[i], P[i]);
    EXPECT_EQ(strides[i], S[i]);
    EXPECT_EQ(steps[i], O[i]);
    EXPECT_EQ(dils[i], D[i]);
  }
  EXPECT_EQ(group, 3);
  EXPECT_EQ(fused, 1);
  EXPECT_EQ(kind, 2);
  int64_t ph = 0, pw = 0, sh = 0, sw = 0, dh = 0, dw = 0;
  ASSERT_EQ(yew_x86_conv_param_get_dilated(p, &ph, &pw, &sh, &sw, &dh, &dw, &group, &kind), 0);
  EXPECT_EQ(std::vector<int64_t>({ph, pw, sh, sw, dh, dw}),
            std::vector<int64_t>({1, 3, 4, 2, 6, 5}))
      << "W first in the arrays, H first in the 2-D getters";
  // Cleared first, because fused already holds 1 from the previous getter and an unwritten value
  // would look right.
  fused = 0;
  ASSERT_EQ(yew_x86_conv_param_get_fused(p, &ph, &pw, &sh, &sw, &fused, &group, &kind), 0);
  EXPECT_EQ(fused, 1);
  // Null output arguments are skipped and the call still succeeds, so a caller can ask for just
  // the fields it needs.
  ASSERT_EQ(yew_x86_conv_param_get(p, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

  // The output step multiplies the strided quotient: W (11 + 6 - 3) / 2 x 2 + 1 = 15.
  yew_x86_tensor_desc_t in{}, wt{};
  yew_x86_tensor_desc_set_4d(101, 11, 9, 6, 1, &in);
  yew_x86_tensor_desc_set_4d(101, 3, 3, 2, 6, &wt);
  const int64_t one[2] = {1, 1};
  // Dilation goes back to 1 and the kind to 1, while pads, strides and output steps keep their
  // uneven values. Three groups of 2 channels match the 6 input channels.
  ASSERT_EQ(yew_x86_conv_param_set_nd(p, 2, P, S, O, one, 3, 1, 0), 0);
  int64_t nd = 0, dims[4] = {};
  ASSERT_EQ(yew_x86_conv_output_shape(p, &in, &wt, &nd, dims), 0);
  EXPECT_EQ(dims[0], (11 + 6 - 3) / 2 * 2 + 1);
  // On this axis the output step is 1, so the usual formula remains: 8 / 4 + 1 = 3.
  EXPECT_EQ(dims[1], (9 + 2 - 3) / 4 + 1);

  // NULL dilations keep those already set; the 2-D setters keep them too.
  ASSERT_EQ(yew_x86_conv_param_set_nd(p, 2, P, S, O, D, 1, 2, 0), 0);
  ASSERT_EQ(yew_x86_conv_param_set_nd(p, 2, P, S, O, nullptr, 1, 2, 0), 0);
  ASSERT_EQ(yew_x86_conv_param_get_nd(p, nullptr, nullptr, nullptr, nullptr, dils, nullptr,
                                      nullptr, nullptr),
            0);
  EXPECT_EQ(dils[0], 5);
  EXPECT_EQ(dils[1], 6);
  // The 2-D setter resets the output steps to 1, which shows at steps[0], previously 2, but leaves
  // the dilations. Code that reuses a record after a dilated convolution must therefore set them
  // itself.
  ASSERT_EQ(yew_x86_conv_param_set_fused(p, 1, 1, 1, 1, 1, 1, 1), 0);
  ASSERT_EQ(yew_x86_conv_param_get_nd(p, &n, nullptr, nullptr, steps, dils, nullptr, &fused,
                                      nullptr),
            0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(steps[0], 1);
  EXPECT_EQ(steps[1], 1);
  EXPECT_EQ(dils[0], 5);
  EXPECT_EQ(fused, 1);

  // The flags say which arguments are passed; a false one becomes null. Each row has exactly one
  // thing wrong, either a missing argument or a bad n.
  struct Refusal {
    const char *what;
    bool record, pads, strides, steps;
    int64_t n;
  };
  const Refusal refusals[] = {
      {"no record", false, true, true, true, 2},  {"no pads", true, false, true, true, 2},
      {"no strides", true, true, false, true, 2}, {"no steps", true, true, true, false, 2},
      {"n 3: one past", true, true, true, true, 3}, {"n -1", true, true, true, true, -1},
  };
  // Has three entries so that the row with n = 3 points at enough source values; what must be
  // refused there is the write into a record with room for two.
  const int64_t wide[3] = {7, 7, 7};
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.what);
    // Brings the record to a known state before each refusal, with values other than the 7s in
    // wide, so a partial write would be visible.
    ASSERT_EQ(yew_x86_conv_param_set_dilated(p, 1, 2, 3, 4, 1, 1, 1, 1), 0);
    const yew_x86_conv_param before = *p;
    EXPECT_EQ(yew_x86_conv_param_set_nd(r.record ? p : nullptr, r.n, r.pads ? wide : nullptr,
                                        r.strides ? wide : nullptr, r.steps ? wide : nullptr,
                                        wide, 2, 1, 1),
              7);
    // Compares the whole record and not single fields, so a setter that stores some values before
    // it notices the bad argument fails too.
    EXPECT_EQ(std::memcmp(&before, p, sizeof before), 0);
  }
  // One spatial dim: the 2-D getters and the 4-D shape refuse it.
  ASSERT_EQ(yew_x86_conv_param_set_nd(p, 1, P, S, O, nullptr, 1, 1, 0), 0);
  // The record itself is accepted with one dimension; it is the readers that need both H and W
  // which must refuse it.
  EXPECT_EQ(yew_x86_conv_param_get_dilated(p, &ph, &pw, &sh, &sw, &dh, &dw, &group, &kind), 7);
  EXPECT_EQ(yew_x86_conv_output_shape(p, &in, &wt, &nd, dims), 7);
  EXPECT_EQ(yew_x86_conv_param_get_nd(nullptr, &n, pads, strides, steps, dils, &group, &fused,
                                      &kind),
            7);
  EXPECT_EQ(yew_x86_conv_param_get(nullptr, &ph, &pw, &sh, &sw, &group, &kind), 7);
  EXPECT_EQ(yew_x86_conv_param_get_fused(nullptr, &ph, &pw, &sh, &sw, &fused, &group, &kind), 7);
}

// The grouped shape takes C = group x M and does not test the input's channels; everything
// else is the plain shape's.
TEST(ConvOperatorRecord, GroupedOutputShape) {
  struct Row {
    const char *what;
    int64_t inC, Cg, M, group, stride, dil;
    // Expected statuses of the two shape functions. They differ just in the row with 5 channels,
    // where 2 groups of 3 would need 6: the plain one refuses it, the grouped one does not look.
    int plain, grouped;
    int64_t C;
  };
  const Row rows[] = {
      {"channels fit", 6, 3, 4, 2, 1, 1, 0, 0, 8},
      {"channels do not fit", 5, 3, 4, 2, 2, 1, 7, 0, 8},
      {"group 1", 3, 3, 4, 1, 1, 2, 0, 0, 4},
      {"stride 0", 6, 3, 4, 2, 0, 1, 7, 7, 0},
      {"dilated filter past the input", 6, 3, 4, 2, 1, 5, 7, 7, 0},
      {"group x channels overflows", 6, 3, 4, INT64_MAX / 2, 1, 1, 7, 7, 0},
  };
  yew_x86_conv_param *p = nullptr;
  ASSERT_EQ(yew_x86_conv_param_create(&p), 0);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // Kind 2 is used for each row because it accepts dilation 1 as well as larger ones. Padding is
    // 1 in height and 0 in width, which keeps the axes distinguishable.
    yew_x86_conv_param_set_dilated(p, 1, 0, r.stride, r.stride, r.dil, r.dil, r.group, 2);
    yew_x86_tensor_desc_t in{}, wt{};
    yew_x86_tensor_desc_set_4d(101, 10, 7, r.inC, 3, &in);
    yew_x86_tensor_desc_set_4d(101, 3, 3, r.Cg, r.M, &wt);
    int64_t nd = 0, dims[4] = {}, plainDims[4] = {};
    // The dimension count may be null when the caller wants the extents alone.
    EXPECT_EQ(yew_x86_conv_output_shape(p, &in, &wt, nullptr, plainDims), r.plain);
    ASSERT_EQ(yew_x86_conv_output_shape_grouped(p, &in, &wt, &nd, dims), r.grouped);
    // After a refusal the dims carry no defined result to compare; the expected C of 0 in those
    // rows is a filler.
    if (r.grouped != 0) continue;
    EXPECT_EQ(nd, 4);
    // (dil - 1) * 2 is what dilation adds to a 3-tap filter. With dilation 2 and stride 1 the
    // width is (10 - 2 - 3) + 1 = 6 and the height (7 + 2 - 2 - 3) + 1 = 5.
    EXPECT_EQ(dims[0], (10 - (r.dil - 1) * 2 - 3) / r.stride + 1);
    EXPECT_EQ(dims[1], (7 + 2 - (r.dil - 1) * 2 - 3) / r.stride + 1);
    EXPECT_EQ(dims[2], r.C);
    EXPECT_EQ(dims[3], 3);
    if (r.plain == 0) {
      EXPECT_EQ(plainDims[0], dims[0]);
      EXPECT_EQ(plainDims[1], dims[1]);
      // The same M is read differently: the plain shape takes it as the total channel count, the
      // grouped one as the count per group, so the first row gives 4 and 8.
      EXPECT_EQ(plainDims[2], r.M);
    }
  }
  EXPECT_EQ(yew_x86_conv_output_shape_grouped(p, nullptr, nullptr, nullptr, nullptr), 7);
  // The check refuses the overflowing group as well.
  yew_x86_conv_param_set(p, 0, 0, 1, 1, INT64_MAX / 2, 1);
  yew_x86_tensor_desc_t in{}, wt{}, out{};
  yew_x86_tensor_desc_set_4d(101, 10, 7, 6, 1, &in);
  yew_x86_tensor_desc_set_4d(101, 3, 3, 3, 4, &wt);
  // Extents and output channels fit the weights, 10 - 3 + 1 = 8 and 7 - 3 + 1 = 5, which leaves
  // the group count as the misfit. Multiplied by 3 channels it exceeds the 64-bit range.
  yew_x86_tensor_desc_set_4d(101, 8, 5, 4, 1, &out);
  EXPECT_EQ(yew_x86_conv_check(p, &in, &wt, &out), 7);
  yew_x86_conv_param_destroy(p);
}

// One code run the way the dispatch rules lay it out, but with every image and group in
// buffers of its own and each kernel entry called directly: packed weights (the groups' blocks
// one after another) and output of all images. ran is false where the kernels do not serve the
// shape at this level.
struct KernelRun {
  bool ran = false;
  std::vector<float> packed, out;
  // Starts true and is only ever ANDed, so one damaged guard in any call keeps it false.
  bool intact = true;
};

// Copies n values from position at into a guarded buffer of exactly that size, so a kernel
// receives just its own share. The caller must keep at + n within v.
template <class T>
std::unique_ptr<GuardedBuffer<float>> slice(const std::vector<float> &v, size_t at, size_t n) {
  return yew_x86_conv_test::guarded(std::vector<float>(v.begin() + at, v.begin() + at + n));
}

// Packs one group into a guarded block of its own.
using PackOne = std::function<void(const float *weights, float *packed)>;
// Runs one image of one group (or every channel of one image when depthwise).
using RunOne = std::function<void(const float *in, const float *packed, const float *weights,
                                  const float *bias, float *ws, float *out)>;

// Works in three steps: the switch chooses sizes, pack and run for the code, then each block is
// packed, then each image and block is run. The lambdas capture locals by reference and are valid
// only inside this function.
KernelRun kernelLevel(const ConvCase &c, Level L, int code, const std::vector<float> &in,
                      const std::vector<float> &w, const float *bias) {
  namespace wg = yew_x86::winograd;
  KernelRun r;
  const bool fma = L == Level::kFma, avx = L == Level::kAvx, sse = L == Level::kSse;
  const int G = c.groups, Cg = c.Cin, Mg = c.Cout, H = c.H, W = c.W, kh = c.kh, kw = c.kw;
  const int sh = c.sh, sw = c.sw, ph = c.ph, pw = c.pw, Ho = c.Ho(), Wo = c.Wo();
  const bool depthwise = code == 3 && Cg == 1 && Mg == 1;
  const bool undilated = c.dh == 1 && c.dw == 1;
  // Zero means no packed weights or no workspace. Code 2 leaves groupPacked at 0 and skips the
  // packing loop; code 9 leaves ws at 0 because its kernels take no workspace.
  int64_t groupPacked = 0, ws = 0;
  PackOne pack;
  RunOne run;
  switch (code) {
    // Batch and group count are both passed as 1, since the loops below step images and groups
    // themselves. This is the one case without a dilation test, and it reads the plain weights.
    case 2:
      ws = yew_x86_conv_gemm_workspace_size(1, H, W, Cg, Ho, Wo, kh, kw, sh, sw, ph, pw, c.dh,
                                            c.dw, Mg);
      run = [&](const float *i, const float *, const float *wt, const float *b, float *work,
                float *o) {
        yew_x86_conv_gemm_forward(1, 1, i, H, W, Cg, kh, kw, wt, ph, pw, sh, sw, c.dh, c.dw, Ho,
                                  Wo, Mg, b, work, o);
      };
      break;
    case 3:
      if (!undilated) return r;
      if (depthwise) {
        // Set by the workspace query to say whether the kernels serve the shape. It stays 0 if
        // none of the level branches runs, which ends in the same early return.
        int32_t flag = 0;
        if (fma) {
          yew_x86_conv_depthwise_workspace_size_fma(H, W, kh, kw, sh, sw, ph, pw, G, &flag, &ws);
          groupPacked = yew_x86_conv_depthwise_packed_size_fma(kh, kw, G);
          pack = [&](const float *wt, float *pk) {
            yew_x86_conv_depthwise_pack_filter_fma(wt, kh, kw, G, pk);
          };
        } else if (avx) {
          yew_x86_conv_depthwise_workspace_size_avx(H, W, kh, kw, sh, sw, ph, pw, G, &flag, &ws);
          groupPacked = yew_x86_conv_depthwise_packed_size_avx(kh, kw, G);
          pack = [&](const float *wt, float *pk) {
            yew_x86_conv_depthwise_pack_filter_avx(wt, kh, kw, G, pk);
          };
        } else if (sse) {
          yew_x86_conv_depthwise_workspace_size_sse(H, W, kh, kw, sh, sw, ph, pw, G, &flag, &ws);
          groupPacked = yew_x86_conv_depthwise_packed_size_sse(kh, kw, G);
          pack = [&](const float *wt, float *pk) {
            yew_x86_conv_depthwise_pack_filter_sse(wt, kh, kw, G, pk);
          };
        }
        if (!flag) return r;
        using Driver = void (*)(const float *, int, int, int, int, const float *, const float *,
                                int, float *, float *);
        const bool s1 = sh == 1 && sw == 1;
        // Stays null for 5x5 and 7x7, which go through the general FMA driver instead.
        Driver k3 = nullptr;
        if (kh == 3 && kw == 3)
          k3 = fma ? (s1 ? yew_x86_dwconv_k3s1_fma : yew_x86_dwconv_k3s2_fma)
               : avx ? (s1 ? yew_x86_dwconv_k3s1_avx : yew_x86_dwconv_k3s2_avx)
                     : (s1 ? yew_x86_dwconv_k3s1_sse : yew_x86_dwconv_k3s2_sse);
        // k3 is captured by value because it lives in this inner block, which has ended by the
        // time run is called. The other captures belong to the function and are still alive.
        run = [&, k3](const float *i, const float *pk, const float *, const float *b,
                      float *work, float *o) {
          if (k3)
            k3(i, H, W, ph, pw, pk, b, G, work, o);
          else
            yew_x86_dwconv_general_fma(i, H, W, ph, pw, kh, kw, sh, sw, pk, b, G, work, o);
        };
        break;
      }
      if (!fma && !avx) return r;
      if (!(fma ? yew_x86_conv_direct_supported_fma : yew_x86_conv_direct_supported_avx)(
              H, W, Cg, kh, kw, sh, sw, ph, pw))
        return r;
      ws = (fma ? yew_x86_conv_direct_workspace_size_fma : yew_x86_conv_direct_workspace_size_avx)(
          H, W, Cg, sh, sw, ph, pw, kh, kw, Mg);
      // The size function takes input channels before output channels, the pack function below the
      // other way round. Swapping them would compile unnoticed, since both are integers.
      groupPacked = (fma ? yew_x86_conv_direct_packed_size_fma
                         : yew_x86_conv_direct_packed_size_avx)(Cg, Mg, kh, kw);
      pack = [&](const float *wt, float *pk) {
        (fma ? yew_x86_conv_direct_pack_fma : yew_x86_conv_direct_pack_avx)(wt, Mg, Cg, kh, kw,
                                                                            sh, sw, pk);
      };
      run = [&](const float *i, const float *pk, const float *wt, const float *b, float *work,
                float *o) {
        (fma ? yew_x86_conv_direct_forward_fma : yew_x86_conv_direct_forward_avx)(
            i, H, W, Cg, sh, sw, ph, pw, wt, pk, kh, kw, Mg, work, o, b);
      };
      break;
    case 6:
    case 7:
    case 8: {
      const wg::Variant *v = wg::variantFor(code, kh, L);
      // The null test must come before v is used. A variant whose level is not L is turned down as
      // well, so the comparison is made only against kernels of the level under test.
      if (!undilated || !v || v->level != L || kh != kw || sh != 1 || sw != 1 ||
          !v->check(H, W, Cg, kh, kw, sh, sw, ph, pw, Mg))
        return r;
      ws = v->workspace_size(H, W, Cg, ph, pw, Mg);
      groupPacked = v->packed_size(Cg, Mg);
      // A negative size means the variant cannot hold this shape; it must be caught before the
      // conversion to size_t makes it huge.
      if (ws < 0 || groupPacked < 0) return r;
      // v is captured by value, as it is local to this case block. The scratch buffer exists for
      // one pack call only and carries nothing between groups.
      pack = [&, v](const float *wt, float *pk) {
        GuardedBuffer<float> scratch(size_t(v->pack_scratch_floats));
        v->pack_filter(wt, Cg, Mg, scratch.data(), pk);
      };
      run = [&, v](const float *i, const float *pk, const float *, const float *b, float *work,
                   float *o) { v->forward(i, H, W, Cg, ph, pw, pk, Mg, b, work, o); };
      break;
    }
    case 9:
      if (!undilated) return r;
      // FMA has its own version; the remaining levels share one, which matches the two layouts in
      // expectPacked.
      groupPacked = (fma ? yew_x86_conv_rowscatter_packed_size_fma
                         : yew_x86_conv_rowscatter_packed_size)(Cg, Mg, kh, kw);
      pack = [&](const float *wt, float *pk) {
        (fma ? yew_x86_conv_rowscatter_pack_fma : yew_x86_conv_rowscatter_pack)(wt, Mg, Cg, kh,
                                                                                kw, sh, sw, pk);
      };
      run = [&](const float *i, const float *pk, const float *, const float *b, float *,
                float *o) {
        (fma ? yew_x86_conv_rowscatter_forward_fma : yew_x86_conv_rowscatter_forward)(
            i, H, W, Ho, Wo, Cg, sh, sw, ph, pw, nullptr, pk, kh, kw, Mg, o, b);
      };
      break;
    case 10:
      // Packs at FMA only; its forward computes nothing.
      if (!fma || !undilated) return r;
      groupPacked = yew_x86_conv_algo10_packed_size(Cg, Mg, kh, kw);
      pack = [&](const float *wt, float *pk) {
        yew_x86_conv_algo10_pack_fma(wt, Mg, Cg, kh, kw, pk);
      };
      break;
    default:
      return r;
  }
  // Reached only when the kernels accept the shape; the early returns above leave ran false and
  // both vectors empty.
  r.ran = true;
  // Packed blocks: once for all channels when depthwise, else one per group.
  const size_t weightStep = size_t(Mg) * Cg * kh * kw;
  // A depthwise kernel takes all channels in one call, so its G groups count as a single block in
  // both loops.
  const int blocks = depthwise ? 1 : G;
  if (pack && groupPacked > 0)
    for (int g = 0; g < blocks; ++g) {
      auto wt = slice<float>(w, g * weightStep, depthwise ? w.size() : weightStep);
      GuardedBuffer<float> pk(size_t(groupPacked / 4));
      pack(wt->data(), pk.data());
      // Appended in group order, which makes block g start at g * packedStep when the run loop
      // cuts it out again.
      r.packed.insert(r.packed.end(), pk.data(), pk.data() + pk.size());
      r.intact = r.intact && pk.canariesIntact() && wt->canariesIntact();
    }
  // Code 10 ends here with packed weights and no output.
  if (!run) return r;
  // Outputs: one call per image (and per group unless depthwise), each with its own slices.
  const size_t inStep = size_t(Cg) * H * W * (depthwise ? G : 1);
  const size_t outStep = size_t(Mg) * Ho * Wo * (depthwise ? G : 1);
  const size_t packedStep = size_t(groupPacked / 4);
  for (int n = 0; n < c.N; ++n)
    for (int g = 0; g < blocks; ++g) {
      // Blocks are numbered image by image with the groups inside, the order in which the batch
      // lies in memory. With 2 groups of 3 channels at 9x11, group 1 of image 1 is block 3 and
      // starts at 3 * 297 = 891.
      const size_t at = size_t(n) * blocks + g;
      auto i = slice<float>(in, at * inStep, inStep);
      auto wt = slice<float>(w, depthwise ? 0 : g * weightStep, depthwise ? w.size() : weightStep);
      std::unique_ptr<GuardedBuffer<float>> pk, b;
      if (packedStep) pk = slice<float>(r.packed, g * packedStep, packedStep);
      // Each group gets only its own Mg bias values, starting at g * Mg; a depthwise call gets all
      // G at once, and there g is 0.
      const size_t biasCount = depthwise ? size_t(G) : size_t(Mg);
      if (bias)
        b = yew_x86_conv_test::guarded(std::vector<float>(bias + g * Mg, bias + g * Mg + biasCount));
      // A new workspace for each call, so no kernel can depend on what an earlier image or group
      // left in it.
      yew_x86_conv_test::AlignedWorkspace work(ws);
      GuardedBuffer<float> o(outStep);
      for (size_t j = 0; j < outStep; ++j) o[j] = std::numeric_limits<float>::quiet_NaN();
      run(i->data(), pk ? pk->data() : nullptr, wt->data(), b ? b->data() : nullptr, work.data(),
          o.data());
      // Appending in loop order yields the same layout as the operator's batch output, so the two
      // can be compared element by element.
      r.out.insert(r.out.end(), o.data(), o.data() + outStep);
      r.intact = r.intact && o.canariesIntact() && work.canariesIntact() && i->canariesIntact();
    }
  return r;
}

struct DispatchRow {
  ConvCase c;
  bool bias;
};

// Two images everywhere, groups 1 to 12, channel and extent tails: each code that a row admits
// must give through the operator the bits its kernels give called one image and group at a time.
const std::vector<DispatchRow> kDispatchRows = {
    {squareCase(3, 5, 9, 11, 3, 1, 1, 1, 2, 2), true},     // 2, 3, 6, 7, 8, 9
    {squareCase(3, 18, 10, 9, 3, 1, 0, 1, 2, 2), false},   // output channels past 16
    {squareCase(4, 9, 12, 10, 3, 2, 0, 1, 2, 2), true},    // stride 2
    {squareCase(8, 17, 5, 5, 1, 1, 0, 1, 2, 2), true},     // 1x1 stride 1
    {squareCase(5, 3, 10, 9, 1, 2, 0, 1, 3, 2), true},     // 1x1 stride 2
    {squareCase(3, 4, 11, 9, 5, 1, 2, 1, 2, 2), true},     // 5x5
    {squareCase(3, 4, 12, 12, 3, 1, 2, 2, 2, 2), true},    // dilated: 2 only
    {squareCase(1, 1, 13, 9, 3, 1, 1, 1, 10, 2), true},    // depthwise, and Winograd per channel
    {squareCase(1, 1, 13, 9, 3, 2, 1, 1, 9, 2), false},
    {squareCase(1, 1, 12, 12, 5, 1, 2, 1, 8, 2), true},
    {squareCase(1, 1, 15, 14, 7, 2, 3, 1, 12, 2), true},
};

TEST(ConvOperatorForward, DispatchGivesTheKernelsBits) {
  forEachLevel([](Level L) {
    for (size_t row = 0; row < kDispatchRows.size(); ++row) {
      const ConvCase &c = kDispatchRows[row].c;
      SCOPED_TRACE(c.name());
      // The seed bases are 100 apart and there are fewer rows than that, so input, weights and
      // bias of all rows use different seeds.
      const std::vector<float> in = yew_x86_conv_test::randomValues(c.inputCount(), 300 + row);
      const std::vector<float> w = yew_x86_conv_test::randomValues(c.weightCount(), 400 + row);
      const std::vector<float> bias =
          kDispatchRows[row].bias
              ? yew_x86_conv_test::randomValues(size_t(c.groups) * c.Cout, 500 + row)
              : std::vector<float>();
      const float *b = bias.empty() ? nullptr : bias.data();
      for (int code : {2, 3, 6, 7, 8, 9, 10}) {
        SCOPED_TRACE("code " + std::to_string(code));
        // The reference is computed even for codes that do not apply; its ran flag is then part of
        // the comparison.
        const KernelRun want = kernelLevel(c, L, code, in, w, b);
        EXPECT_TRUE(want.intact);
        if (code == 10) {
          // Never applies: the operator packs as the kernel packs and forward refuses.
          Op op(c);
          int64_t bytes = 0;
          // A dilated case has kind 2, for which code 10 has no packed form, so nothing remains to
          // compare.
          if (op.p->kind != 1) {
            EXPECT_EQ(yew_x86_conv_packed_size(&op.ctx, op.p, &op.wt, 10, &bytes), 7);
            continue;
          }
          ASSERT_EQ(yew_x86_conv_packed_size(&op.ctx, op.p, &op.wt, 10, &bytes), 0);
          // Also holds below FMA, where the kernels pack nothing and the operator must report 0
          // bytes.
          ASSERT_EQ(size_t(bytes / 4), want.packed.size());
          GuardedBuffer<float> packed(want.packed.size());
          ASSERT_EQ(yew_x86_conv_pack(&op.ctx, op.p, &op.wt, 10, w.data(), nullptr,
                                      packed.data()),
                    0);
          if (bytes > 0) { EXPECT_EQ(std::memcmp(packed.data(), want.packed.data(), bytes), 0); }
          std::vector<float> out(c.outputCount(), 42.0f);
          // The workspace is null: the refusal has to happen before it is touched, and the output
          // keeps its fill value.
          EXPECT_EQ(yew_x86_conv_forward(&op.ctx, &op.in, in.data(), &op.wt, w.data(), nullptr, b,
                                         op.p, 10, nullptr, packed.data(), &op.out, out.data()),
                    1);
          for (float v : out) ASSERT_EQ(v, 42.0f);
          continue;
        }
        const OpRun got = runOp(c, c.N, code, in, w, b);
        // Ties three sources together: the operator may succeed exactly when the kernels accept
        // the shape and the written rules say the code applies. A disagreement between any two of
        // them ends the test here.
        ASSERT_EQ(got.status == 0, want.ran && expectApplies(c, L, code))
            << "operator status " << got.status;
        if (!want.ran) continue;
        EXPECT_TRUE(got.intact);
        ASSERT_EQ(got.packed.size(), want.packed.size());
        // The empty case is tested first, because an empty vector's data pointer need not be valid
        // for memcmp.
        EXPECT_TRUE(want.packed.empty() || std::memcmp(got.packed.data(), want.packed.data(),
                                                       want.packed.size() * 4) == 0)
            << "packed weights";
        ASSERT_EQ(got.out.size(), want.out.size());
        // firstDifference gives the index of the first mismatch, so a failure names the position;
        // -1 means the outputs agree.
        EXPECT_EQ(yew_x86_conv_test::firstDifference(got.out.data(), want.out), -1);
      }
    }
  });
}

}  // namespace
