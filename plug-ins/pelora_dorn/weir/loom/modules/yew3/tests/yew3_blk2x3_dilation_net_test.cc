// The runtime's dilated 16-channel blocked convolution with 2x3 tiles end to end: models written
// by tools/yncr_model.py of "YEW3.x86.fp32.convolution.general_direct.blk2x3.dilation.n16chw"
// kernels on 80 input channels (a 3x3 at dilation 2, 3 with ReLU; and a pair at dilation 2, the
// first making the second input of the second, which adds it and applies the ReLU: fusion
// flags 3), run through the network front end on pelora_dorn, bit for bit against the shared
// blocked reference. Groups off the 16-channel blocks are refused at creation.
#include <cstring>
#include <string>
#include <vector>

#include "conv_model.h"
#include "testing/guarded_buffer.h"
#include "reference/blocked_reference.h"
#include "reference/conv_kit.h"

namespace dorn_test {
namespace blk2x3_dilation_net {
namespace {

constexpr char kConfig[] = R"({"workspaces": {"yew3": {}}})";
constexpr int kC = 80, kK = 24, kH = 11, kW = 12;

namespace ref = yew_blocked_reference;

struct Dilation {
  int h, w;
};

ref::Shape shapeOf(Dilation d, int group = 1, int c = kC, int k = kK) {
  ref::Shape r;
  r.IC = c / group, r.IH = kH, r.IW = kW, r.OC = k / group, r.KH = r.KW = 3;
  r.PH = r.PW = 2, r.DH = d.h, r.DW = d.w;
  return r;
}

// One chain per output across the 64-channel blocks, the second input joining the bias.
ref::Plan planOf(ref::Post post) {
  ref::Plan p;
  p.tileRows = 2, p.tileCols = 3, p.order = "yxc", p.icChunk = 64, p.post = post;
  p.relu = ref::Relu::passNanNegZero, p.oneChain = p.residualFirst = true;
  return p;
}

std::string params(Dilation d, int group, int k, int fuse, const char *w, const char *b) {
  yew3_conv::ConvParams p;
  p.kernel = 3, p.pad = 2, p.dilation = d.h, p.dilationW = d.w, p.group = group;
  p.numOutput = k, p.fuseFlags = fuse, p.filter = w, p.bias = b;
  return yew3_conv::convParams(p);
}

struct Kernel {
  Dilation d;
  int fuse;
  std::vector<float> w, b;
};

// Kernels in order: the first reads x, every later one x and the previous one's output.
std::string model(const std::vector<Kernel> &kernels, int group = 1, int c = kC, int k = kK) {
  const ref::Shape g = shapeOf(kernels[0].d, group, c, k);
  const std::string out = yew3_conv::dims4(1, k, int(g.OH()), int(g.OW()));
  const char *type = R"("type": "YEW3.x86.fp32.convolution.general_direct.blk2x3.dilation.n16chw")";
  std::string constants, tensors, list;
  for (size_t i = 0; i < kernels.size(); ++i) {
    const std::string n = std::to_string(i), w = "w" + n, b = "b" + n;
    const bool last = i + 1 == kernels.size();
    const std::string y = last ? "y" : "a" + n, prev = i ? "a" + std::to_string(i - 1) : "";
    constants += std::string(i ? ", " : "") + R"({"name": ")" + w +
                 R"(", "form": "plain", "data": )" + jsonFloats(kernels[i].w) + R"(}, {"name": ")" +
                 b + R"(", "form": "plain", "data": )" + jsonFloats(kernels[i].b) + "}";
    tensors += R"(, {"name": ")" + y + R"(", "format": 4, "dims": )" + out + "}";
    list += std::string(i ? ", " : "") + "{" + type + R"(, "name": "k)" + n +
            R"(", "inputs": ["x")" + (i ? R"(, ")" + prev + "\"" : std::string()) +
            R"(], "outputs": [")" + y + R"("], "params": )" +
            params(kernels[i].d, group, k, kernels[i].fuse, w.c_str(), b.c_str()) +
            R"(, "isa_mask": "0x1100"})";
  }
  return R"({"constants": [)" + constants +
         R"(], "graphs": [{"name": "net", "isa": 256, "tensors": [{"name": "x", "format": 4, "dims": )" +
         yew3_conv::dims4(1, c, kH, kW) + "}" + tensors +
         R"(], "inputs": ["x"], "outputs": ["y"], "kernels": [)" + list + "]}]}";
}

