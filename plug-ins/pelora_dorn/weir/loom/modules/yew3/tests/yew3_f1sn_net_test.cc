// The runtime's 1x1 direct convolution on nchw tensors end to end: a model of one
// "YEW3.x86.fp32.convolution.direct.f1sn" kernel written by tools/yncr_model.py, run through the
// network front end on pelora_dorn, bit for bit against the order the family keeps (bias, the
// first input block by fused multiply-adds in increasing channel order, each later block's sum
// from 0 added once). A stride pair the family does not take is refused at creation.
#include <cpuid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "conv_model.h"

namespace dorn_test {
namespace f1sn_net {
namespace {

constexpr char kConfig[] = R"({"workspaces": {"yew3": {}}})";

std::vector<float> seeded(size_t n, unsigned seed) { return yew3_conv::seededFloats(n, seed); }

// The L2 size the runtime's CPU record holds (the deterministic cache parameters' sub-leaf 2,
// a 32-bit product), with the family's 262144 below 64.
int64_t familyL2() {
  unsigned a = 0, b = 0, c = 0, d = 0, top = __get_cpuid_max(0, nullptr);
  int64_t l2 = 0;
  if (top >= 4) {
    __cpuid_count(4, 2, a, b, c, d);
    if (a & 31)
      l2 = static_cast<int32_t>(((b >> 22) + 1) * (((b >> 12) & 0x3ff) + 1) * ((b & 0xfff) + 1) *
                                (c + 1));
  }
  return l2 < 64 ? 262144 : l2;
}

struct F1sn {
  int n, group, cin, cout, h, w, sh, sw;  // cin, cout per group
  bool relu;
  int kernel = 1;
  int oh() const { return (h + sh - 1) / sh; }
  int ow() const { return (w + sw - 1) / sw; }
};

std::string model(const F1sn &k, const std::vector<float> &filter, const std::vector<float> &bias) {
  yew3_conv::ConvParams c;
  c.kernel = k.kernel, c.strideH = k.sh, c.strideW = k.sw, c.group = k.group;
  c.numOutput = k.group * k.cout, c.fuseFlags = k.relu ? 1 : 0;
  const std::string params = yew3_conv::convParams(c);
  return R"({"constants": [{"name": "w", "form": "plain", "data": )" + jsonFloats(filter) +
         R"(}, {"name": "b", "form": "plain", "data": )" + jsonFloats(bias) +
         R"(}], "graphs": [{"name": "net", "isa": 256, "tensors": [{"name": "x", "dims": )" +
         yew3_conv::dims4(k.n, k.group * k.cin, k.h, k.w) + R"(}, {"name": "y", "dims": )" +
         yew3_conv::dims4(k.n, k.group * k.cout, k.oh(), k.ow()) +
         R"(}], "inputs": ["x"], "outputs": ["y"], "kernels": [{"type":
         "YEW3.x86.fp32.convolution.direct.f1sn", "name": "conv", "inputs": ["x"], "outputs":
         ["y"], "params": )" + params + R"(, "isa_mask": "0x141"}]}]})";
}

std::string inputDims(const F1sn &k) { return yew3_conv::dims4(k.n, k.group * k.cin, k.h, k.w); }

std::string graphOf(const F1sn &k, const std::vector<uint8_t> &bytes) {
  return yew3_conv::netGraph(bytes, inputDims(k));
}

std::vector<float> blockOrder(const F1sn &k, const std::vector<float> &x,
                              const std::vector<float> &w, const std::vector<float> &b) {
  const int64_t cout4 = (k.cout + 3) / 4 * 4;
  const int64_t icb = int64_t{k.cin} * cout4 > familyL2() ? std::min(k.cin, 256) : k.cin;
  std::vector<float> out;
  for (int n = 0; n < k.n; ++n)
    for (int g = 0; g < k.group; ++g)
      for (int o = 0; o < k.cout; ++o)
        for (int y = 0; y < k.oh(); ++y)
          for (int z = 0; z < k.ow(); ++z) {
            const auto px = [&](int64_t ic) {
              return x[((static_cast<size_t>(n) * k.group + g) * k.cin + ic) * k.h * k.w +
                       static_cast<size_t>(y) * k.sh * k.w + z * k.sw];
            };
            const float *wr = &w[(static_cast<size_t>(g) * k.cout + o) * k.cin];
            float v = b[static_cast<size_t>(g) * k.cout + o];
            for (int64_t ic = 0; ic < std::min<int64_t>(icb, k.cin); ++ic)
              v = std::fma(wr[ic], px(ic), v);
            for (int64_t b0 = icb; b0 < k.cin; b0 += icb) {
              float s = 0.0f;
              for (int64_t ic = b0; ic < std::min<int64_t>(b0 + icb, k.cin); ++ic)
                s = std::fma(wr[ic], px(ic), s);
              v += s;
            }
            out.push_back(k.relu && 0.0f > v ? 0.0f : v);
          }
  return out;
}

class Yew3F1snNet : public yew3_conv::ConvNetTest {};

// Two input blocks at this machine's L2 at stride 2 on a 13 x 13 plane (49 outputs), and two
// groups at stride 1 with ReLU: the output bits of the block order.
TEST_F(Yew3F1snNet, ModelsGiveTheBlockOrderBits) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  // Cin_g x Cout4 just above the L2 size: the second input block holds 44 channels.
  const int wide = static_cast<int>((familyL2() / 300 + 4) / 4 * 4);
  const F1sn cases[] = {{1, 1, 300, wide, 13, 13, 2, 2, false}, {2, 2, 7, 5, 5, 9, 1, 1, true}};
  unsigned seed = 10;
  for (const F1sn &k : cases) {
    SCOPED_TRACE("cin " + std::to_string(k.cin) + " cout " + std::to_string(k.cout) + " group " +
                 std::to_string(k.group));
    const std::vector<float> w = seeded(static_cast<size_t>(k.group) * k.cout * k.cin, ++seed),
                             b = seeded(static_cast<size_t>(k.group) * k.cout, ++seed),
                             x = seeded(static_cast<size_t>(k.n) * k.group * k.cin * k.h * k.w, ++seed);
    std::vector<float> y;
    ASSERT_NO_FATAL_FAILURE(runModel(model(k, w, b), inputDims(k), x, &y));
    const std::vector<float> want = blockOrder(k, x, w, b);
    ASSERT_EQ(y.size(), want.size());
    const float *got = y.data();
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(std::memcmp(&got[i], &want[i], 4), 0) << "at " << i << ": " << got[i] << " want "
                                                      << want[i];
  }
}

// Strides (1, 2) or a 3x3 filter would write nothing and report success: the model is refused
// at creation, and the next creation works.
TEST_F(Yew3F1snNet, AStridePairOrFilterTheFamilyDoesNotTakeIsRefused) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  F1sn k{1, 1, 3, 4, 6, 6, 1, 2, false};
  const std::vector<float> w = seeded(12, 1), b = seeded(4, 2), w3 = seeded(12 * 9, 3);
  EXPECT_TRUE(creation_refused(kConfig, graph_file(graphOf(k, writeModel(model(k, w, b)).bytes))));
  k.sw = 1;
  k.kernel = 3;
  EXPECT_TRUE(creation_refused(kConfig, graph_file(graphOf(k, writeModel(model(k, w3, b)).bytes))));
  k.kernel = 1;
  pelora_nn_t *next = prepared_network(kConfig, graph_file(graphOf(k, writeModel(model(k, w, b)).bytes)));
  EXPECT_NE(next, nullptr);
  pelora_nn_destroy(&next);
}

}  // namespace
}  // namespace f1sn_net
}  // namespace dorn_test
