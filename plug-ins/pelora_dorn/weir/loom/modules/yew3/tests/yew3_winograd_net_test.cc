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

#include "dorn_fixture.h"
#include "graph_tool.h"
#include "model_tool.h"

namespace dorn_test {
namespace winograd_net {
namespace {

constexpr char kConfig[] = R"({"workspaces": {"yew3": {}}})";

std::vector<float> seeded(size_t n, unsigned seed) {
  std::vector<float> v(n);
  uint32_t s = seed * 2654435761u + 7;
  for (float &x : v) {
    s = s * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(s >> 8) - (1 << 23)) / (1 << 23);
  }
  return v;
}

struct Wino {
  const char *type;  // "2x3" or "6x3"
  int n, group, cin, cout, h, w, pad;  // cin, cout per group
  bool relu;
  int oh() const { return h + 2 * pad - 2; }
  int ow() const { return w + 2 * pad - 2; }
};

std::string model(const Wino &k, const std::vector<float> &filter, const std::vector<float> &bias) {
  std::string params = "{\"kernel_h\": 3, \"kernel_w\": 3, \"stride_h\": 1, \"stride_w\": 1, "
                       "\"pad_h\": " + std::to_string(k.pad) + ", \"pad_w\": " +
                       std::to_string(k.pad) + ", \"dilation_h\": 1, \"dilation_w\": 1, "
                       "\"group\": " + std::to_string(k.group) + ", \"num_output\": " +
                       std::to_string(k.group * k.cout) +
                       ", \"aux_flag\": 0, \"filter_index\": \"w\", \"bias_index\": \"b\", "
                       "\"fuse_data_index\": -1, \"fuse_flags\": " + (k.relu ? "1" : "0") +
                       ", \"fuse_word\": 0, \"output_offset\": 0, \"output_image_stride\": 0, "
                       "\"use_original_filter\": 1";
  for (int i = 0; i < 32; ++i) params += ", \"post_op_" + std::to_string(i) + "\": 0";
  params += "}";
  const auto dims = [](int a, int b, int c, int d) {
    return "[" + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c) + ", " +
           std::to_string(d) + "]";
  };
  return R"({"constants": [{"name": "w", "form": "plain", "data": )" + jsonFloats(filter) +
         R"(}, {"name": "b", "form": "plain", "data": )" + jsonFloats(bias) +
         R"(}], "graphs": [{"name": "net", "isa": 256, "tensors": [{"name": "x", "dims": )" +
         dims(k.n, k.group * k.cin, k.h, k.w) + R"(}, {"name": "y", "dims": )" +
         dims(k.n, k.group * k.cout, std::max(k.oh(), 1), std::max(k.ow(), 1)) +
         R"(}], "inputs": ["x"], "outputs": ["y"], "kernels": [{"type":
         "YEW3.x86.fp32.convolution.winograd.)" + k.type + R"(", "name": "conv", "inputs": ["x"],
         "outputs": ["y"], "params": )" + params + R"(, "isa_mask": "0x141"}]}]})";
}

std::string graphOf(const Wino &k, const std::vector<uint8_t> &bytes) {
  const std::string dims = "[" + std::to_string(k.n) + ", " + std::to_string(k.group * k.cin) +
                           ", " + std::to_string(k.h) + ", " + std::to_string(k.w) + "]";
  return net_op_graph("0x0000001780000000", bytes_text(bytes), "y", "FLOAT32", dims.c_str());
}

class Yew3WinogradNet : public DornTest {};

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
    const ModelFile f = writeModel(model(k, w, b));
    ASSERT_TRUE(f.ok) << f.error;
    pelora_nn_t *nn = prepared_network(kConfig, graph_file(graphOf(k, f.bytes)));
    ASSERT_NE(nn, nullptr);
    pelora_tensor_t *in = nullptr;
    ASSERT_EQ(pelora_nn_get_tensor(nn, "x", &in), 0);
    ASSERT_EQ(tensor_elements(in), x.size());
    std::memcpy(in->data, x.data(), x.size() * sizeof(float));
    pelora_tensor_free(&in);
    ASSERT_EQ(pelora_nn_forward(nn), 0);
    pelora_tensor_t *y = nullptr;
    ASSERT_EQ(pelora_nn_get_tensor(nn, "y", &y), 0);
    ASSERT_EQ(tensor_elements(y), static_cast<size_t>(k.n) * k.group * k.cout * k.oh() * k.ow());
    const float *got = static_cast<const float *>(y->data);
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
    pelora_tensor_free(&y);
    pelora_nn_destroy(&nn);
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
