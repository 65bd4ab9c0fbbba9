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

#include "dorn_fixture.h"
#include "graph_tool.h"
#include "model_tool.h"

namespace dorn_test {
namespace f1sn_net {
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
  const std::string kernel = std::to_string(k.kernel);
  std::string params = "{\"kernel_h\": " + kernel + ", \"kernel_w\": " + kernel +
                       ", \"stride_h\": " + std::to_string(k.sh) +
                       ", \"stride_w\": " + std::to_string(k.sw) +
                       ", \"pad_h\": 0, \"pad_w\": 0, \"dilation_h\": 1, \"dilation_w\": 1, "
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
         dims(k.n, k.group * k.cout, k.oh(), k.ow()) +
         R"(}], "inputs": ["x"], "outputs": ["y"], "kernels": [{"type":
         "YEW3.x86.fp32.convolution.direct.f1sn", "name": "conv", "inputs": ["x"], "outputs":
         ["y"], "params": )" + params + R"(, "isa_mask": "0x141"}]}]})";
}

std::string graphOf(const F1sn &k, const std::vector<uint8_t> &bytes) {
  const std::string dims = "[" + std::to_string(k.n) + ", " + std::to_string(k.group * k.cin) +
                           ", " + std::to_string(k.h) + ", " + std::to_string(k.w) + "]";
  return net_op_graph("0x0000001780000000", bytes_text(bytes), "y", "FLOAT32", dims.c_str());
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

class Yew3F1snNet : public DornTest {};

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
    const std::vector<float> want = blockOrder(k, x, w, b);
    ASSERT_EQ(tensor_elements(y), want.size());
    const float *got = static_cast<const float *>(y->data);
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(std::memcmp(&got[i], &want[i], 4), 0) << "at " << i << ": " << got[i] << " want "
                                                      << want[i];
    pelora_tensor_free(&y);
    pelora_nn_destroy(&nn);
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
