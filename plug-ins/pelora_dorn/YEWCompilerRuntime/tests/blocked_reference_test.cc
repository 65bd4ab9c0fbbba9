// The blocked reference that the blocked convolution families' tests compare against: with one
// chunk both paths are the bias-first chain of the conv kit; with several chunks interior and
// edge tiles merge in their own orders; the ReLU rule, the channel slice and the lanes past OC.
#include <cstring>
#include <limits>
#include <vector>

#include "reference/blocked_reference.h"
#include "reference/conv_kit.h"

namespace {

namespace br = yew_blocked_reference;
using yew_conv_kit::fromN16chw;
using yew_conv_kit::toN16chw;
using pelora_testing::randomFloats;

bool sameBits(const std::vector<float> &a, const std::vector<float> &b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// One chunk in channel-major order is the conv kit's bias-first chain on every tile, interior
// or at the border, whatever the tile shape.
TEST(BlockedReference, OneChunkIsTheBiasFirstChainForEveryTileShape) {
  struct Row { int IC, OC, H, W, k, s, p; int64_t rows, cols; } rows[] = {
      {3, 5, 9, 13, 3, 1, 1, 1, 6}, {17, 20, 8, 7, 3, 2, 1, 2, 3}, {5, 16, 6, 6, 1, 1, 0, 1, 7}};
  for (const Row &r : rows) {
    yew_x86_conv_test::ConvCase c{r.IC, r.OC, r.H, r.W, r.k, r.k};
    c.sh = c.sw = r.s;
    c.ph = c.pw = r.p;
    c.N = 2;
    const std::vector<float> x = randomFloats(c.inputCount(), 1), w = randomFloats(c.weightCount(), 2),
                             b = randomFloats(size_t(r.OC), 3);
    br::Shape s;
    s.N = 2, s.IC = r.IC, s.IH = r.H, s.IW = r.W, s.OC = r.OC, s.KH = s.KW = r.k;
    s.SH = s.SW = r.s, s.PH = s.PW = r.p;
    br::Plan plan;
    plan.tileRows = r.rows, plan.tileCols = r.cols, plan.order = "cyx";
    const std::vector<float> in = toN16chw(x.data(), 2, r.IC, int64_t{r.H} * r.W);
    const std::vector<float> got = br::convolve(s, plan, in.data(), w.data(), b.data(), nullptr);
    const std::vector<float> want = yew_conv_kit::biasFirstReference(c, x.data(), w.data(), b.data());
    EXPECT_TRUE(sameBits(fromN16chw(got.data(), 2, r.OC, s.OH() * s.OW()), want)) << c.name();
  }
}

// 1x1, two chunks of one channel, OW 7: tile 0 is interior, tile 1 (one pixel) an edge tile.
// Chunk 0 leaves 1e-8, chunk 1 adds 1, the residual is -1: the interior chain rounds 1 + 1e-8
// to 1 before the residual (0); the edge tile adds the residual to its chunk first (1e-8).
TEST(BlockedReference, ChunksMergeByThePathOfTheirTile) {
  br::Shape s;
  s.IC = 2, s.IH = 1, s.IW = 7, s.OC = 1;
  std::vector<float> in(size_t(16 * 7), 1.0f);
  const float w[2] = {1e-8f, 1.0f}, bias[1] = {0.0f};
  std::vector<float> residual(size_t(16 * 7), -1.0f);
  br::Plan plan;
  plan.icChunk = 1, plan.post = br::Post::add;
  std::vector<float> out = br::convolve(s, plan, in.data(), w, bias, residual.data());
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[5 * 16], 0.0f);
  EXPECT_EQ(out[6 * 16], 1e-8f);
  // One chunk: both tiles are the same chain.
  plan.icChunk = 0;
  out = br::convolve(s, plan, in.data(), w, bias, residual.data());
  EXPECT_EQ(out[0], out[6 * 16]);
}

// The ReLU rule: maxZero turns NaN and -0 into +0, passNanNegZero keeps them; the ReLU acts on
// the last chunk's result only; the slice stride leaves the gap between images alone; the lanes
// past OC take the residual's lanes.
TEST(BlockedReference, ReluRuleSliceAndPaddingLanes) {
  br::Shape s;
  s.N = 2, s.IC = 1, s.IH = 1, s.IW = 6, s.OC = 2;
  std::vector<float> in(size_t(2 * 16 * 6), -1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float w[2] = {0.0f, 1.0f}, bias[2] = {-0.0f, nan};
  std::vector<float> residual(size_t(3 * 96), 0.0f);
  for (size_t i = 0; i < residual.size(); ++i) residual[i] = i % 16 == 5 ? 7.0f : -0.0f;
  br::Plan plan;
  plan.post = br::Post::addrelu, plan.dstImageStride = 2 * 96;
  for (br::Relu rule : {br::Relu::maxZero, br::Relu::passNanNegZero}) {
    plan.relu = rule;
    const std::vector<float> out = br::convolve(s, plan, in.data(), w, bias, residual.data(), 9.0f);
    ASSERT_EQ(out.size(), size_t(3 * 96));
    // Lane 0: 0 x -1 + -0, plus -0, is -0; lane 1 is NaN before the ReLU.
    EXPECT_EQ(std::signbit(out[0]), rule == br::Relu::passNanNegZero);
    EXPECT_EQ(std::isnan(out[1]), rule == br::Relu::passNanNegZero);
    EXPECT_EQ(out[5], 7.0f);
    for (int i = 96; i < 192; ++i) EXPECT_EQ(out[size_t(i)], 9.0f) << i;
    EXPECT_EQ(out[192 + 5], 7.0f);
  }
}

}  // namespace
