// The runtime's depthwise n16chw convolution with 2x3 tiles end to end: models written by
// tools/yncr_model.py of two "YEW3.x86.fp32.convolution.general_ds.blk2x3.n16chw" kernels (the
// first makes the second input, the second sums it with weight 1.5 onto 0.75 of its own result
// and applies the ReLU: fusion flags 3), run through the network front end on pelora_dorn, bit
// for bit against the operator library's ordered depthwise chain. A model of a type that only
// packs at the 0x1000 level is refused at creation.
#include <cstring>
#include <string>
#include <vector>

#include "conv_model.h"
#include "conv_pointwise_support.h"
#include "testing/guarded_buffer.h"

namespace dorn_test {
namespace ds_blk2x3_net {
namespace {

constexpr char kConfig[] = R"({"workspaces": {"yew3": {}}})";

struct Shape {
  int C, H, W, k, s;
  int pad() const { return k / 2; }
  int oh() const { return (H + 2 * pad() - k) / s + 1; }
  int ow() const { return (W + 2 * pad() - k) / s + 1; }
};

struct Weights {
  std::vector<float> w1, b1, w2, b2;
  explicit Weights(const Shape &s)
      : w1(pelora_testing::randomFloats(size_t(s.C) * s.k * s.k, 1)),
        b1(pelora_testing::randomFloats(size_t(s.C), 2)),
        w2(pelora_testing::randomFloats(size_t(s.C) * s.k * s.k, 3)),
        b2(pelora_testing::randomFloats(size_t(s.C), 4)) {}
};

int bitsOf(float f) {
  int v;
  std::memcpy(&v, &f, 4);
  return v;
}

std::string params(const Shape &s, int fuse, const char *w, const char *b) {
  yew3_conv::ConvParams p;
  p.kernel = s.k, p.strideH = p.strideW = s.s, p.pad = s.pad();
  p.group = p.numOutput = s.C, p.fuseFlags = fuse, p.filter = w, p.bias = b;
  // alpha 0.75 in fuse_word's bits, the coefficients (beta 1.5) in constant 4.
  p.fuseWord = bitsOf(0.75f), p.fuseDataIndex = 4;
  return yew3_conv::convParams(p);
}

std::string model(const Weights &v, const Shape &s, const char *type = "general_ds.blk2x3.n16chw") {
  const std::string out = yew3_conv::dims4(1, s.C, s.oh(), s.ow());
  const std::string kernel = std::string(R"("type": "YEW3.x86.fp32.convolution.)") + type + "\"";
  return R"({"constants": [{"name": "w1", "form": "plain", "data": )" + jsonFloats(v.w1) +
         R"(}, {"name": "b1", "form": "plain", "data": )" + jsonFloats(v.b1) +
         R"(}, {"name": "w2", "form": "plain", "data": )" + jsonFloats(v.w2) +
         R"(}, {"name": "b2", "form": "plain", "data": )" + jsonFloats(v.b2) +
         R"(}, {"name": "coefficients", "form": "plain", "data": [1.5]}],)"
         R"( "graphs": [{"name": "net", "isa": 256, "tensors": [)"
         R"({"name": "x", "format": 4, "dims": )" +
         yew3_conv::dims4(1, s.C, s.H, s.W) + R"(}, {"name": "a", "format": 4, "dims": )" + out +
         R"(}, {"name": "y", "format": 4, "dims": )" + out +
         R"(}], "inputs": ["x"], "outputs": ["y"], "kernels": [{)" + kernel +
         R"(, "name": "first", "inputs": ["x"], "outputs": ["a"], "params": )" +
         params(s, 0, "w1", "b1") + R"(, "isa_mask": "0x141"}, {)" + kernel +
         R"(, "name": "second", "inputs": ["x", "a"], "outputs": ["y"], "params": )" +
         params(s, 3, "w2", "b2") + R"(, "isa_mask": "0x141"}]}]})";
}

std::string graphOf(const std::vector<uint8_t> &bytes, const Shape &s) {
  return yew3_conv::netGraph(bytes, yew3_conv::dims4(1, s.C, s.H, s.W));
}

class Yew3DsBlk2x3Net : public DornTest {};

TEST_F(Yew3DsBlk2x3Net, WeightedSumThenReluGivesTheOrderedChainBits) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  for (const Shape base : {Shape{20, 14, 14, 0, 0}, Shape{65, 30, 33, 0, 0}})
    for (int k : {3, 5})
      for (int st : {1, 2}) {
        const Shape s{base.C, base.H, base.W, k, st};
        SCOPED_TRACE("C " + std::to_string(s.C) + " k " + std::to_string(k) + " s " +
                     std::to_string(st));
        const Weights v(s);
        const ModelFile f = writeModel(model(v, s));
        ASSERT_TRUE(f.ok) << f.error;
        pelora_nn_t *nn = prepared_network(kConfig, graph_file(graphOf(f.bytes, s)));
        ASSERT_NE(nn, nullptr);
        const std::vector<float> x = pelora_testing::randomFloats(size_t(s.C) * s.H * s.W, 9);
        std::vector<float> y;
        ASSERT_NO_FATAL_FAILURE(yew3_conv::forward(nn, x, &y));
        pelora_nn_destroy(&nn);
        int oh = 0, ow = 0;
        const std::vector<float> a = yew_x86_test::referenceDepthwise(
            x, s.C, s.H, s.W, k, st, s.pad(), s.pad(), v.w1, v.b1.data(), true, &oh, &ow);
        const std::vector<float> c = yew_x86_test::referenceDepthwise(
            x, s.C, s.H, s.W, k, st, s.pad(), s.pad(), v.w2, v.b2.data(), true, &oh, &ow);
        ASSERT_EQ(y.size(), c.size());
        for (size_t i = 0; i < c.size(); ++i) {
          float want = std::fma(1.5f, a[i], 0.75f * c[i]);
          want = want < 0.0f ? 0.0f : want;
          ASSERT_EQ(std::memcmp(&y[i], &want, 4), 0) << i << ": " << y[i] << " want " << want;
        }
      }
}

// The 2x7 type only packs (its 0x1000-level entry is empty): refused at creation, never run to
// a stale output; the next model works.
TEST_F(Yew3DsBlk2x3Net, APackOnlyTypeIsRefusedAtCreation) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  const Shape s{20, 14, 14, 3, 1};
  const Weights v(s);
  EXPECT_TRUE(creation_refused(
      kConfig, graph_file(graphOf(writeModel(model(v, s, "general_ds.blk2x7.n16chw")).bytes, s))));
  pelora_nn_t *next =
      prepared_network(kConfig, graph_file(graphOf(writeModel(model(v, s)).bytes, s)));
  EXPECT_NE(next, nullptr);
  pelora_nn_destroy(&next);
}

}  // namespace
}  // namespace ds_blk2x3_net
}  // namespace dorn_test
