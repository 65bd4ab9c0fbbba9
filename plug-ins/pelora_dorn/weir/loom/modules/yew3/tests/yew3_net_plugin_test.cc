// The yew3 net operator end to end: a compiled graph (relu -> sigmoid -> hswish) inside a loom
// graph of one yew3_net op in a folder model package, made into a network by the front end on
// pelora_dorn, run against numpy, reshaped to a larger input and run again; graphs whose op the
// configuration refuses fail the creation, and the next creation works.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "conv_model.h"
#include "python_reference.h"

namespace dorn_test {
namespace {

constexpr char kConfig[] = R"({"workspaces": {"yew3": {}}})";

// x -> relu -> a -> sigmoid -> b -> hswish -> y, every kernel with the given ISA mask.
std::string model(const char *mask) {
  auto kernel = [&](const char *type, const char *in, const char *out) {
    return std::string(R"({"type": "YEW3.x86.fp32.)") + type + R"(", "name": ")" + type +
           R"(", "inputs": [")" + in + R"("], "outputs": [")" + out + R"("], "isa_mask": ")" +
           mask + R"("})";
  };
  return R"({"graphs": [{"tensors": [{"name": "x", "dims": [1, 3, 8, 8]},
      {"name": "a", "dims": [1, 3, 8, 8]}, {"name": "b", "dims": [1, 3, 8, 8]},
      {"name": "y", "dims": [1, 3, 8, 8]}],
    "inputs": ["x"], "outputs": ["y"], "marked": ["a"],
    "kernels": [)" + kernel("relu", "x", "a") + ", " + kernel("sigmoid", "a", "b") + ", " +
         kernel("hswish", "b", "y") + "]}]}";
}

// The loom graph: input "x" of dims, one yew3_net op returning the runtime tensor named output.
std::string graph(const std::vector<uint8_t> &bytes, const char *output,
                  const char *dtype = "FLOAT32", const char *dims = "[1, 3, 8, 8]") {
  return net_op_graph("0x0000001780000000", bytes_text(bytes), output, dtype, dims);
}

std::vector<float> seeded(size_t n, unsigned seed) {
  return yew3_conv::seededFloats(n, seed, 6.0f, 1);
}

// Fills "x", runs, and compares "y" with numpy over the same input.
void runAgainstNumpy(pelora_nn_t *nn, const std::vector<uint64_t> &dims, unsigned seed) {
  pelora_tensor_t *x = nullptr;
  ASSERT_EQ(pelora_nn_get_tensor(nn, "x", &x), 0);
  ASSERT_EQ(x->meta.ndims, dims.size());
  for (size_t i = 0; i < dims.size(); ++i) ASSERT_EQ(x->meta.dims[i], dims[i]);
  std::vector<float> in = seeded(tensor_elements(x), seed);
  in[0] = 0.0f;
  in[1] = -3.0f;
  in[2] = 3.0f;  // hswish's corners after the sigmoid never reach them; relu's 0 does
  std::memcpy(x->data, in.data(), in.size() * sizeof(float));
  pelora_tensor_free(&x);
  ASSERT_EQ(pelora_nn_forward(nn), 0);
  pelora_tensor_t *y = nullptr;
  ASSERT_EQ(pelora_nn_get_tensor(nn, "y", &y), 0);
  ASSERT_EQ(y->meta.ndims, dims.size());
  for (size_t i = 0; i < dims.size(); ++i) EXPECT_EQ(y->meta.dims[i], dims[i]);
  ASSERT_EQ(tensor_elements(y), in.size());
  const std::vector<yew_x86_test::Values> want = yew_x86_test::pythonReference(
      "import numpy as np\n"
      "x = np.asarray(inputs[0], dtype=np.float32).astype(np.float64)\n"
      "a = np.maximum(x, 0.0)\n"
      "b = 1.0 / (1.0 + np.exp(-a))\n"
      "outputs.append(b * np.clip(b + 3.0, 0.0, 6.0) / 6.0)\n",
      {yew_x86_test::Values(in.begin(), in.end())});
  ASSERT_EQ(want.size(), 1u);
  const float *got = static_cast<const float *>(y->data);
  for (size_t i = 0; i < in.size(); ++i)
    ASSERT_NEAR(got[i], want[0][i], 1e-6 * std::max(1.0, std::fabs(want[0][i]))) << "at " << i;
  pelora_tensor_free(&y);
}