std::string graphOf(const std::vector<uint8_t> &bytes, int c = kC) {
  return yew3_conv::netGraph(bytes, yew3_conv::dims4(1, c, kH, kW));
}

Kernel kernelOf(Dilation d, int fuse, unsigned seed, int group = 1, int c = kC, int k = kK) {
  return {d, fuse, pelora_testing::randomFloats(size_t(k) * (c / group) * 9, seed),
          pelora_testing::randomFloats(size_t(k), seed + 1)};
}

class Yew3Blk2x3DilationNet : public DornTest {};

TEST_F(Yew3Blk2x3DilationNet, ModelsGiveTheReferenceBits) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  const std::vector<float> x = pelora_testing::randomFloats(size_t(kC) * kH * kW, 9);
  const std::vector<float> xb = yew_conv_kit::toN16chw(x.data(), 1, kC, kH * kW);
  const struct {
    const char *what;
    std::vector<Kernel> kernels;
  } models[] = {
      {"3x3 dilation 2, 3 with ReLU", {kernelOf({2, 3}, 1, 1)}},
      {"dilation 2, the second adding the first's output, ReLU",
       {kernelOf({2, 2}, 0, 3), kernelOf({2, 2}, 3, 5)}},
  };
  for (const auto &m : models) {
    const ModelFile f = writeModel(model(m.kernels));
    ASSERT_TRUE(f.ok) << m.what << ": " << f.error;
    pelora_nn_t *nn = prepared_network(kConfig, graph_file(graphOf(f.bytes)));
    ASSERT_NE(nn, nullptr) << m.what;
    std::vector<float> y;
    ASSERT_NO_FATAL_FAILURE(yew3_conv::forward(nn, x, &y)) << m.what;
    pelora_nn_destroy(&nn);
    std::vector<float> want;
    for (const Kernel &k : m.kernels)
      want = ref::convolve(shapeOf(k.d), planOf(static_cast<ref::Post>(k.fuse)), xb.data(),
                           k.w.data(), k.b.data(), want.empty() ? nullptr : want.data());
    const ref::Shape g = shapeOf(m.kernels.back().d);
    const int plane = int(g.OH() * g.OW());
    ASSERT_EQ(y.size(), size_t(kK) * plane) << m.what;
    for (int i = 0; i < kK * plane; ++i) {
      const float w = want[yew_conv_kit::n16chwIndex(0, i / plane, i % plane, kK, plane)];
      ASSERT_EQ(std::memcmp(&y[i], &w, 4), 0) << m.what << " channel " << i / plane << " pixel "
                                              << i % plane << ": " << y[i] << " want " << w;
    }
  }
}

// Two groups of 20 channels would be read at 16-channel block boundaries that are not the
// tensor's: refused at creation; the next creation, 16 per group, works.
TEST_F(Yew3Blk2x3DilationNet, GroupsOffTheBlocksAreRefused) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  EXPECT_TRUE(creation_refused(
      kConfig, graph_file(graphOf(
                   writeModel(model({kernelOf({2, 2}, 0, 7, 2, 40, 40)}, 2, 40, 40)).bytes, 40))));
  pelora_nn_t *next = prepared_network(
      kConfig, graph_file(graphOf(
                   writeModel(model({kernelOf({2, 2}, 0, 7, 2, 32, 32)}, 2, 32, 32)).bytes, 32)));
  EXPECT_NE(next, nullptr);
  pelora_nn_destroy(&next);
}

}  // namespace
}  // namespace blk2x3_dilation_net
}  // namespace dorn_test
