// The runtime's 16-channel blocked convolution with 2x3 tiles end to end: for each of its twenty
// kernel shapes and strides, a model written by tools/yncr_model.py of two
// "YEW3.x86.fp32.convolution.general_direct.blk2x3.n16chw" kernels on a 5 x 5 input of 100
// channels (the first makes the add operand, the second adds it and applies the ReLU: fusion
// flags 3; mask 0x1100), run through the network front end on pelora_dorn, bit for bit against
// the shared blocked reference. Two groups are refused at creation.
#include <cstring>
#include <string>
#include <vector>

#include "conv_model.h"
#include "testing/guarded_buffer.h"
#include "reference/blocked_reference.h"
#include "reference/conv_kit.h"

namespace dorn_test {
namespace blk2x3_net {
namespace {

constexpr char kConfig[] = R"({"workspaces": {"yew3": {}}})";
constexpr int kC = 100, kK = 20, kH = 5, kW = 5;

struct Shape {
  int kh, kw, s;
};
const Shape kShapes[] = {
#define YNCR_BLK2X3(set, KH, KW, S) {KH, KW, S},
#include "yew/neuron/runtime/x86/generated/conv_n16chw_general_direct_blk2x3/conv_n16chw_general_direct_blk2x3_kernels.inc"
#undef YNCR_BLK2X3
};

std::vector<float> seeded(size_t n, unsigned seed) { return pelora_testing::randomFloats(n, seed); }

// A constant's floats as the tool's "raw" base64 bytes: the 11x11 filters are large, and the
// tool reads base64 far faster than a list of numbers.
std::string raw(const std::vector<float> &v) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto *b = reinterpret_cast<const unsigned char *>(v.data());
  const size_t n = v.size() * sizeof(float);
  std::string out = "\"";
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t w = uint32_t(b[i]) << 16 | (i + 1 < n ? uint32_t(b[i + 1]) << 8 : 0) |
                       (i + 2 < n ? uint32_t(b[i + 2]) : 0);
    out += kDigits[w >> 18 & 63];
    out += kDigits[w >> 12 & 63];
    out += i + 1 < n ? kDigits[w >> 6 & 63] : '=';
    out += i + 2 < n ? kDigits[w & 63] : '=';
  }
  return out + "\"";
}

namespace ref = yew_blocked_reference;

ref::Shape shapeOf(const Shape &s) {
  ref::Shape r;
  r.IC = kC, r.IH = kH, r.IW = kW, r.OC = kK, r.KH = s.kh, r.KW = s.kw, r.SH = r.SW = s.s;
  r.PH = s.kh / 2, r.PW = s.kw / 2;
  return r;
}

// 2 x 3 tiles, taps row, column, channel, input channels in blocks of 64, ReLU of +0 for NaN.
ref::Plan planOf(ref::Post post) {
  ref::Plan p;
  p.tileRows = 2, p.tileCols = 3, p.order = "yxc", p.icChunk = 64, p.post = post;
  return p;
}

std::string params(const Shape &s, int group, int fuse, const char *w, const char *b) {
  const auto n = [](int v) { return std::to_string(v); };
  std::string p = "{\"kernel_h\": " + n(s.kh) + ", \"kernel_w\": " + n(s.kw) +
                  ", \"stride_h\": " + n(s.s) + ", \"stride_w\": " + n(s.s) + ", \"pad_h\": " +
                  n(s.kh / 2) + ", \"pad_w\": " + n(s.kw / 2) +
                  ", \"dilation_h\": 1, \"dilation_w\": 1, \"group\": " + n(group) +
                  ", \"num_output\": " + n(kK) + ", \"aux_flag\": 0, \"filter_index\": \"" + w +
                  "\", \"bias_index\": \"" + b + "\", \"fuse_data_index\": -1, \"fuse_flags\": " +
                  n(fuse) +
                  ", \"fuse_word\": 0, \"output_offset\": 0, \"output_image_stride\": 0, "
                  "\"use_original_filter\": 1";
  for (int i = 0; i < 32; ++i) p += ", \"post_op_" + n(i) + "\": 0";
  return p + "}";
}

struct Weights {
  Weights(const Shape &s, int group) {
    const size_t count = size_t(kK) * (kC / group) * s.kh * s.kw;
    w1 = seeded(count, 1), w2 = seeded(count, 3), b1 = seeded(kK, 2), b2 = seeded(kK, 4);
  }
  std::vector<float> w1, b1, w2, b2;
};

std::string model(const Shape &s, const Weights &v, int group) {
  const ref::Shape g = shapeOf(s);
  const std::string out = yew3_conv::dims4(1, kK, int(g.OH()), int(g.OW()));
  const char *type = R"("type": "YEW3.x86.fp32.convolution.general_direct.blk2x3.n16chw")";
  return R"({"constants": [{"name": "w1", "form": "plain", "raw": )" + raw(v.w1) +
         R"(}, {"name": "b1", "form": "plain", "raw": )" + raw(v.b1) +
         R"(}, {"name": "w2", "form": "plain", "raw": )" + raw(v.w2) +
         R"(}, {"name": "b2", "form": "plain", "raw": )" + raw(v.b2) +
         R"(}], "graphs": [{"name": "net", "isa": 256, "tensors": [{"name": "x", "format": 4, "dims": )" +
         yew3_conv::dims4(1, kC, kH, kW) + R"(}, {"name": "a", "format": 4, "dims": )" + out +
         R"(}, {"name": "y", "format": 4, "dims": )" + out +
         R"(}], "inputs": ["x"], "outputs": ["y"], "kernels": [{)" + type +
         R"(, "name": "first", "inputs": ["x"], "outputs": ["a"], "params": )" +
         params(s, group, 0, "w1", "b1") + R"(, "isa_mask": "0x1100"}, {)" + type +
         R"(, "name": "second", "inputs": ["x", "a"], "outputs": ["y"], "params": )" +
         params(s, group, 3, "w2", "b2") + R"(, "isa_mask": "0x1100"}]}]})";
}

std::string graphOf(const std::vector<uint8_t> &bytes) {
  return yew3_conv::netGraph(bytes, yew3_conv::dims4(1, kC, kH, kW));
}

class Yew3Blk2x3Net : public DornTest {};

TEST_F(Yew3Blk2x3Net, EveryShapeAndStrideGivesTheTwoPathBits) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  const std::vector<float> x = seeded(size_t(kC) * kH * kW, 9);
  const std::vector<float> xb = yew_conv_kit::toN16chw(x.data(), 1, kC, kH * kW);
  std::vector<Weights> weights;
  std::vector<std::string> descriptions;
  for (const Shape &s : kShapes) {
    weights.emplace_back(s, 1);
    descriptions.push_back(model(s, weights.back(), 1));
  }
  const std::vector<std::vector<uint8_t>> graphs =
      yew3_conv::graphFiles(descriptions, [](size_t, const std::vector<uint8_t> &bytes) { return graphOf(bytes); });
  ASSERT_EQ(graphs.size(), descriptions.size());
  for (size_t row = 0; row < graphs.size(); ++row) {
    const Shape &s = kShapes[row];
    const Weights &v = weights[row];
    const std::string name = "f" + std::to_string(s.kh) + "x" + std::to_string(s.kw) + "s" +
                             std::to_string(s.s);
    pelora_nn_t *nn = prepared_network(kConfig, graphs[row]);
    ASSERT_NE(nn, nullptr) << name;
    std::vector<float> y;
    ASSERT_NO_FATAL_FAILURE(yew3_conv::forward(nn, x, &y)) << name;
    pelora_nn_destroy(&nn);
    const ref::Shape g = shapeOf(s);
    const int plane = int(g.OH() * g.OW());
    ASSERT_EQ(y.size(), size_t(kK) * plane) << name;
    // The add operand as the first kernel leaves it, padding channels included.
    const std::vector<float> a =
        ref::convolve(g, planOf(ref::Post::none), xb.data(), v.w1.data(), v.b1.data(), nullptr);
    const std::vector<float> want = ref::convolve(g, planOf(ref::Post::addrelu), xb.data(),
                                                  v.w2.data(), v.b2.data(), a.data());
    for (int i = 0; i < kK * plane; ++i) {
      const float w = want[yew_conv_kit::n16chwIndex(0, i / plane, i % plane, kK, plane)];
      ASSERT_EQ(std::memcmp(&y[i], &w, 4), 0)
          << name << " channel " << i / plane << " pixel " << i % plane << ": " << y[i]
          << " want " << w;
    }
  }
}

// Two groups would compute one and report success: refused at creation; the next one works.
TEST_F(Yew3Blk2x3Net, TwoGroupsAreRefused) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  const Shape s{3, 3, 1};
  EXPECT_TRUE(creation_refused(kConfig, graph_file(graphOf(writeModel(model(s, Weights(s, 2), 2)).bytes))));
  pelora_nn_t *next =
      prepared_network(kConfig, graph_file(graphOf(writeModel(model(s, Weights(s, 1), 1)).bytes)));
  EXPECT_NE(next, nullptr);
  pelora_nn_destroy(&next);
}

}  // namespace
}  // namespace blk2x3_net
}  // namespace dorn_test
