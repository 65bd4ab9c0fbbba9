// A compiled convolutional network end to end: convolution 3x3 pad 1 to 16 channels with bias,
// ReLU (its own kernel, or fused into the convolution), max pooling 2x2 stride 2 and a fully
// connected layer to 10, written by tools/yncr_model.py, wrapped as a loom graph of one yew3_net
// op in a folder package and run through the network front end on pelora_dorn against torch in
// double precision, for each built convolution class, both ISA masks, the three weight forms and
// a reshape to three images. A convolution of a family not built is refused at creation.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "conv_model.h"
#include "python_reference.h"

namespace dorn_test {
namespace {

constexpr char kConvNetConfig[] = R"({"workspaces": {"yew3": {}}})";

// Each constant and each input in these tests has a seed of its own, 1 to 4 for the shared network
// and 21 to 25 for the GEMM pair, so swapped arguments show up as wrong numbers.
std::vector<float> seededWeights(size_t n, unsigned seed, float scale) {
  return yew3_conv::seededFloats(n, seed, scale);
}


// One variant of the test network. The defaults give a separate ReLU kernel and plain weights. The
// case table fills the fields by position, so their order must stay in step with it. `mask` goes
// into the JSON as a quoted string for every kernel, `graphIsa` as a bare decimal number, 0x100
// becoming 256.
struct Net {
  const char *convType = "convolution.implict_gemm";
  bool fusedRelu = false;
  const char *mask = "0x141";
  int graphIsa = 0x100;
  const char *form = "plain";  // of the convolution filter and the fc weights
};

// 16 outputs x 3 inputs x 3 x 3 taps, 432 floats in the order torchNet reshapes them. Built once
// on the first call, so the model text and the torch reference read the same values.
const std::vector<float> &convFilter() {
  static const std::vector<float> v = seededWeights(16 * 3 * 3 * 3, 1, 0.5f);
  return v;
}
const std::vector<float> &convBias() {
  static const std::vector<float> v = seededWeights(16, 2, 0.25f);
  return v;
}
// 10 outputs over the flattened pooling result, 16 channels x 16 x 16 = 4096 inputs each, 40960
// floats in all.
const std::vector<float> &fcWeights() {
  static const std::vector<float> v = seededWeights(10 * 16 * 16 * 16, 3, 0.05f);
  return v;
}
const std::vector<float> &fcBias() {
  static const std::vector<float> v = seededWeights(10, 4, 0.25f);
  return v;
}

// Writes one entry of the "constants" list. The floats go out unrounded whatever the form is. The
// codec's 12 and 6 must equal the arguments torchNet gives encode_constant_data, or the reference
// would decode different weights.
std::string constant(const char *name, const std::vector<float> &v, const char *form) {
  std::string s = std::string(R"({"name": ")") + name + R"(", "form": ")" + form + R"(", )";
  if (!strcmp(form, "codec")) s += R"("fraction_bits": 12, "max_exp_bits": 6, )";
  return s + R"("data": )" + jsonFloats(v) + "}";
}

// Kernel 3 with pad 1 keeps the plane at 32 + 2 - 3 + 1 = 32, the size declared for the tensors
// "c" and "r". Fusion flag 1 asks for the ReLU inside the convolution. "cw" and "cb" must match
// the constant names in model().
std::string convParams(const Net &n) {
  yew3_conv::ConvParams p;
  p.kernel = 3, p.pad = 1, p.numOutput = 16, p.fuseFlags = n.fusedRelu ? 1 : 0;
  p.filter = "cw", p.bias = "cb";
  return yew3_conv::convParams(p);
}

// Builds the model text as a chain x, (c), r, p, y. The convolution writes "r" itself when the
// ReLU is fused; otherwise it writes "c" and the ReLU kernel turns that into "r". Pooling and the
// fully connected layer read the same names either way.
std::string model(const Net &n) {
  const std::string mask = std::string(R"(, "isa_mask": ")") + n.mask + "\"";
  const char *convOut = n.fusedRelu ? "r" : "c";
  std::string kernels = std::string(R"({"type": "YEW3.x86.fp32.)") + n.convType +
                        R"(", "name": "conv", "inputs": ["x"], "outputs": [")" + convOut +
                        R"("], "params": )" + convParams(n) + mask + "}";
  if (!n.fusedRelu)
    kernels += R"(, {"type": "YEW3.x86.fp32.relu", "name": "relu", "inputs": ["c"],
        "outputs": ["r"])" + mask + "}";
  // A 2x2 window at stride 2 without padding halves the plane: (32 - 2) / 2 + 1 = 16.
  kernels += R"(, {"type": "YEW3.x86.fp32.pooling.max.normal", "name": "pool", "inputs": ["r"],
      "outputs": ["p"], "params": {"kernel_h": 2, "kernel_w": 2, "stride_h": 2, "stride_w": 2,
      "pad_h": 0, "pad_w": 0, "global_pooling": 0, "ceil_mode": 0})" + mask + "}";
  // Axis 1 flattens everything after the batch, so a row of "fw" holds 16 x 16 x 16 weights and
  // the batch size can change without new constants.
  kernels += R"(, {"type": "YEW3.x86.fp32.fc", "name": "fc", "inputs": ["p"], "outputs": ["y"],
      "params": {"aux_flag": 0, "axis": 1, "num_output": 10, "filter_index": "fw",
      "bias_index": "fb"})" + mask + "}";
  std::string tensors = R"({"name": "x", "dims": [1, 3, 32, 32]}, {"name": "r", "dims": [1, 16, 32, 32]},
      {"name": "p", "dims": [1, 16, 16, 16]}, {"name": "y", "dims": [1, 10, 1, 1]})";
  // "c" is declared only when a kernel writes it; in the fused network nothing would produce or
  // read it.
  if (!n.fusedRelu) tensors += R"(, {"name": "c", "dims": [1, 16, 32, 32]})";
  // Only the two weight tensors take the variant's form. The biases stay plain, and torchNet
  // relies on this: it uses them without passing them through stored().
  return R"({"constants": [)" + constant("cw", convFilter(), n.form) + ", " +
         constant("cb", convBias(), "plain") + ", " + constant("fw", fcWeights(), n.form) + ", " +
         constant("fb", fcBias(), "plain") + R"(], "graphs": [{"name": "net", "isa": )" +
         std::to_string(n.graphIsa) + R"(, "tensors": [)" + tensors +
         R"(], "inputs": ["x"], "outputs": ["y"], "kernels": [)" + kernels + "]}]}";
}

