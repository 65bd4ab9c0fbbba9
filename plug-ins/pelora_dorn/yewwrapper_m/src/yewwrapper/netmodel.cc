/*
 * Connects callers to a backend model picked by device code. Two creators are registered while
 * static objects are constructed; creating a model looks the code up and wraps the result, even
 * when it is null. The wrapper holds no model state of its own: its methods test that pointer and
 * forward, so without a backend loads return false, setters do nothing and queries return empty,
 * zero or null.
 */
#include "netmodel.h"

#include <cstdio>

#include "hexagon/simulator/simmodel.h"
#include "log.h"
#include "netimpl.h"
#include "x86_arm/cpumodel.h"

namespace hpc {
namespace yewwrapper {

namespace {

constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/netmodel";

NetModelImpl *createSimulator(const NetModelOptions &options) {
  return new SimulatorModel(options);
}

NetModelImpl *createX86ARM(const NetModelOptions &options) { return new X86ARMModel(options); }

// Filled at library load, before any caller runs; only read afterwards.
struct RegisterBackends {
  // Relies on instance() building the registry on first use, so it does not matter which static
  // object is constructed first.
  RegisterBackends() {
    BackendRegistry::instance().add(16, createSimulator);
    BackendRegistry::instance().add(1, createX86ARM);
  }
} registerBackends;

}  // namespace

// The position in the table is the status code: 0 gives "Success", 8 "Index out of bound", 19 the
// last entry. Inserting a text in the middle would shift all codes after it. 255 lies outside the
// table and is handled separately; 20 or -1 gives an empty string.
const char *getStatusText(int32_t status) {
  static const char *const texts[] = {"Success",
                                      "Not supported",
                                      "Not implemented",
                                      "Unexpected null pointer",
                                      "Unexpected operation",
                                      "Invalid devices",
                                      "Unexpected null pointer",
                                      "Invalid arguments",
                                      "Index out of bound",
                                      "Mismatched dimensions of array arguments",
                                      "Operation not permited",
                                      "Failed memory allocation",
                                      "Failed execution",
                                      "File I/O error",
                                      "Not initialized",
                                      "Already initialized",
                                      "Key not found",
                                      "Duplicated key",
                                      "Parse error",
                                      "Ill-defined problem/task"};
  if (status >= 0 && status < static_cast<int32_t>(sizeof texts / sizeof texts[0]))
    return texts[status];
  return status == 255 ? "Other unknown error" : "";
}

BackendRegistry &BackendRegistry::instance() {
  static BackendRegistry registry;
  return registry;
}

void BackendRegistry::add(uint32_t deviceType, BackendCreator creator) {
  creators[deviceType] = creator;
}

NetModelImpl *BackendRegistry::create(const NetModelOptions &options) const {
  // The signed device code is converted to the unsigned key type, so -1 would be looked up as
  // 4294967295. A creator registered as null counts as not registered.
  auto it = creators.find(static_cast<uint32_t>(options.deviceType));
  return it == creators.end() || !it->second ? nullptr : it->second(options);
}

NetModel *NetModel::create(const NetModelOptions &options) {
  NetModelImpl *impl = BackendRegistry::instance().create(options);
  if (!impl)
    logLine(stderr, kSource, 14, "UNREGISTERED backend: %s\n", getDeviceName(options.deviceType));
  return new NetModel(impl);
}

NetModel::~NetModel() {
  if (!impl) return;
  // Called before delete because clear() is virtual: here an override still runs on the whole
  // object, while the base destructor only reaches the base version.
  impl->clear();
  delete impl;
}

bool NetModel::load(const caffe::NetParameter &description, const caffe::NetParameter &weights) {
  return impl && impl->load(description, weights);
}

bool NetModel::load(const ParamMap &description, const WeightMap &weights) {
  return impl && impl->load(description, weights);
}

bool NetModel::load(InputStream &description, InputStream &weights) {
  return impl && impl->load(description, weights);
}

void NetModel::setAlgorithmPolicy(int32_t policy) {
  if (impl) impl->setAlgorithmPolicy(policy);
}

std::string NetModel::getAlgorithmString() {
  return impl ? impl->getAlgorithmString() : std::string();
}

void NetModel::setAlgorithmString(const std::string &s) {
  if (impl) impl->setAlgorithmString(s);
}

void NetModel::setConvolutionAlgorithm(int32_t algorithm) {
  if (impl) impl->setConvolutionAlgorithm(algorithm);
}

void NetModel::setFreeOriginalWeights(int32_t on) {
  if (impl) impl->setFreeOriginalWeights(on);
}

void NetModel::setInputShape(const std::string &name, int64_t w, int64_t h, int64_t c,
                             int64_t n) {
  // The shape is only stored, in W, H, C, N order. It takes effect when a load applies it between
  // reading the description and inferring shapes, so set it before loading.
  if (impl) impl->setInputShape(name, {w, h, c, n});
}

void NetModel::setInputShape(uint64_t index, int64_t w, int64_t h, int64_t c, int64_t n) {
  if (impl) impl->setInputShape(index, {w, h, c, n});
}

size_t NetModel::getLayerParameterCount() const {
  return impl ? impl->getLayerParameterCount() : 0;
}

LayerParameter *NetModel::getLayerParameter(size_t index) const {
  // Null means either no backend or an index past the end.
  return impl ? impl->getLayerParameter(index) : nullptr;
}

LayerParameter *NetModel::findLayerParameter(const std::string &name) const {
  return impl ? impl->findLayerParameter(name) : nullptr;
}

BlobDesc *NetModel::findBlob(const std::string &name) const {
  return impl ? impl->findBlob(name) : nullptr;
}

}  // namespace yewwrapper
}  // namespace hpc
