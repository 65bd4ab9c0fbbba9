// The runtime's 1x1 stride-1 n16chw convolution with 1x6 tiles end to end: a model written by
// tools/yncr_model.py of two "YEW3.x86.fp32.convolution.direct.f1s1.blk1x6.n16chw" kernels on
// n16chw tensors (the first makes the add operand, the second adds it and applies the ReLU:
// fusion flags 3), run through the network front end on pelora_dorn, bit for bit against the
// single chain. A stride the family does not take is refused at creation.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "conv_model.h"
#include "testing/guarded_buffer.h"

namespace dorn_test {
namespace blk1x6_net {
namespace {

constexpr char kConfig[] = R"({"workspaces": {"yew3": {}}})";
constexpr int kC = 40, kK = 20, kH = 3, kW = 5;

std::vector<float> seeded(size_t n, unsigned seed) { return pelora_testing::randomFloats(n, seed); }

std::string params(int stride, int num_output, int fuse, const char *w, const char *b) {
  yew3_conv::ConvParams p;
  p.strideH = p.strideW = stride, p.numOutput = num_output, p.fuseFlags = fuse;
  p.filter = w, p.bias = b;
  return yew3_conv::convParams(p);
}

struct Weights {
  std::vector<float> w1 = seeded(kK * kC, 1), b1 = seeded(kK, 2), w2 = seeded(kK * kC, 3),
                     b2 = seeded(kK, 4);
};

std::string model(const Weights &v, int stride) {
  const int oh = (kH - 1) / stride + 1, ow = (kW - 1) / stride + 1;
  const std::string out = "[1, " + std::to_string(kK) + ", " + std::to_string(oh) + ", " +
                          std::to_string(ow) + "]";
  const char *type = R"("type": "YEW3.x86.fp32.convolution.direct.f1s1.blk1x6.n16chw")";
  return R"({"constants": [{"name": "w1", "form": "plain", "data": )" + jsonFloats(v.w1) +
         R"(}, {"name": "b1", "form": "plain", "data": )" + jsonFloats(v.b1) +
         R"(}, {"name": "w2", "form": "plain", "data": )" + jsonFloats(v.w2) +
         R"(}, {"name": "b2", "form": "plain", "data": )" + jsonFloats(v.b2) +
         R"(}], "graphs": [{"name": "net", "isa": 256, "tensors": [{"name": "x", "format": 4, "dims": [1, )" +
         std::to_string(kC) + ", " + std::to_string(kH) + ", " + std::to_string(kW) +
         R"(]}, {"name": "a", "format": 4, "dims": )" + out +
         R"(}, {"name": "y", "format": 4, "dims": )" + out +
         R"(}], "inputs": ["x"], "outputs": ["y"], "kernels": [{)" + type +
         R"(, "name": "first", "inputs": ["x"], "outputs": ["a"], "params": )" +
         params(stride, kK, 0, "w1", "b1") + R"(, "isa_mask": "0x141"}, {)" + type +
         R"(, "name": "second", "inputs": ["x", "a"], "outputs": ["y"], "params": )" +
         params(stride, kK, 3, "w2", "b2") + R"(, "isa_mask": "0x141"}]}]})";
}

std::string graphOf(const std::vector<uint8_t> &bytes) {
  return yew3_conv::netGraph(bytes, yew3_conv::dims4(1, kC, kH, kW));
}

float chain(const std::vector<float> &x, const std::vector<float> &w, const std::vector<float> &b,
            int o, int q) {
  float v = b[o];
  for (int i = 0; i < kC; ++i) v = std::fma(x[i * kH * kW + q], w[o * kC + i], v);
  return v;
}

class Yew3Blk1x6Net : public DornTest {};

TEST_F(Yew3Blk1x6Net, AddThenReluGivesTheSingleChainBits) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  const Weights v;
  const ModelFile f = writeModel(model(v, 1));
  ASSERT_TRUE(f.ok) << f.error;
  pelora_nn_t *nn = prepared_network(kConfig, graph_file(graphOf(f.bytes)));
  ASSERT_NE(nn, nullptr);
  const std::vector<float> x = seeded(kC * kH * kW, 9);
  std::vector<float> y;
  ASSERT_NO_FATAL_FAILURE(yew3_conv::forward(nn, x, &y));
  ASSERT_EQ(y.size(), static_cast<uint64_t>(kK * kH * kW));
  const float *got = y.data();
  for (int o = 0; o < kK; ++o)
    for (int q = 0; q < kH * kW; ++q) {
      float want = chain(x, v.w2, v.b2, o, q) + chain(x, v.w1, v.b1, o, q);
      want = 0.0f > want ? 0.0f : want;
      ASSERT_EQ(std::memcmp(&got[o * kH * kW + q], &want, 4), 0)
          << "channel " << o << " pixel " << q << ": " << got[o * kH * kW + q] << " want " << want;
    }
  pelora_nn_destroy(&nn);
}

// Stride 2 would write nothing and report success: refused at creation; the next one works.
TEST_F(Yew3Blk1x6Net, AStrideTheFamilyDoesNotTakeIsRefused) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  const Weights v;
  EXPECT_TRUE(creation_refused(kConfig, graph_file(graphOf(writeModel(model(v, 2)).bytes))));
  pelora_nn_t *next = prepared_network(kConfig, graph_file(graphOf(writeModel(model(v, 1)).bytes)));
  EXPECT_NE(next, nullptr);
  pelora_nn_destroy(&next);
}

}  // namespace
}  // namespace blk1x6_net
}  // namespace dorn_test