// The graph is declared for one image; the reshape to three happens later, on the created network.
std::string graphOf(const std::vector<uint8_t> &bytes) {
  return yew3_conv::netGraph(bytes, "[1, 3, 32, 32]");
}

// torch in double precision over the weights (the outputs, then the fc's terms in absolute
// value, whose size bounds the float rounding) as the runtime holds them: half-rounded, or
// through the codec the model writer encodes with.
std::vector<double> torchNet(const std::vector<float> &x, int images, const char *form) {
  using yew_x86_test::Values;
  // The tool's directory, its path up to the last slash, goes on Python's module path so that
  // `import yncr_model` finds the codec there.
  const std::string tools = YNCR_MODEL_TOOL;
  const std::string program = std::string("import sys, struct\nsys.path.insert(0, '") +
      tools.substr(0, tools.rfind('/')) + R"(')
import numpy, torch
import torch.nn.functional as F
import yncr_model
form = ')" + form + R"('
def stored(v):
    v = [float(a) for a in v]
    if form == 'half':
        return numpy.asarray(v, dtype=numpy.float32).astype(numpy.float16).astype(numpy.float64)
    if form == 'codec':
        n = len(v)
        bits = list(struct.unpack('<%dI' % n, struct.pack('<%df' % n, *v)))
        words = yncr_model.encode_constant_data(bits, 12, 6)
        dec = yncr_model.decode_constant_data(words, n)
        return numpy.asarray(struct.unpack('<%df' % n, struct.pack('<%dI' % n, *dec)))
    return numpy.asarray(v)
n = int(inputs[5][0])
x = torch.tensor(numpy.asarray(inputs[0]), dtype=torch.float64).reshape(n, 3, 32, 32)
cw = torch.tensor(stored(inputs[1])).reshape(16, 3, 3, 3)
cb = torch.tensor(numpy.asarray(inputs[2]), dtype=torch.float64)
fw = torch.tensor(stored(inputs[3])).reshape(10, 16 * 16 * 16)
fb = torch.tensor(numpy.asarray(inputs[4]), dtype=torch.float64)
y = F.max_pool2d(F.relu(F.conv2d(x, cw, cb, padding=1)), 2, 2)
outputs.append(F.linear(y.reshape(n, -1), fw, fb).flatten().numpy())
outputs.append(F.linear(y.reshape(n, -1), fw.abs(), fb.abs()).flatten().numpy())
)";
  // The order here is the index the script uses: 0 the images, 1 and 2 the convolution's filter
  // and bias, 3 and 4 those of the fully connected layer, 5 the image count, sent as a double and
  // turned back into an int.
  const std::vector<Values> out = yew_x86_test::pythonReference(
      program, {Values(x.begin(), x.end()), Values(convFilter().begin(), convFilter().end()),
                Values(convBias().begin(), convBias().end()),
                Values(fcWeights().begin(), fcWeights().end()),
                Values(fcBias().begin(), fcBias().end()), Values{static_cast<double>(images)}});
  // Without both outputs the result is empty, so the caller's size check fails before anything is
  // indexed.
  if (out.size() != 2) return {};
  std::vector<double> joined = out[0];
  joined.insert(joined.end(), out[1].begin(), out[1].end());
  return joined;
}

