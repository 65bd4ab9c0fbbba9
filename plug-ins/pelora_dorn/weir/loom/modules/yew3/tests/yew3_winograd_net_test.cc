// The runtime's non-fused Winograd convolutions on nchw tensors end to end: models of one
// "YEW3.x86.fp32.convolution.winograd.2x3" or ".6x3" kernel written by tools/yncr_model.py, run
// through the network front end on pelora_dorn, within 1e-5 (F(2x2)) and 1e-3 (F(6x6)) of the
// terms' size of a float64 direct convolution. Outputs narrower than a tile are refused at
// creation.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "conv_model.h"

namespace dorn_test {
namespace winograd_net {
namespace {

constexpr char kConfig[] = R"({"workspaces": {"yew3": {}}})";

std::vector<float> seeded(size_t n, unsigned seed) { return yew3_conv::seededFloats(n, seed); }

struct Wino {
  const char *type;  // "2x3" or "6x3"
  int n, group, cin, cout, h, w, pad;  // cin, cout per group
  bool relu;
  int oh() const { return h + 2 * pad - 2; }
  int ow() const { return w + 2 * pad - 2; }
};

std::string model(const Wino &k, const std::vector<float> &filter, const std::vector<float> &bias) {
  yew3_conv::ConvParams c;
  c.kernel = 3, c.pad = k.pad, c.group = k.group, c.numOutput = k.group * k.cout;
  c.fuseFlags = k.relu ? 1 : 0;
  const std::string params = yew3_conv::convParams(c);
  return R"({"constants": [{"name": "w", "form": "plain", "data": )" + jsonFloats(filter) +
         R"(}, {"name": "b", "form": "plain", "data": )" + jsonFloats(bias) +
         R"(}], "graphs": [{"name": "net", "isa": 256, "tensors": [{"name": "x", "dims": )" +
         yew3_conv::dims4(k.n, k.group * k.cin, k.h, k.w) + R"(}, {"name": "y", "dims": )" +
         yew3_conv::dims4(k.n, k.group * k.cout, std::max(k.oh(), 1), std::max(k.ow(), 1)) +
         R"(}], "inputs": ["x"], "outputs": ["y"], "kernels": [{"type":
         "YEW3.x86.fp32.convolution.winograd.)" + k.type + R"(", "name": "conv", "inputs": ["x"],
         "outputs": ["y"], "params": )" + params + R"(, "isa_mask": "0x141"}]}]})";
}

std::string inputDims(const Wino &k) { return yew3_conv::dims4(k.n, k.group * k.cin, k.h, k.w); }

std::string graphOf(const Wino &k, const std::vector<uint8_t> &bytes) {
  return yew3_conv::netGraph(bytes, inputDims(k));
}

class Yew3WinogradNet : public yew3_conv::ConvNetTest {};

// Out 7 x 9, two groups, two images, ReLU: within the bound of each tile size.
TEST_F(Yew3WinogradNet, ModelsOfBothTypesAreWithinTheirBounds) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  unsigned seed = 20;
  for (const char *type : {"2x3", "6x3"}) {
    const Wino k{type, 2, 2, 5, 6, 7, 9, 1, true};
    SCOPED_TRACE(type);
    const std::vector<float> w = seeded(static_cast<size_t>(k.group) * k.cout * k.cin * 9, ++seed),
                             b = seeded(static_cast<size_t>(k.group) * k.cout, ++seed),
                             x = seeded(static_cast<size_t>(k.n) * k.group * k.cin * k.h * k.w, ++seed);
    std::vector<float> y;
    ASSERT_NO_FATAL_FAILURE(runModel(model(k, w, b), inputDims(k), x, &y));
    ASSERT_EQ(y.size(), static_cast<size_t>(k.n) * k.group * k.cout * k.oh() * k.ow());
    const float *got = y.data();
    const double tol = std::string(type) == "2x3" ? 1e-5 : 1e-3;
    size_t at = 0;
    for (int n = 0; n < k.n; ++n)
      for (int g = 0; g < k.group; ++g)
        for (int o = 0; o < k.cout; ++o)
          for (int oy = 0; oy < k.oh(); ++oy)
            for (int ox = 0; ox < k.ow(); ++ox, ++at) {
              const size_t oc = static_cast<size_t>(g) * k.cout + o;
              double s = b[oc], terms = std::fabs(b[oc]);
              for (int c = 0; c < k.cin; ++c)
                for (int r = 0; r < 3; ++r)
                  for (int q = 0; q < 3; ++q) {
                    const int iy = oy - k.pad + r, ix = ox - k.pad + q;
                    if (iy < 0 || iy >= k.h || ix < 0 || ix >= k.w) continue;
                    const double p =
                        double(x[((static_cast<size_t>(n) * k.group + g) * k.cin + c) * k.h * k.w +
                                 static_cast<size_t>(iy) * k.w + ix]) *
                        w[(oc * k.cin + c) * 9 + r * 3 + q];
                    s += p;
                    terms += std::fabs(p);
                  }
              ASSERT_NEAR(got[at], std::max(0.0, s), tol * std::max(1.0, terms)) << "at " << at;
            }
  }
}

// Output width 1 (F(2x2)) and 5 (F(6x6)) would put a tile before the output: refused at
// creation, and the next creation, one column wider, works.
TEST_F(Yew3WinogradNet, OutputsNarrowerThanATileAreRefusedAtCreation) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  for (const auto &row : {std::make_pair("2x3", 1), std::make_pair("6x3", 5)}) {
    Wino k{row.first, 1, 1, 3, 4, 8, row.second + 2, 0, false};
    const std::vector<float> w = seeded(108, 1), b = seeded(4, 2);
    EXPECT_TRUE(creation_refused(kConfig, graph_file(graphOf(k, writeModel(model(k, w, b)).bytes))))
        << row.first;
    ++k.w;
    pelora_nn_t *next = prepared_network(kConfig, graph_file(graphOf(k, writeModel(model(k, w, b)).bytes)));
    EXPECT_NE(next, nullptr) << row.first;
    pelora_nn_destroy(&next);
  }
}

}  // namespace
}  // namespace winograd_net
}  // namespace dorn_test
