// The runtime's fused n16chw Winograd convolutions end to end: for each of the four kernel types
// a model written by tools/yncr_model.py of two kernels of that type on n16chw tensors (the first
// makes the addend, the second adds it and applies the ReLU: fusion flags 3), out 7 x 6 of 17
// channels, run through the network front end on pelora_dorn within the variant's bound of
// float64; the distributed F(4x4) gives the plain F(4x4)'s bits. A group-2 model is refused at
// creation and the next creation works.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "conv_model.h"
#include "testing/guarded_buffer.h"

namespace dorn_test {
namespace fused_winograd_net {
namespace {

constexpr char kConfig[] = R"({"workspaces": {"yew3": {}}})";
constexpr int kC = 6, kK = 17, kH = 7, kW = 6;

struct Type {
  const char *name;
  double bound;  // relative to the terms' size
} const kTypes[] = {{"convolution.fused_winograd.blk2x2_f3x3.n16chw", 1e-5},
                    {"convolution.fused_winograd.blk4x4_f3x3.n16chw", 1e-4},
                    {"convolution.fused_distributed_winograd.blk4x4_f3x3.n16chw", 1e-4},
                    {"convolution.fused_winograd.blk6x6_f3x3.n16chw", 1e-3}};

std::vector<float> seeded(size_t n, unsigned seed) { return pelora_testing::randomFloats(n, seed); }

struct Weights {
  int outputs;
  std::vector<float> w1, b1, w2, b2;
  Weights(int group, int k)
      : outputs(k), w1(seeded(size_t(k) * kC / group * 9, 1)), b1(seeded(k, 2)),
        w2(seeded(size_t(k) * kC / group * 9, 3)), b2(seeded(k, 4)) {}
};

std::string params(int group, int outputs, int fuse, const char *w, const char *b) {
  yew3_conv::ConvParams p;
  p.kernel = 3, p.pad = 1, p.group = group, p.numOutput = outputs, p.fuseFlags = fuse;
  p.filter = w, p.bias = b;
  return yew3_conv::convParams(p);
}

std::string model(const char *type, const Weights &v, int group) {
  const std::string out = yew3_conv::dims4(1, v.outputs, kH, kW);
  const std::string t = std::string(R"("type": "YEW3.x86.fp32.)") + type + "\"";
  return R"({"constants": [{"name": "w1", "form": "plain", "data": )" + jsonFloats(v.w1) +
         R"(}, {"name": "b1", "form": "plain", "data": )" + jsonFloats(v.b1) +
         R"(}, {"name": "w2", "form": "plain", "data": )" + jsonFloats(v.w2) +
         R"(}, {"name": "b2", "form": "plain", "data": )" + jsonFloats(v.b2) +
         R"(}], "graphs": [{"name": "net", "isa": 256, "tensors": [{"name": "x", "format": 4, "dims": )" +
         yew3_conv::dims4(1, kC, kH, kW) + R"(}, {"name": "a", "format": 4, "dims": )" + out +
         R"(}, {"name": "y", "format": 4, "dims": )" + out +
         R"(}], "inputs": ["x"], "outputs": ["y"], "kernels": [{)" + t +
         R"(, "name": "first", "inputs": ["x"], "outputs": ["a"], "params": )" +
         params(group, v.outputs, 0, "w1", "b1") + R"(, "isa_mask": "0x1100"}, {)" + t +
         R"(, "name": "second", "inputs": ["x", "a"], "outputs": ["y"], "params": )" +
         params(group, v.outputs, 3, "w2", "b2") + R"(, "isa_mask": "0x1100"}]}]})";
}

std::string graphOf(const std::vector<uint8_t> &bytes) {
  return yew3_conv::netGraph(bytes, yew3_conv::dims4(1, kC, kH, kW));
}

// The float64 convolution of output channel o at (y, x), and the size of its terms.
void conv64(const std::vector<float> &in, const std::vector<float> &w, const std::vector<float> &b,
            int o, int y, int x, double *value, double *size) {
  double s = b[o], m = std::fabs(b[o]);
  for (int i = 0; i < kC; ++i)
    for (int ky = 0; ky < 3; ++ky)
      for (int kx = 0; kx < 3; ++kx) {
        const int yy = y - 1 + ky, xx = x - 1 + kx;
        if (yy < 0 || yy >= kH || xx < 0 || xx >= kW) continue;
        const double t = double(in[(i * kH + yy) * kW + xx]) * w[(o * kC + i) * 9 + ky * 3 + kx];
        s += t;
        m += std::fabs(t);
      }
  *value = s;
  *size = m;
}

class Yew3FusedWinogradNet : public DornTest {};

TEST_F(Yew3FusedWinogradNet, AddThenReluWithinEachTypesBound) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  const Weights v(1, kK);
  const std::vector<float> x = seeded(kC * kH * kW, 9);
  std::vector<std::vector<float>> outs;
  for (const Type &type : kTypes) {
    const ModelFile f = writeModel(model(type.name, v, 1));
    ASSERT_TRUE(f.ok) << f.error;
    pelora_nn_t *nn = prepared_network(kConfig, graph_file(graphOf(f.bytes)));
    ASSERT_NE(nn, nullptr) << type.name;
    std::vector<float> y;
    ASSERT_NO_FATAL_FAILURE(yew3_conv::forward(nn, x, &y));
    pelora_nn_destroy(&nn);
    ASSERT_EQ(y.size(), size_t(kK * kH * kW));
    for (int o = 0; o < kK; ++o)
      for (int r = 0; r < kH; ++r)
        for (int c = 0; c < kW; ++c) {
          double a, sa, s, ss;
          conv64(x, v.w1, v.b1, o, r, c, &a, &sa);
          conv64(x, v.w2, v.b2, o, r, c, &s, &ss);
          const double want = std::max(s + a, 0.0);
          const float got = y[size_t((o * kH + r) * kW + c)];
          ASSERT_LE(std::fabs(got - want), type.bound * (sa + ss))
              << type.name << " channel " << o << " pixel " << r << "," << c << ": " << got
              << " want " << want;
        }
    outs.push_back(y);
  }
  for (size_t i = 0; i < outs[1].size(); ++i)
    ASSERT_EQ(std::memcmp(&outs[1][i], &outs[2][i], 4), 0) << "distributed differs at " << i;
}

// The families read group 0 only: two groups are refused at creation; the next one works.
TEST_F(Yew3FusedWinogradNet, AGroupTwoModelIsRefused) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  for (const Type &type : kTypes) {
    EXPECT_TRUE(creation_refused(
        kConfig, graph_file(graphOf(writeModel(model(type.name, Weights(2, 18), 2)).bytes))))
        << type.name;
    pelora_nn_t *next = prepared_network(
        kConfig, graph_file(graphOf(writeModel(model(type.name, Weights(1, kK), 1)).bytes)));
    EXPECT_NE(next, nullptr) << type.name;
    pelora_nn_destroy(&next);
  }
}

}  // namespace
}  // namespace fused_winograd_net
}  // namespace dorn_test