// Runs a network already prepared for `images` inputs and compares its 10 outputs per image. The
// ASSERT macros need a void function and leave only this helper, so after a mismatch the calling
// test goes on to its next step.
void runAgainstTorch(pelora_nn_t *nn, int images, unsigned seed, const char *form) {
  const std::vector<float> in = seededWeights(static_cast<size_t>(images) * 3 * 32 * 32, seed, 1.0f);
  std::vector<float> y;
  ASSERT_NO_FATAL_FAILURE(yew3_conv::forward(nn, in, &y));
  ASSERT_EQ(y.size(), static_cast<uint64_t>(images) * 10);
  const std::vector<double> want = torchNet(in, images, form);
  const size_t count = static_cast<size_t>(images) * 10;
  ASSERT_EQ(want.size(), 2 * count);
  const float *got = y.data();
  // want[i] is the expected value and want[count + i] the sum of its absolute terms. A sum of 4
  // allows 1e-5 x 5 = 5e-5; the added 1 keeps the tolerance above zero when the terms are tiny.
  for (size_t i = 0; i < count; ++i)
    ASSERT_NEAR(got[i], want[i], 1e-5 * (1.0 + want[count + i])) << "at " << i;
}

class Yew3ConvNet : public DornTest {};

// The four rows pair both convolution types with a separate and a fused ReLU; plain weights appear
// twice, half and codec once each.
TEST_F(Yew3ConvNet, EachBuiltConvolutionClassMatchesTorchAndReshapes) {
  // This guards the whole test, so without FMA the rows with mask 0x1 are skipped too.
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "no FMA on this processor";
  struct Case {
    Net net;
    const char *what;
  } cases[] = {
      {{"convolution.implict_gemm", false, "0x141", 0x100, "plain"}, "implicit GEMM, relu kernel"},
      {{"convolution.implict_gemm", true, "0x1", 0, "half"}, "implicit GEMM, fused, mask 1, half"},
      {{"convolution.direct", false, "0x1", 0, "codec"}, "direct, relu kernel, mask 1, codec"},
      {{"convolution.direct", true, "0x141", 0x100, "plain"}, "direct, fused"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const ModelFile f = writeModel(model(c.net));
    ASSERT_TRUE(f.ok) << f.error;
    pelora_nn_t *nn = prepared_network(kConvNetConfig, graph_file(graphOf(f.bytes)));
    ASSERT_NE(nn, nullptr);
    runAgainstTorch(nn, 1, 11, c.net.form);
    pelora_tensor_shape_t shape;
    // Only the batch grows, from 1 to 3. The network is prepared again before the next run, and
    // the new seed means results left from the first run would not match.
    const uint64_t dims[] = {3, 3, 32, 32};
    pelora_tensor_generate_contiguous_shape(&shape, PELORA_DATA_FLOAT32, 4, dims);
    ASSERT_EQ(pelora_nn_reshape(nn, "x", &shape), 0);
    ASSERT_EQ(pelora_nn_prepare(nn), 0);
    runAgainstTorch(nn, 3, 12, c.net.form);
    pelora_nn_destroy(&nn);
  }
}

// Two convolutions by im2col and GEMM, the first at the FMA level and the second at SSE, both
// 3x3 stride 2 dilation 2 in two groups with the fused ReLU, against torch in double precision
// within 2e-6 K of the terms' size per layer.
TEST_F(Yew3ConvNet, TwoGemmConvolutionsAtBothLevelsMatchTorch) {
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "no FMA on this processor";
  // With two groups a filter sees half the input channels: 8 outputs x 2 x 9 taps, then 6 outputs
  // x 4 x 9.
  const std::vector<float> w1 = seededWeights(8 * 2 * 9, 21, 0.5f), b1 = seededWeights(8, 22, 0.25f);
  const std::vector<float> w2 = seededWeights(6 * 4 * 9, 23, 0.5f), b2 = seededWeights(6, 24, 0.25f);
  // Writes one kernel's JSON; only names, mask and output count differ between the two layers.
  // Dilation 2 makes the 3 taps span 5, so a height of 21 gives (21 + 4 - 5) / 2 + 1 = 11, and 11
  // gives 6.
  auto conv = [](const char *name, const char *in, const char *out, const char *mask, int numOutput,
                 const char *w, const char *b) {
    std::string s = std::string(R"({"type": "YEW3.x86.fp32.convolution.gemm", "name": ")") + name +
                    R"(", "inputs": [")" + in + R"("], "outputs": [")" + out + R"("], "isa_mask": ")" +
                    mask + R"(", "params": {"kernel_h": 3, "kernel_w": 3, "stride_h": 2, "stride_w": 2,
        "pad_h": 2, "pad_w": 2, "dilation_h": 2, "dilation_w": 2, "group": 2, "num_output": )" +
                    std::to_string(numOutput) + R"(, "aux_flag": 0, "filter_index": ")" + w +
                    R"(", "bias_index": ")" + b + R"(", "fuse_data_index": -1, "fuse_flags": 1,
        "fuse_word": 0, "output_offset": 0, "output_image_stride": 0, "use_original_filter": 1)";
    // The text so far leaves "params" open for these 32 zero entries; the two braces below close
    // it and then the kernel.
    for (int i = 0; i < 32; ++i) s += ", \"post_op_" + std::to_string(i) + "\": 0";
    return s + "}}";
  };
  // 4 x 21 x 19 -> 8 x 11 x 10 -> 6 x 6 x 5.
  const std::string text =
      R"({"constants": [)" + constant("w1", w1, "plain") + ", " + constant("b1", b1, "plain") + ", " +
      constant("w2", w2, "plain") + ", " + constant("b2", b2, "plain") +
      R"(], "graphs": [{"name": "net", "isa": 256, "tensors": [{"name": "x", "dims": [1, 4, 21, 19]},
      {"name": "a", "dims": [1, 8, 11, 10]}, {"name": "y", "dims": [1, 6, 6, 5]}], "inputs": ["x"],
      "outputs": ["y"], "kernels": [)" + conv("c1", "x", "a", "0x100", 8, "w1", "b1") + ", " +
      conv("c2", "a", "y", "0x1", 6, "w2", "b2") + "]}]}";
  const ModelFile f = writeModel(text);
  ASSERT_TRUE(f.ok) << f.error;
  // graphOf fixes the input at 3 x 32 x 32, so this network's 4 x 21 x 19 input needs its own
  // graph.
  pelora_nn_t *nn = prepared_network(
      kConvNetConfig,
      graph_file(net_op_graph("0x0000001780000000", bytes_text(f.bytes), "y", "FLOAT32", "[1, 4, 21, 19]")));
  ASSERT_NE(nn, nullptr);
  pelora_tensor_t *x = nullptr;
  ASSERT_EQ(pelora_nn_get_tensor(nn, "x", &x), 0);
  // The tensor itself gives the element count, 4 x 21 x 19 = 1596, so the copy below fills it
  // exactly.
  const std::vector<float> in = seededWeights(tensor_elements(x), 25, 1.0f);
  std::memcpy(x->data, in.data(), in.size() * sizeof(float));
  pelora_tensor_free(&x);
  ASSERT_EQ(pelora_nn_forward(nn), 0);
  pelora_tensor_t *y = nullptr;
  ASSERT_EQ(pelora_nn_get_tensor(nn, "y", &y), 0);
  // 6 x 6 x 5 outputs, checked before the loop reads 180 floats through the raw pointer.
  ASSERT_EQ(tensor_elements(y), 180u);
  using yew_x86_test::Values;
  // The second output repeats both layers on absolute values, giving the size of the terms through
  // the whole chain. It needs no ReLU because nothing in it is negative.
  const std::vector<Values> ref = yew_x86_test::pythonReference(R"(
import numpy, torch
import torch.nn.functional as F
t = lambda v: torch.tensor(numpy.asarray(v), dtype=torch.float64)
x = t(inputs[0]).reshape(1, 4, 21, 19)
w1, b1 = t(inputs[1]).reshape(8, 2, 3, 3), t(inputs[2])
w2, b2 = t(inputs[3]).reshape(6, 4, 3, 3), t(inputs[4])
c = lambda x, w, b: F.relu(F.conv2d(x, w, b, stride=2, padding=2, dilation=2, groups=2))
a = c(x, w1, b1)
outputs.append(c(a, w2, b2).flatten().numpy())
m = F.conv2d(x.abs(), w1.abs(), b1.abs(), stride=2, padding=2, dilation=2, groups=2)
outputs.append(F.conv2d(m, w2.abs(), b2.abs(), stride=2, padding=2, dilation=2, groups=2).flatten().numpy())
)", {Values(in.begin(), in.end()), Values(w1.begin(), w1.end()), Values(b1.begin(), b1.end()),
      Values(w2.begin(), w2.end()), Values(b2.begin(), b2.end())});
  ASSERT_EQ(ref.size(), 2u);
  // Points into the tensor's own data, so `y` is freed only after the loop.
  const float *got = static_cast<const float *>(y->data);
  for (size_t i = 0; i < 180; ++i)  // K 18 then 36: the second layer's bound covers both
    ASSERT_NEAR(got[i], ref[0][i], 2e-6 * 36 * (1.0 + ref[1][i])) << "at " << i;
  pelora_tensor_free(&y);
  pelora_nn_destroy(&nn);
}

