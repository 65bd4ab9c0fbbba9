// The runtime's plain-input 1x6-tile convolution end to end: models written by tools/yncr_model.py
// of "YEW3.x86.fp32.convolution.general_direct.blk1x6.nchw_in.n16chw" kernels from an nchw input
// to n16chw outputs, run through the network front end on pelora_dorn, bit for bit against the
// blocked reference with the family's blend: a 7x7 stride-2 first layer on 224 x 224 and a 3x3
// layer of 20 channels summing three residuals (each made by a kernel of its own) with the
// factor 0.75 and coefficients 0.5, -1.25 and 2, then the ReLU. A group-3 model is refused.
#include <cstring>
#include <string>
#include <vector>

#include "conv_model.h"
#include "reference/blocked_reference.h"
#include "reference/conv_kit.h"

namespace dorn_test {
namespace blk1x6_nchw_in_net {
namespace {

namespace br = yew_blocked_reference;

constexpr char kConfig[] = R"({"workspaces": {"yew3": {}}})";
// A bare key and value pair without braces, so kernel() can splice it in straight after the
// opening brace of each kernel object.
constexpr char kType[] =
    R"("type": "YEW3.x86.fp32.convolution.general_direct.blk1x6.nchw_in.n16chw")";

// Fields are filled positionally, so {7, 2, 3, 224, 3, 64} is a 7x7 kernel, stride 2, pad 3, on a
// 224 x 224 plane, from 3 channels to 64. One value serves both axes throughout.
struct Layer {
  int k, s, pad, h, c, oc, group = 1;
  // The group is not carried over: the shape suits the reference only at group 1, while a grouped
  // layer still gets its output height and width from it.
  br::Shape shape() const {
    br::Shape b;
    b.IC = c, b.OC = oc, b.IH = b.IW = h, b.KH = b.KW = k, b.SH = b.SW = s, b.PH = b.PW = pad;
    return b;
  }
  // The declared dims count real channels, not channels rounded up to 16. The 7x7 layer gives (224
  // + 6 - 7) / 2 + 1 = 112 rows and columns.
  std::string out() const {
    const br::Shape b = shape();
    return yew3_conv::dims4(1, oc, int(b.OH()), int(b.OW()));
  }
};

// fuseData is the constant of the residual coefficients (-1: none).
std::string kernel(const Layer &l, const char *name, const std::string &inputs, const char *output,
                   int fuse, const char *w, const char *b, int fuseData = -1, int fuseWord = 0) {
  // inputs must arrive as a quoted, comma-separated list, since it goes between the brackets as it
  // is; output is one bare name that gets its quotes here.
  yew3_conv::ConvParams p;
  p.kernel = l.k, p.pad = l.pad, p.strideH = p.strideW = l.s, p.numOutput = l.oc;
  p.group = l.group, p.fuseFlags = fuse, p.filter = w, p.bias = b;
  p.fuseDataIndex = fuseData, p.fuseWord = fuseWord;
  return std::string("{") + kType + R"(, "name": ")" + name + R"(", "inputs": [)" + inputs +
         R"(], "outputs": [")" + output + R"("], "params": )" + yew3_conv::convParams(p) +
         R"(, "isa_mask": "0x141"})";
}

// The tests pass format 1 for the nchw input and 4 for the n16chw tensors; dims are in plain
// channel order for both.
std::string tensor(const char *name, int format, const std::string &dims) {
  return std::string(R"({"name": ")") + name + R"(", "format": )" + std::to_string(format) +
         R"(, "dims": )" + dims + "}";
}

std::string constant(const char *name, const std::vector<float> &v) {
  return std::string(R"({"name": ")") + name + R"(", "raw": ")" + base64Floats(v) + R"("})";
}

std::string graphOf(const Layer &l, const std::vector<uint8_t> &bytes) {
  return yew3_conv::netGraph(bytes, yew3_conv::dims4(1, l.c, l.h, l.h));
}

// The chain of the blocked reference (bias, kernel row, column, channel) on x as n16chw.
std::vector<float> chain(const Layer &l, const std::vector<float> &x, const std::vector<float> &w,
                         const std::vector<float> &b) {
  // The reference reads blocked input, so the plain x is converted first. No residual and a
  // default plan are passed: blending and ReLU are left to the caller, and l must have group 1.
  const br::Shape s = l.shape();
  const std::vector<float> in = yew_conv_kit::toN16chw(x.data(), 1, l.c, l.h * l.h);
  return br::convolve(s, br::Plan(), in.data(), w.data(), b.data(), nullptr);
}

class Yew3Blk1x6NchwInNet : public DornTest {
 protected:
  std::vector<float> run(const Layer &l, const std::string &description,
                         const std::vector<float> &x) {
    const ModelFile f = writeModel(description);
    // This method returns a value, where gtest's ASSERT macros do not compile, so failures are
    // recorded with EXPECT. Without a network y stays empty and the size check in expectBits fails
    // too.
    EXPECT_TRUE(f.ok) << f.error;
    pelora_nn_t *nn = prepared_network(kConfig, graph_file(graphOf(l, f.bytes)));
    EXPECT_NE(nn, nullptr);
    std::vector<float> y;
    if (nn) forward(nn, x, &y);
    pelora_nn_destroy(&nn);
    return y;
  }
  // A void wrapper, so that a fatal failure in the shared helper can be checked with an ASSERT
  // macro. The qualified call picks that helper instead of recursing.
  static void forward(pelora_nn_t *nn, const std::vector<float> &x, std::vector<float> *y) {
    ASSERT_NO_FATAL_FAILURE(yew3_conv::forward(nn, x, y));
  }
};

// Bytes are compared rather than values, so -0 against +0 counts as a difference. The first
// mismatch ends the comparison.
void expectBits(const std::vector<float> &y, const std::vector<float> &want) {
  ASSERT_EQ(y.size(), want.size());
  for (size_t j = 0; j < y.size(); ++j)
    ASSERT_EQ(std::memcmp(&y[j], &want[j], 4), 0)
        << "at " << j << ": " << y[j] << " want " << want[j];
}

TEST_F(Yew3Blk1x6NchwInNet, A7x7Stride2FirstLayerGivesTheReferenceBits) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  const Layer l{7, 2, 3, 224, 3, 64};
  const std::vector<float> w = yew3_conv::seededFloats(size_t(64) * 3 * 49, 1, 0.2f),
                           b = yew3_conv::seededFloats(64, 2);
  const std::string description =
      R"({"constants": [)" + constant("w", w) + ", " + constant("b", b) +
      R"(], "graphs": [{"name": "net", "isa": 256, "tensors": [)" +
      tensor("x", 1, yew3_conv::dims4(1, 3, 224, 224)) + ", " + tensor("y", 4, l.out()) +
      R"(], "inputs": ["x"], "outputs": ["y"], "kernels": [)" +
      kernel(l, "conv", R"("x")", "y", 0, "w", "b") + "]}]}";
  const std::vector<float> x = yew3_conv::seededFloats(size_t(3) * 224 * 224, 9);
  const std::vector<float> y = run(l, description, x);
  const br::Shape s = l.shape();
  const std::vector<float> want = chain(l, x, w, b);
  // "y" is compared in plain channel order, so the blocked reference result is unpacked first.
  expectBits(y, yew_conv_kit::fromN16chw(want.data(), 1, 64, s.OH() * s.OW()));
}

// Three kernels make the residuals a1 to a3; the fourth sums them into its own convolution.
TEST_F(Yew3Blk1x6NchwInNet, ThreeResidualsBlendedThenReluGiveTheReferenceBits) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  // 20 channels fill one block of 16 and 4 lanes of a second; 19 columns make three tiles of 6 and
  // leave one column over.
  const Layer l{3, 1, 1, 19, 3, 20};
  std::vector<std::vector<float>> w, b;
  for (unsigned i = 0; i < 4; ++i) {
    // Weights take seeds 10, 12, 14, 16 and biases 11, 13, 15, 17, so no two kernels share data
    // and a mixed-up residual shows in the result.
    w.push_back(yew3_conv::seededFloats(size_t(20) * 3 * 9, 10 + 2 * i, 0.3f));
    b.push_back(yew3_conv::seededFloats(20, 11 + 2 * i));
  }
  const std::vector<float> coefficients = {0.5f, -1.25f, 2.0f};
  const float alpha = 0.75f;
  int32_t alphaBits = 0;
  // The parameter block prints this word as an integer, so the factor travels as its bit pattern:
  // 0.75f becomes 1061158912. A numeric cast would give 0.
  std::memcpy(&alphaBits, &alpha, 4);
  // Each row holds a kernel's weights, bias and output. The last row belongs to the summing
  // kernel, which the loop over the first three leaves out.
  const char *names[][3] = {
      {"w0", "b0", "a1"}, {"w1", "b1", "a2"}, {"w2", "b2", "a3"}, {"w3", "b3", "y"}};
  std::string constants, tensors = tensor("x", 1, yew3_conv::dims4(1, 3, 19, 19)), kernels;
  for (int i = 0; i < 4; ++i) {
    constants +=
        constant(names[i][0], w[size_t(i)]) + ", " + constant(names[i][1], b[size_t(i)]) + ", ";
    tensors += ", " + tensor(names[i][2], 4, l.out());
  }
  // The four weight and bias pairs take indices 0 to 7. A constant added before this one would
  // shift the index that the "sum" kernel passes.
  constants += constant("c", coefficients);  // constant 8
  for (int i = 0; i < 3; ++i)
    kernels += kernel(l, names[i][2], R"("x")", names[i][2], 0, names[i][0], names[i][1]) + ", ";
  // The residuals follow "x" in the order of their coefficients: a1 with 0.5, a2 with -1.25, a3
  // with 2.
  kernels += kernel(l, "sum", R"("x", "a1", "a2", "a3")", "y", 3, "w3", "b3", 8, alphaBits);
  const std::string description =
      R"({"constants": [)" + constants +
      R"(], "graphs": [{"name": "net", "isa": 256, "tensors": [)" + tensors +
      R"(], "inputs": ["x"], "outputs": ["y"], "kernels": [)" + kernels + "]}]}";
  const std::vector<float> x = yew3_conv::seededFloats(size_t(3) * 19 * 19, 9);
  const std::vector<float> y = run(l, description, x);
  std::vector<std::vector<float>> a;
  // The residuals are recomputed by the reference, not read from the network, whose only output is
  // "y".
  for (int i = 0; i < 3; ++i) a.push_back(chain(l, x, w[size_t(i)], b[size_t(i)]));
  std::vector<float> want = chain(l, x, w[3], b[3]);
  // This runs over the blocked layout, unused lanes of the second block included; the residuals
  // share that layout, so one index serves all.
  for (size_t at = 0; at < want.size(); ++at) {
    // The order fixes the rounding: the scaled result is rounded once, then each fused step once,
    // from a1 to a3. With an own result of 2 and residuals 1, 2 and 1, v goes 1.5, 2, -0.5, 1.5;
    // with a3 at 0 it stays -0.5 and the ReLU gives 0.
    float v = alpha * want[at];
    for (int i = 0; i < 3; ++i) v = std::fma(coefficients[size_t(i)], a[size_t(i)][at], v);
    want[at] = v > 0.0f ? v : 0.0f;
  }
  const br::Shape s = l.shape();
  expectBits(y, yew_conv_kit::fromN16chw(want.data(), 1, 20, s.OH() * s.OW()));
}

// Three groups would be computed as one while reporting success: refused at creation; the next
// creation works.
TEST_F(Yew3Blk1x6NchwInNet, AGroup3ModelIsRefused) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "no FMA on this processor";
  auto describe = [](const Layer &l) {
    // Each filter sees only its group's input channels: 12 x 1 x 9 = 108 weights at group 3, 12 x
    // 3 x 9 = 324 at group 1.
    const std::vector<float> w = yew3_conv::seededFloats(size_t(l.oc) * (l.c / l.group) * 9, 1),
                             b = yew3_conv::seededFloats(size_t(l.oc), 2);
    return R"({"constants": [)" + constant("w", w) + ", " + constant("b", b) +
           R"(], "graphs": [{"name": "net", "isa": 256, "tensors": [)" +
           tensor("x", 1, yew3_conv::dims4(1, l.c, l.h, l.h)) + ", " + tensor("y", 4, l.out()) +
           R"(], "inputs": ["x"], "outputs": ["y"], "kernels": [)" +
           kernel(l, "conv", R"("x")", "y", 0, "w", "b") + "]}]}";
  };
  Layer three{3, 1, 1, 9, 3, 12};
  // 3 inputs and 12 outputs both divide by 3, so the grouping itself is well formed.
  three.group = 3;
  EXPECT_TRUE(
      creation_refused(kConfig, graph_file(graphOf(three, writeModel(describe(three)).bytes))));
  // The same layer at group 1, so the group and the weight count that follows from it are all that
  // separates the refused model from the accepted one.
  const Layer one{3, 1, 1, 9, 3, 12};
  pelora_nn_t *next =
      prepared_network(kConfig, graph_file(graphOf(one, writeModel(describe(one)).bytes)));
  EXPECT_NE(next, nullptr);
  pelora_nn_destroy(&next);
}

}  // namespace
}  // namespace blk1x6_nchw_in_net
}  // namespace dorn_test
