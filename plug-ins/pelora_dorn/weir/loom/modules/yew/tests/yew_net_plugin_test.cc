// The yew net operator end to end: a loom graph of one yew_net op in a folder model package,
// made into a network by the front end on pelora_dorn, run, reshaped to a larger batch and run
// again; the OpenCV test networks give the same numbers through it; a graph whose op the configuration refuses fails the creation.
#include <cmath>
#include <cstring>
#include <string>

#include "dorn_fixture.h"
#include "graph_tool.h"
#include "oracle_support.h"
#include "yew_net_nets.h"

namespace dorn_test {
namespace {

using yew_net_test::ClassifierNet;

constexpr char kConfig[] = R"({"workspaces": {"yew": {}}})";

// The op names its outputs after the network blobs, so the graph's output takes the blob's name.
std::string graph(const std::string &net, const char *output, const char *dtype = "FLOAT32",
                  const char *dims = "[2, 3, 4, 5]") {
  return net_op_graph("0x0000000A80000000", net, output, dtype, dims);
}

void runAndCheck(pelora_nn_t *nn, const ClassifierNet &net, uint64_t batch) {
  pelora_tensor_t *x = nullptr;
  ASSERT_EQ(pelora_nn_get_tensor(nn, "x", &x), 0);
  std::vector<float> in = yew_net_test::seededValues(batch * 60, static_cast<unsigned>(batch));
  ASSERT_EQ(x->meta.dims[0], batch);
  std::memcpy(x->data, in.data(), in.size() * sizeof(float));
  pelora_tensor_free(&x);
  ASSERT_EQ(pelora_nn_forward(nn), 0);
  pelora_tensor_t *y = nullptr;
  ASSERT_EQ(pelora_nn_get_tensor(nn, "prob", &y), 0);
  ASSERT_EQ(y->meta.ndims, 4u);
  EXPECT_EQ(y->meta.dims[0], batch);
  EXPECT_EQ(y->meta.dims[1], 6u);
  const std::vector<float> want = net.reference(in);
  const float *got = static_cast<const float *>(y->data);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << i;
  pelora_tensor_free(&y);
}

class YewNetPlugin : public DornTest {
 protected:
  pelora_nn_t *prepared(const std::string &description) {
    return prepared_network(kConfig, graph_file(description));
  }
};

// "x" reshaped to dims and the network prepared again.
void reshapeInput(pelora_nn_t *nn, const uint64_t (&dims)[4]) {
  pelora_tensor_shape_t shape;
  pelora_tensor_generate_contiguous_shape(&shape, PELORA_DATA_FLOAT32, 4, dims);
  ASSERT_EQ(pelora_nn_reshape(nn, "x", &shape), 0);
  ASSERT_EQ(pelora_nn_prepare(nn), 0);
}

TEST_F(YewNetPlugin, ClassifierGraphRunsThroughTheFrontEnd) {
  const ClassifierNet net(2, 3, 4, 5, 6);
  pelora_nn_t *nn = prepared(graph(net.serialised(), "prob"));
  ASSERT_NE(nn, nullptr);
  runAndCheck(nn, net, 2);
  reshapeInput(nn, {7, 3, 4, 5});
  runAndCheck(nn, net, 7);
  pelora_nn_destroy(&nn);
}

// Sets "x" from the case's input, runs, and compares the named output with OpenCV's result.
void runAgainstOracle(pelora_nn_t *nn, const yewwrapper_test::OracleCase &c, uint64_t batch) {
  pelora_tensor_t *x = nullptr;
  ASSERT_EQ(pelora_nn_get_tensor(nn, "x", &x), 0);
  ASSERT_EQ(x->meta.dims[0], batch);
  ASSERT_EQ(tensor_elements(x), c.input.size());
  std::memcpy(x->data, c.input.data(), c.input.size() * sizeof(float));
  pelora_tensor_free(&x);
  ASSERT_EQ(pelora_nn_forward(nn), 0);
  const auto &top = c.tops.front();
  pelora_tensor_t *y = nullptr;
  ASSERT_EQ(pelora_nn_get_tensor(nn, top.first.c_str(), &y), 0);
  EXPECT_EQ(y->meta.dims[0], batch);
  std::vector<float> got(tensor_elements(y));
  std::memcpy(got.data(), y->data, got.size() * sizeof(float));
  pelora_tensor_free(&y);
  EXPECT_EQ(yewwrapper_test::compareToOracle(got, top.second), "") << top.first;
}

// Each network made at batch 1 from its OpenCV files, then reshaped to batch 3 and prepared
// again: both batches match OpenCV (the two cases share their weights).
TEST_F(YewNetPlugin, OpenCVNetworksGiveTheSameNumbersThroughTheFrontEnd) {
  const std::string folder = NETWORK_ORACLE;
  struct Net {
    const char *kind, *dims;
    uint64_t c, h, w;
  } nets[] = {{"vgg", "[1, 3, 16, 16]", 3, 16, 16}, {"residual", "[1, 3, 12, 12]", 3, 12, 12}};
  for (const Net &n : nets) {
    SCOPED_TRACE(n.kind);
    yewwrapper_test::OracleCase one, three;
    ASSERT_TRUE(yewwrapper_test::readOracleCase(folder, n.kind + std::string("_b1"), one))
        << "no OpenCV results in " << folder;
    ASSERT_TRUE(yewwrapper_test::readOracleCase(folder, n.kind + std::string("_b3"), three));
    const std::string message =
        yewwrapper_test::readText(folder + "/" + n.kind + "_b1.caffemodel");
    const std::string output = one.tops.front().first;
    pelora_nn_t *nn = prepared(graph(message, output.c_str(), "FLOAT32", n.dims));
    ASSERT_NE(nn, nullptr);
    runAgainstOracle(nn, one, 1);
    reshapeInput(nn, {3, n.c, n.h, n.w});
    runAgainstOracle(nn, three, 3);
    pelora_nn_destroy(&nn);
  }
}

TEST_F(YewNetPlugin, RefusedOpsFailTheCreation) {
  const std::string good = ClassifierNet(2, 3, 4, 5, 6).serialised();
  struct Case {
    const char *what;
    std::string description;
  } cases[] = {
      {"unknown output name", graph(good, "nothing")},
      {"a non-FLOAT32 input", graph(good, "prob", "UINT8")},
      {"a truncated network", graph(good.substr(0, good.size() / 2), "prob")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(creation_refused(kConfig, graph_file(c.description)));
  }
}

}  // namespace
}  // namespace dorn_test
