// Sequence lengths come from tensor data: through the plug-in's front end, lengths outside
// 0..T make pelora_nn_forward fail with the plug-in's internal error and leave the network
// usable; in-range lengths then give what the module gives in-process.
#include <cstring>
#include <random>

#include "default_fixture.h"
#include "dorn_fixture.h"
#include "graph_tool.h"
#include "summary_graphs.h"

namespace dorn_test {
namespace {

using loom_default_test::floats;

// Builds a graph of one operator with constant weights, runs it through the pelora_nn calls, then
// loads the same graph bytes in-process and compares the two outputs bit for bit. One prepared
// network serves the whole test: x is written once, and each forward, failed or not, is preceded
// by a new write of l. The JSON in lstm_graph repeats these sizes as literals ([3, 2, 4], 20 for 4
// * H, 40 for 8 * H, 5 for setting 1), so a change here needs the same change there.
constexpr uint32_t T = 3, N = 2, I = 4, H = 5;

std::string data(const floats &v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + loom_default_test::py_float(v[i]);
  return s;
}

// x [T, N, I] and l [N] are inputs; the weights and biases are constants.
std::string lstm_graph(const floats &w, const floats &r, const floats &b) {
  return R"({"inputs": [{"name": "x", "dtype": "FLOAT32", "dims": [3, 2, 4]},
                        {"name": "l", "dtype": "FLOAT32", "dims": [2]}],
  "constants": [{"name": "w", "dtype": "FLOAT32", "dims": [1, 20, 4], "data": [)" + data(w) + R"(]},
                {"name": "r", "dtype": "FLOAT32", "dims": [1, 20, 5], "data": [)" + data(r) + R"(]},
                {"name": "b", "dtype": "FLOAT32", "dims": [1, 40], "data": [)" + data(b) + R"(]}],
  "ops": [{"typecode": "0x136", "inputs": ["x", "w", "r", "b", "l"], "outputs": ["h"],
           "settings": [{"item": 1, "dtype": "INT32", "value": 5},
                        {"item": 15, "dtype": "INT32", "value": 1}]}],
  "outputs": [{"tensor": "h", "name": "y"}]})";
}

class LstmLengths : public DornTest {};

TEST_F(LstmLengths, OutOfRangeFailsTheForwardAndTheNetworkGoesOn) {
  std::mt19937 rng(26);
  const floats w = loom_default_test::random_floats(4 * H * I, rng, -0.5f, 0.5f);
  const floats r = loom_default_test::random_floats(4 * H * H, rng, -0.5f, 0.5f);
  const floats b = loom_default_test::random_floats(8 * H, rng, -0.5f, 0.5f);
  const floats x = loom_default_test::random_floats(T * N * I, rng, -1, 1);
  // The package and the in-process run below both take these bytes, so any rounding of the printed
  // weights is common to the two results.
  const std::vector<uint8_t> graph = graph_file(lstm_graph(w, r, b));
  pelora_model_t *model =
      folder_model(package_files("net", R"({"workspaces": {"default": {}}})", graph));
  ASSERT_NE(model, nullptr);
  pelora_nn_t *nn = pelora_nn_create("pelora_dorn", model, "net", nullptr);
  ASSERT_NE(nn, nullptr);
  ASSERT_EQ(pelora_nn_prepare(nn), 0);
  // The tensor handle is freed before the forward, so the test counts on the copied values staying
  // in the network. An ASSERT in a lambda leaves just the lambda, not the test.
  auto write = [&](const char *name, const floats &v) {
    pelora_tensor_t *t = nullptr;
    ASSERT_EQ(pelora_nn_get_tensor(nn, name, &t), 0);
    ASSERT_NE(t, nullptr);
    std::memcpy(t->data, v.data(), v.size() * sizeof(float));
    pelora_tensor_free(&t);
  };
  write("x", x);
  // Each row pairs one bad length with a good one. The last row has the bad one second, and -0.5
  // would become a valid 0 if it were truncated before the check.
  const floats rows[] = {{4, 1}, {3.5f, 3}, {-1, 2}, {2, -0.5f}};
  for (const floats &lengths : rows) {
    SCOPED_TRACE(lengths[0]);
    write("l", lengths);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pelora_nn_forward(nn), PELORA_E_PLUGIN_INTERNAL);
    // The error code alone does not say why the forward failed; this asks for a failed check on
    // stderr too.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Check failed"), std::string::npos);
  }
  // Exact fit: T and 0.
  const floats lengths = {3, 0};
  write("l", lengths);
  ASSERT_EQ(pelora_nn_forward(nn), 0);
  pelora_tensor_t *y = nullptr;
  ASSERT_EQ(pelora_nn_get_tensor(nn, "y", &y), 0);
  ASSERT_NE(y, nullptr);
  const float *got = static_cast<const float *>(y->data);
  // Copied before the tensor is freed, since got points into its data.
  const floats from_plugin(got, got + T * N * H);
  pelora_tensor_free(&y);
  pelora_nn_destroy(&nn);

  loom_default_test::default_env env;
  _parade_t *g = env.load(graph);
  ASSERT_NE(g, nullptr);
  const loom_default_test::run_result run = loom_default_test::run_graph(g, {x, lengths});
  parade_free(g);
  ASSERT_TRUE(run.ok) << run.log;
  loom_default_test::expect_same_bits(from_plugin, run.outputs[0], "y");
}

}  // namespace
}  // namespace dorn_test
