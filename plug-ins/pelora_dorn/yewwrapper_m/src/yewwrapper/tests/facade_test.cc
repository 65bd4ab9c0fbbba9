// The public face: models by device through the backend registry, networks over them, and the
// library's name and status tables.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_layers.h"
#include "layer_registry.h"
#include "model_support.h"
#include "net.h"
#include "netimpl.h"
#include "netmodel.h"

namespace {

using namespace hpc::yewwrapper;
using namespace yewwrapper_test;

// Exact expected results for the library's lookup tables, and for models and nets made through the
// singleton registries. NetModel::create takes the device from the options and looks up its
// creator. A device without one still yields a model, but with a null implementation, and logs one
// line. The registries are shared by the tests here, so a test that swaps a creator must put the
// old one back before the next default model is made. The last test drives the full path: register
// a layer type, load, init, reshape, attach buffers, reshape, forward.
constexpr char kNetModel[] = "yewwrapper_m/src/yewwrapper/netmodel";

TEST(Names, StatusDeviceAndElementTables) {
  const std::vector<std::pair<int, std::string>> statuses = {
      {0, "Success"}, {1, "Not supported"}, {2, "Not implemented"},
      {3, "Unexpected null pointer"}, {4, "Unexpected operation"}, {5, "Invalid devices"},
      {6, "Unexpected null pointer"}, {7, "Invalid arguments"}, {8, "Index out of bound"},
      {9, "Mismatched dimensions of array arguments"}, {10, "Operation not permited"},
      {11, "Failed memory allocation"}, {12, "Failed execution"}, {13, "File I/O error"},
      {14, "Not initialized"}, {15, "Already initialized"}, {16, "Key not found"},
      {17, "Duplicated key"}, {18, "Parse error"}, {19, "Ill-defined problem/task"},
      {20, ""}, {254, ""}, {255, "Other unknown error"}, {256, ""}, {-1, ""}};
  // Codes outside the table, such as 20, 256 and -1, give an empty string, while 255 has a text of
  // its own.
  for (const auto &s : statuses) EXPECT_EQ(getStatusText(s.first), s.second) << s.first;
  // A value is matched whole, not as a set of bits: 3 is 1 | 2, yet it names no device.
  const std::vector<std::pair<int, std::string>> devices = {
      {1, "X86_ARM"}, {2, "OpenCL"}, {4, "CUDA"}, {8, "DSP"}, {16, "QUAN-SIMULATOR"},
      {0, "unknown-DEVICE"}, {3, "unknown-DEVICE"}, {-1, "unknown-DEVICE"}};
  for (const auto &d : devices) EXPECT_EQ(getDeviceName(d.first), d.second) << d.first;
  const std::vector<std::pair<int, std::string>> elems = {
      {51, "UINT8"}, {91, "FLOAT16"}, {101, "FLOAT32"}, {0, "invalid-ElemType"},
      {111, "invalid-ElemType"}};
  for (const auto &e : elems) EXPECT_EQ(getElemTypeName(e.first), e.second) << e.first;
}

TEST(Registry, DevicesWithoutBackendsAndForcedElementTypes) {
  // 2, 4 and 8 have names but no backend; 0 and 3 lack even a name, so device 3 must log
  // "UNREGISTERED backend: unknown-DEVICE".
  for (int device : {2, 4, 8, 0, 3}) {
    // The capture spans create alone, because the text is compared whole and any further output
    // would fail it.
    testing::internal::CaptureStderr();
    std::unique_ptr<NetModel> model(NetModel::create(NetModelOptions{ELEM_FLOAT32, device, 1, 0}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              logText(kNetModel, 14,
                      std::string("UNREGISTERED backend: ") + getDeviceName(device) + "\n"));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->getImpl(), nullptr);
    // Every operation is harmless without a backend.
    const caffe::NetParameter empty;
    EXPECT_FALSE(model->load(empty, empty));
    EXPECT_EQ(model->getLayerParameterCount(), 0u);
    EXPECT_EQ(model->findBlob("x"), nullptr);
    model->setInputShape("x", 1, 1, 1, 1);
    Net net;
    EXPECT_FALSE(net.init(model.get()));
  }
  // Each request asks for the element type its device does not use, so passing the option through
  // unchanged would fail: 16 turns float into UINT8, 1 turns UINT8 into float.
  std::unique_ptr<NetModel> sim(NetModel::create(NetModelOptions{ELEM_FLOAT32, 16, 1, 1}));
  ASSERT_TRUE(sim->getImpl());
  EXPECT_EQ(sim->getImpl()->options.elemType, ELEM_UINT8);
  std::unique_ptr<NetModel> host(NetModel::create(NetModelOptions{ELEM_UINT8, 1, 1, 0}));
  ASSERT_TRUE(host->getImpl());
  EXPECT_EQ(host->getImpl()->options.elemType, ELEM_FLOAT32);
}

NetModelImpl *createEngineModel(const NetModelOptions &) { return new EngineModel(); }

TEST(Registry, SecondCreatorReplacesTheFirst) {
  BackendRegistry &registry = BackendRegistry::instance();
  // Held by value, so the add below cannot change it before it is put back.
  const BackendCreator host = registry.creators.at(1);
  registry.add(1, createEngineModel);
  std::unique_ptr<NetModel> model(NetModel::create(NetModelOptions{}));
  EXPECT_TRUE(dynamic_cast<EngineModel *>(model->getImpl()));
  registry.add(1, host);
}

TEST(Facade, HostNetworkRunsAndGoesBeforeItsModel) {
  LayerRegistry::instanceX86ARM().add(
      "TestCopy", [] { return createTestLayer("TestCopy"); },
      [] { return new LayerParameter(); }, 0);
  std::unique_ptr<NetModel> model(NetModel::create(NetModelOptions{}));
  model->setAlgorithmPolicy(1);
  const caffe::NetParameter text =
      parseNet("input: 'x' input_dim: [1, 1, 1, 4] "
               "layer { name: 'c0' type: 'TestCopy' bottom: 'x' top: 'a' } "
               "layer { name: 'c1' type: 'TestCopy' bottom: 'a' top: 'y' }");
  ASSERT_TRUE(model->load(text, text));
  EXPECT_EQ(model->getLayerParameterCount(), 2u);
  // The two layers have indices 0 and 1, so 2 is the first index past the end.
  EXPECT_EQ(model->getLayerParameter(2), nullptr);
  auto net = std::make_unique<Net>();
  net->markOutput("a");
  ASSERT_TRUE(net->init(model.get()));
  ASSERT_TRUE(net->reshape());
  EXPECT_EQ(net->getDeviceType(), 1);
  ASSERT_EQ(net->getInputs().size(), 1u);
  ASSERT_EQ(net->getOutputs().size(), 1u);
  // The four floats match the 1x1x1x4 input. The net works directly on these arrays, so they must
  // stay alive until forward has run.
  float in[4] = {1, 2, 3, 4}, out[4] = {};
  net->getInputs()[0]->setRawData(in);
  net->getOutputs()[0]->setRawData(out);
  ASSERT_TRUE(net->reshape());
  net->forward();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], in[i]);
  EXPECT_NE(net->getLayer("c1"), nullptr);
  EXPECT_EQ(net->getTensor("nope"), nullptr);
  net.reset();
  model.reset();
}

}  // namespace
