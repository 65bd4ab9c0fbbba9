/*
 * Supplies what the model tests run on: a host registry filled with recording layer types, models
 * that create their objects from it, and text helpers. The recording parameter objects append
 * their calls to one shared event list, from which a test can read the order of the load sequence.
 * registerTestTypes has to run before a model creates one of the recording types by name, while
 * RecordingModel makes its convolution parameters directly.
 */
#include "model_support.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "layer_registry.h"
#include "log.h"
#include "x86_arm/cpumemory.h"

namespace yewwrapper_test {

// One list for the whole process. Nothing here empties it, so a test that compares it has to clear
// it first.
std::vector<std::string> &events() {
  static std::vector<std::string> list;
  return list;
}

template <>
std::string RecordingParam<LayerParameter>::settings() {
  return "";
}

template <>
std::string RecordingParam<ConvolutionParameterX86>::settings() {
  return " " + std::to_string(algorithmPolicy) + "/" + std::to_string(algorithm) + "/" +
         std::to_string(freeOriginalWeights);
}

namespace {

LayerParameter *newRecording() { return new RecordingParam<LayerParameter>(); }
Layer *newLayer() { return new Layer(); }

}  // namespace

void registerTestTypes() {
  LayerRegistry &r = LayerRegistry::instanceX86ARM();
  for (const char *type : {"Record", "ChannelAffine", "ShapedAffine"})
    r.add(type, newLayer, newRecording, 0);
}

LayerParameter *RecordingModel::createLayerParameter(const std::string &type, int64_t key) {
  if (type != "Convolution") return X86ARMModel::createLayerParameter(type, key);
  auto *p = new RecordingParam<ConvolutionParameterX86>();
  // This object bypasses the base class's creation path, so the model's context is handed over
  // here.
  p->context = context;
  return p;
}

PlainModel::PlainModel(int32_t elemType) : NetModelImpl(NetModelOptions{elemType, 1, 1, 0}) {}

Memory *PlainModel::createMemory(int) { return new CPUMemory(); }

Layer *PlainModel::createLayer(const std::string &type, int64_t key) {
  return layerFrom(LayerRegistry::instanceX86ARM(), type, key);
}

LayerParameter *PlainModel::createLayerParameter(const std::string &type, int64_t key) {
  return parameterFrom(LayerRegistry::instanceX86ARM(), type, key, nullptr);
}

std::string logText(const char *source, int line, const std::string &message) {
  return std::string("[YEWWrapper ") + getVersion() + "][" + source + ":" + std::to_string(line) +
         "]" + message;
}

caffe::NetParameter parseNet(const std::string &text) {
  caffe::NetParameter net;
  if (!google::protobuf::TextFormat::ParseFromString(text, &net)) {
    ADD_FAILURE() << "test network does not parse: " << text;
    net.Clear();
  }
  return net;
}

}  // namespace yewwrapper_test
