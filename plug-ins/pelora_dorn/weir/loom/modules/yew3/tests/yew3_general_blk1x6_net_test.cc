// The runtime's 16-channel blocked convolution with 1x6 tiles end to end: for each of its twenty
// kernel shapes and strides a model written by tools/yncr_model.py of two
// "YEW3.x86.fp32.convolution.general_direct.blk1x6.n16chw" kernels on n16chw tensors, 70 input
// channels (two chunks) to 20 (the first makes the residual, the second adds it and applies the
// ReLU: fusion flags 3), run through the network front end on pelora_dorn, bit for bit against
// the blocked two-path reference. A two-group model is refused at creation.
#include <cstring>
#include <string>
#include <vector>

#include "conv_model.h"
#include "reference/blocked_reference.h"
#include "reference/conv_kit.h"

namespace dorn_test {
namespace general_blk1x6_net {
namespace {

namespace br = yew_blocked_reference;

constexpr char kConfig[] = R"({"workspaces": {"yew3": {}}})";
constexpr int kC = 70, kK = 20;

struct Net {
  int kh, kw, s, group = 1;
  // The least image with an interior tile (window inside on every side) among edge tiles.
  int h() const { return kh + 1; }
  int w() const { return 11 * s + kw - kw / 2; }
  int ph() const { return kh / 2; }
  int pw() const { return kw / 2; }
  br::Shape shape() const {
    br::Shape b;
    b.IC = kC, b.OC = kK, b.IH = h(), b.IW = w(), b.KH = kh, b.KW = kw, b.SH = b.SW = s;
    b.PH = ph(), b.PW = pw();
    return b;
  }
  std::vector<float> w1, b1, w2, b2;
  Net(int kh_, int kw_, int s_, int g = 1) : kh(kh_), kw(kw_), s(s_), group(g) {
    const size_t weights = size_t(kK) * (kC / g) * kh * kw;
    w1 = yew3_conv::seededFloats(weights, 1, 0.2f), w2 = yew3_conv::seededFloats(weights, 3, 0.2f);
    b1 = yew3_conv::seededFloats(kK, 2), b2 = yew3_conv::seededFloats(kK, 4);
  }
};

std::string params(const Net &n, int fuse, const char *w, const char *b) {
  yew3_conv::ConvParams p;
  p.kernel = n.kh, p.kernelW = n.kw, p.pad = n.ph(), p.padW = n.pw();
  p.strideH = p.strideW = n.s, p.numOutput = kK, p.fuseFlags = fuse, p.group = n.group;
  p.filter = w, p.bias = b;
  return yew3_conv::convParams(p);
}

std::string model(const Net &n) {
  const br::Shape s = n.shape();
  const std::string out = yew3_conv::dims4(1, kK, int(s.OH()), int(s.OW()));
  const char *type = R"("type": "YEW3.x86.fp32.convolution.general_direct.blk1x6.n16chw")";
  return R"({"constants": [{"name": "w1", "raw": ")" + base64Floats(n.w1) +
         R"("}, {"name": "b1", "raw": ")" + base64Floats(n.b1) +
         R"("}, {"name": "w2", "raw": ")" + base64Floats(n.w2) +
         R"("}, {"name": "b2", "raw": ")" + base64Floats(n.b2) +
         R"("}], "graphs": [{"name": "net", "isa": 256, "tensors": [{"name": "x", "format": 4, "dims": )" +
         yew3_conv::dims4(1, kC, n.h(), n.w()) + R"(}, {"name": "a", "format": 4, "dims": )" + out +
         R"(}, {"name": "y", "format": 4, "dims": )" + out +
         R"(}], "inputs": ["x"], "outputs": ["y"], "kernels": [{)" + type +
         R"(, "name": "first", "inputs": ["x"], "outputs": ["a"], "params": )" +
         params(n, 0, "w1", "b1") + R"(, "isa_mask": "0x141"}, {)" + type +
         R"(, "name": "second", "inputs": ["x", "a"], "outputs": ["y"], "params": )" +
         params(n, 3, "w2", "b2") + R"(, "isa_mask": "0x141"}]}]})";
}

std::string graphOf(const Net &n, const std::vector<uint8_t> &bytes) {
  return yew3_conv::netGraph(bytes, yew3_conv::dims4(1, kC, n.h(), n.w()));
}

// The two kernels through the reference: chunks of 64 (512 for 1x1), one row for an unpadded
// 1x1 stride-1 plane (never here: the pads are K / 2).
std::vector<float> reference(const Net &n, const std::vector<float> &x) {
  const br::Shape s = n.shape();
  const std::vector<float> in = yew_conv_kit::toN16chw(x.data(), 1, kC, s.IH * s.IW);
  br::Plan plan;
  plan.icChunk = n.kh == 1 && n.kw == 1 ? 512 : 64;
  plan.paddingLanes = false;
  const std::vector<float> a = br::convolve(s, plan, in.data(), n.w1.data(), n.b1.data(), nullptr);
  plan.post = br::Post::addrelu;
  const std::vector<float> y = br::convolve(s, plan, in.data(), n.w2.data(), n.b2.data(), a.data());
  return yew_conv_kit::fromN16chw(y.data(), 1, kK, s.OH() * s.OW());
}

class Yew3GeneralBlk1x6Net : public DornTest {};

TEST_F(Yew3GeneralBlk1x6Net, EveryShapeAndStrideGivesTheReferenceBits) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  const int shapes[][2] = {{1, 1}, {1, 3}, {1, 7}, {3, 1}, {3, 3},
                           {5, 5}, {7, 1}, {7, 7}, {9, 9}, {11, 11}};
  std::vector<Net> nets;
  std::vector<std::string> descriptions;
  for (const auto &k : shapes)
    for (int s : {1, 2}) {
      nets.emplace_back(k[0], k[1], s);
      descriptions.push_back(model(nets.back()));
    }
  // One run of each writer for all twenty.
  const std::vector<std::vector<uint8_t>> graphs = yew3_conv::graphFiles(
      descriptions, [&](size_t i, const std::vector<uint8_t> &bytes) { return graphOf(nets[i], bytes); });
  ASSERT_EQ(graphs.size(), nets.size());
  for (size_t i = 0; i < nets.size(); ++i) {
    const Net &n = nets[i];
    SCOPED_TRACE(std::to_string(n.kh) + "x" + std::to_string(n.kw) + " s" + std::to_string(n.s));
    pelora_nn_t *nn = prepared_network(kConfig, graphs[i]);
    ASSERT_NE(nn, nullptr);
    const std::vector<float> x = yew3_conv::seededFloats(size_t(kC) * n.h() * n.w(), 9);
    std::vector<float> y;
    ASSERT_NO_FATAL_FAILURE(yew3_conv::forward(nn, x, &y));
    pelora_nn_destroy(&nn);
    const std::vector<float> want = reference(n, x);
    ASSERT_EQ(y.size(), want.size());
    for (size_t j = 0; j < y.size(); ++j)
      ASSERT_EQ(std::memcmp(&y[j], &want[j], 4), 0) << "at " << j << ": " << y[j] << " want " << want[j];
  }
}

// Two groups would be computed as one while reporting success: refused at creation; the next
// creation works.
TEST_F(Yew3GeneralBlk1x6Net, ATwoGroupModelIsRefused) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  const Net two(3, 3, 1, 2);
  EXPECT_TRUE(creation_refused(kConfig, graph_file(graphOf(two, writeModel(model(two)).bytes))));
  const Net one(3, 3, 1);
  pelora_nn_t *next = prepared_network(kConfig, graph_file(graphOf(one, writeModel(model(one)).bytes)));
  EXPECT_NE(next, nullptr);
  pelora_nn_destroy(&next);
}

}  // namespace
}  // namespace general_blk1x6_net
}  // namespace dorn_test