class Yew3NetPlugin : public DornTest {
 protected:
  pelora_nn_t *prepared(const std::string &description) {
    return prepared_network(kConfig, graph_file(description));
  }
};

TEST_F(Yew3NetPlugin, ActivationChainMatchesNumpyAndRunsAgainReshaped) {
  for (const char *mask : {"0x41", "0x1"}) {
    SCOPED_TRACE(mask);
    const ModelFile f = writeModel(model(mask));
    pelora_nn_t *nn = prepared(graph(f.bytes, "y"));
    ASSERT_NE(nn, nullptr);
    runAgainstNumpy(nn, {1, 3, 8, 8}, 1);
    pelora_tensor_shape_t shape;
    const uint64_t dims[] = {2, 3, 16, 16};
    pelora_tensor_generate_contiguous_shape(&shape, PELORA_DATA_FLOAT32, 4, dims);
    ASSERT_EQ(pelora_nn_reshape(nn, "x", &shape), 0);
    ASSERT_EQ(pelora_nn_prepare(nn), 0);
    runAgainstNumpy(nn, {2, 3, 16, 16}, 2);
    pelora_nn_destroy(&nn);
  }
}

// A 2-axis input becomes (8, 100, 1, 1) in the runtime, so the output comes back with four.
TEST_F(Yew3NetPlugin, ATwoAxisInputComesBackWithFourAxes) {
  const ModelFile f = writeModel(model("0x41"));
  pelora_nn_t *nn = prepared(graph(f.bytes, "y", "FLOAT32", "[8, 100]"));
  ASSERT_NE(nn, nullptr);
  pelora_tensor_t *x = nullptr;
  ASSERT_EQ(pelora_nn_get_tensor(nn, "x", &x), 0);
  const std::vector<float> in = seeded(800, 3);
  std::memcpy(x->data, in.data(), sizeof(float) * in.size());
  pelora_tensor_free(&x);
  ASSERT_EQ(pelora_nn_forward(nn), 0);
  pelora_tensor_t *y = nullptr;
  ASSERT_EQ(pelora_nn_get_tensor(nn, "y", &y), 0);
  ASSERT_EQ(y->meta.ndims, 4u);
  EXPECT_EQ(y->meta.dims[0], 8u);
  EXPECT_EQ(y->meta.dims[1], 100u);
  EXPECT_EQ(y->meta.dims[2], 1u);
  EXPECT_EQ(y->meta.dims[3], 1u);
  pelora_tensor_free(&y);
  pelora_nn_destroy(&nn);
}

TEST_F(Yew3NetPlugin, RefusedOpsFailTheCreationAndTheNextOneWorks) {
  const std::vector<uint8_t> good = writeModel(model("0x41")).bytes;
  const std::vector<uint8_t> half(good.begin(), good.begin() + good.size() / 2);
  struct Case {
    const char *what;
    std::string description;
  } cases[] = {
      {"an empty model", graph({}, "y")},
      {"a model cut at its half", graph(half, "y")},
      {"an unknown output name", graph(good, "nothing")},
      {"a 5-axis input", graph(good, "y", "FLOAT32", "[1, 3, 8, 8, 1]")},
      {"an INT32 input", graph(good, "y", "INT32")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(creation_refused(kConfig, graph_file(c.description)));
    pelora_nn_t *next = prepared(graph(good, "y"));
    EXPECT_NE(next, nullptr);
    pelora_nn_destroy(&next);
  }
}

}  // namespace
}  // namespace dorn_test
