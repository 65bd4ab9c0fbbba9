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

std::vector<float> seededWeights(size_t n, unsigned seed, float scale) {
  return yew3_conv::seededFloats(n, seed, scale);
}


struct Net {
  const char *convType = "convolution.implict_gemm";
  bool fusedRelu = false;
  const char *mask = "0x141";
  int graphIsa = 0x100;
  const char *form = "plain";  // of the convolution filter and the fc weights
};

const std::vector<float> &convFilter() {
  static const std::vector<float> v = seededWeights(16 * 3 * 3 * 3, 1, 0.5f);
  return v;
}
const std::vector<float> &convBias() {
  static const std::vector<float> v = seededWeights(16, 2, 0.25f);
  return v;
}
const std::vector<float> &fcWeights() {
  static const std::vector<float> v = seededWeights(10 * 16 * 16 * 16, 3, 0.05f);
  return v;
}
const std::vector<float> &fcBias() {
  static const std::vector<float> v = seededWeights(10, 4, 0.25f);
  return v;
}

std::string constant(const char *name, const std::vector<float> &v, const char *form) {
  std::string s = std::string(R"({"name": ")") + name + R"(", "form": ")" + form + R"(", )";
  if (!strcmp(form, "codec")) s += R"("fraction_bits": 12, "max_exp_bits": 6, )";
  return s + R"("data": )" + jsonFloats(v) + "}";
}

std::string convParams(const Net &n) {
  yew3_conv::ConvParams p;
  p.kernel = 3, p.pad = 1, p.numOutput = 16, p.fuseFlags = n.fusedRelu ? 1 : 0;
  p.filter = "cw", p.bias = "cb";
  return yew3_conv::convParams(p);
}

std::string model(const Net &n) {
  const std::string mask = std::string(R"(, "isa_mask": ")") + n.mask + "\"";
  const char *convOut = n.fusedRelu ? "r" : "c";
  std::string kernels = std::string(R"({"type": "YEW3.x86.fp32.)") + n.convType +
                        R"(", "name": "conv", "inputs": ["x"], "outputs": [")" + convOut +
                        R"("], "params": )" + convParams(n) + mask + "}";
  if (!n.fusedRelu)
    kernels += R"(, {"type": "YEW3.x86.fp32.relu", "name": "relu", "inputs": ["c"],
        "outputs": ["r"])" + mask + "}";
  kernels += R"(, {"type": "YEW3.x86.fp32.pooling.max.normal", "name": "pool", "inputs": ["r"],
      "outputs": ["p"], "params": {"kernel_h": 2, "kernel_w": 2, "stride_h": 2, "stride_w": 2,
      "pad_h": 0, "pad_w": 0, "global_pooling": 0, "ceil_mode": 0})" + mask + "}";
  kernels += R"(, {"type": "YEW3.x86.fp32.fc", "name": "fc", "inputs": ["p"], "outputs": ["y"],
      "params": {"aux_flag": 0, "axis": 1, "num_output": 10, "filter_index": "fw",
      "bias_index": "fb"})" + mask + "}";
  std::string tensors = R"({"name": "x", "dims": [1, 3, 32, 32]}, {"name": "r", "dims": [1, 16, 32, 32]},
      {"name": "p", "dims": [1, 16, 16, 16]}, {"name": "y", "dims": [1, 10, 1, 1]})";
  if (!n.fusedRelu) tensors += R"(, {"name": "c", "dims": [1, 16, 32, 32]})";
  return R"({"constants": [)" + constant("cw", convFilter(), n.form) + ", " +
         constant("cb", convBias(), "plain") + ", " + constant("fw", fcWeights(), n.form) + ", " +
         constant("fb", fcBias(), "plain") + R"(], "graphs": [{"name": "net", "isa": )" +
         std::to_string(n.graphIsa) + R"(, "tensors": [)" + tensors +
         R"(], "inputs": ["x"], "outputs": ["y"], "kernels": [)" + kernels + "]}]}";
}

std::string graphOf(const std::vector<uint8_t> &bytes) {
  return yew3_conv::netGraph(bytes, "[1, 3, 32, 32]");
}

// torch in double precision over the weights (the outputs, then the fc's terms in absolute
// value, whose size bounds the float rounding) as the runtime holds them: half-rounded, or
// through the codec the model writer encodes with.
std::vector<double> torchNet(const std::vector<float> &x, int images, const char *form) {
  using yew_x86_test::Values;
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
  const std::vector<Values> out = yew_x86_test::pythonReference(
      program, {Values(x.begin(), x.end()), Values(convFilter().begin(), convFilter().end()),
                Values(convBias().begin(), convBias().end()),
                Values(fcWeights().begin(), fcWeights().end()),
                Values(fcBias().begin(), fcBias().end()), Values{static_cast<double>(images)}});
  if (out.size() != 2) return {};
  std::vector<double> joined = out[0];
  joined.insert(joined.end(), out[1].begin(), out[1].end());
  return joined;
}

void runAgainstTorch(pelora_nn_t *nn, int images, unsigned seed, const char *form) {
  const std::vector<float> in = seededWeights(static_cast<size_t>(images) * 3 * 32 * 32, seed, 1.0f);
  std::vector<float> y;
  ASSERT_NO_FATAL_FAILURE(yew3_conv::forward(nn, in, &y));
  ASSERT_EQ(y.size(), static_cast<uint64_t>(images) * 10);
  const std::vector<double> want = torchNet(in, images, form);
  const size_t count = static_cast<size_t>(images) * 10;
  ASSERT_EQ(want.size(), 2 * count);
  const float *got = y.data();
  for (size_t i = 0; i < count; ++i)
    ASSERT_NEAR(got[i], want[i], 1e-5 * (1.0 + want[count + i])) << "at " << i;
}

class Yew3ConvNet : public DornTest {};

TEST_F(Yew3ConvNet, EachBuiltConvolutionClassMatchesTorchAndReshapes) {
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
    const uint64_t dims[] = {3, 3, 32, 32};
    pelora_tensor_generate_contiguous_shape(&shape, PELORA_DATA_FLOAT32, 4, dims);
    ASSERT_EQ(pelora_nn_reshape(nn, "x", &shape), 0);
    ASSERT_EQ(pelora_nn_prepare(nn), 0);
    runAgainstTorch(nn, 3, 12, c.net.form);
    pelora_nn_destroy(&nn);
  }
}

// relu_kernel has no FMA level: with mask 0x100 alone the run fails with it. A convolution of an
// unbuilt family does not load: the creation is refused and the next one works.
TEST_F(Yew3ConvNet, UnrunnableNetworksFail) {
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "no FMA on this processor";
  Net fmaOnly;
  fmaOnly.mask = "0x100";
  pelora_nn_t *nn = prepared_network(kConvNetConfig, graph_file(graphOf(writeModel(model(fmaOnly)).bytes)));
  ASSERT_NE(nn, nullptr);
  EXPECT_NE(pelora_nn_forward(nn), 0);
  pelora_nn_destroy(&nn);

  Net gemm;
  gemm.convType = "convolution.gemm";
  EXPECT_TRUE(creation_refused(kConvNetConfig, graph_file(graphOf(writeModel(model(gemm)).bytes))));
  pelora_nn_t *next = prepared_network(kConvNetConfig, graph_file(graphOf(writeModel(model(Net())).bytes)));
  EXPECT_NE(next, nullptr);
  pelora_nn_destroy(&next);
}

}  // namespace
}  // namespace dorn_test