// relu_kernel has no FMA level: with mask 0x100 alone the run fails with it. A convolution of an
// unbuilt family does not load: the creation is refused and the next one works.
TEST_F(Yew3ConvNet, UnrunnableNetworksFail) {
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "no FMA on this processor";
  // The default keeps the ReLU as its own kernel, which this case depends on: with a fused ReLU
  // the kernel lacking the FMA level would not be in the model.
  Net fmaOnly;
  fmaOnly.mask = "0x100";
  pelora_nn_t *nn = prepared_network(kConvNetConfig, graph_file(graphOf(writeModel(model(fmaOnly)).bytes)));
  // Creation succeeds here; the error appears only in the forward call. That check is an EXPECT,
  // so the network is still destroyed if it fails.
  ASSERT_NE(nn, nullptr);
  EXPECT_NE(pelora_nn_forward(nn), 0);
  pelora_nn_destroy(&nn);

  Net packOnly;
  packOnly.convType = "convolution.direct.f1s1.blk1x9.n16chw";
  EXPECT_TRUE(creation_refused(kConvNetConfig, graph_file(graphOf(writeModel(model(packOnly)).bytes))));
  // The unmodified default network, created right after the refusal, shows that a refused model
  // does not block later ones.
  pelora_nn_t *next = prepared_network(kConvNetConfig, graph_file(graphOf(writeModel(model(Net())).bytes)));
  EXPECT_NE(next, nullptr);
  pelora_nn_destroy(&next);
}

}  // namespace
}  // namespace dorn_test
