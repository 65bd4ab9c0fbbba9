/*
 * Builds a chain of layers from their parameters, connects them through tensors shared by name,
 * and runs them in order. build() makes the layers with an empty executor slot for each,
 * createExecutors() fills the slots, and only then can execute() run. Layers and executors are
 * matched by index, so the two lists must stay aligned. The tensors live in the caller's registry;
 * the destructor deletes just the layers and executors.
 */
#include "subnet.h"

#include <cstdio>
#include <algorithm>

#include "layers/layer.h"
#include "log.h"
#include "netmodelimpl.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/subnet";
}

// The first description seen under a name creates the tensor. Later ones with that name get the
// same object, and their own contents are ignored, which is how one layer's top becomes another's
// bottom.
NetTensor *getOrCreateNetTensor(TensorMap &registry, const BlobDesc &desc) {
  auto it = registry.find(desc.name);
  if (it != registry.end()) return it->second;
  auto *tensor = new NetTensor(desc, desc.name);
  registry.emplace(desc.name, tensor);
  return tensor;
}

SubNet::~SubNet() {
  for (Layer *layer : layers) delete layer;
  for (Executor *executor : executors) delete executor;
}

bool SubNet::build(NetModelImpl &model, const std::vector<LayerParameter *> &params,
                   TensorMap &registry) {
  // Collected locally, so a failed build leaves layers and executors as they were.
  std::vector<Layer *> built;
  for (LayerParameter *p : params) {
    Layer *layer = model.createLayer(p->type, 0);
    if (!layer) {
      logLine(stderr, kSource, 188, "Cannot create layer. layer type: %s\n", p->type.c_str());
      for (Layer *l : built) delete l;
      return false;
    }
    onLayerCreated(layer);
    for (Tensor *b : p->bottoms) {
      // The unchecked cast requires the parameter's tensors to be BlobDesc objects, since the name
      // is read from there.
      NetTensor *t = getOrCreateNetTensor(registry, *static_cast<BlobDesc *>(b));
      layer->bottoms.push_back(t);
      t->consumers.insert(layer);
    }
    for (Tensor *b : p->tops) {
      NetTensor *t = getOrCreateNetTensor(registry, *static_cast<BlobDesc *>(b));
      layer->tops.push_back(t);
      // Layers that write the tensor are entered too, so consumers holds more than its readers.
      t->consumers.insert(layer);
    }
    if (p->type == "RpnProposal" && !layer->tops.empty()) {
      watchedTensor = static_cast<NetTensor *>(layer->tops[0]);
      // The layer is not appended yet, so the current size is the index it will get. With several
      // such layers the last one is watched.
      watchedLayerIndex = static_cast<int32_t>(built.size());
    }
    layer->parameter = p;
    built.push_back(layer);
  }
  layers = std::move(built);
  executors.assign(layers.size(), nullptr);
  return true;
}

void SubNet::recordWatchedDims() {
  for (int i = 0; i < 4; ++i) watchedDims[i] = watchedTensor->dims[i];
}

void SubNet::reshape() {
  for (Layer *layer : layers) layer->reshape();
  if (watchedTensor) recordWatchedDims();
}

// Records the new dims as it reports a change, so the next call returns false until they change
// again.
bool SubNet::watchedShapeChanged() {
  if (!watchedTensor) return false;
  bool same = true;
  for (int i = 0; i < 4; ++i) same = same && watchedTensor->dims[i] == watchedDims[i];
  if (same) return false;
  recordWatchedDims();
  refreshExecutorAt(static_cast<size_t>(watchedLayerIndex));
  return true;
}

void SubNet::prepare() {
  for (Layer *layer : layers) layer->prepare();
}

void SubNet::createExecutors() {
  // The present executor, null the first time, is passed in, and the slot takes whatever comes
  // back.
  for (size_t i = 0; i < layers.size(); ++i) executors[i] = layers[i]->createExecutor(executors[i]);
}

void SubNet::refreshExecutorAt(size_t i) {
  if (i < executors.size() && executors[i]) layers[i]->createExecutor(executors[i]);
}

void SubNet::refreshExecutor(Layer *layer) {
  for (size_t i = 0; i < layers.size(); ++i)
    if (layers[i] == layer && executors[i]) executors[i] = layer->createExecutor(executors[i]);
}

void SubNet::execute(size_t i) {
  // Only a network that has not been reshaped successfully has an empty slot.
  if (!executors[i]) throw check_error{14};
  executors[i]->execute();
}

void SubNet::forward() {
  for (size_t i = 0; i < executors.size(); ++i) execute(i);
}

void SubNet::forward(const std::string &from, const std::string &to) {
  if (layers.empty()) return;
  // An unknown name gives -1, which becomes the largest unsigned value. As from, it lies past last
  // and nothing runs; as to, it is cut to the final layer. With 5 layers, an unknown to runs from
  // first through index 4.
  const uint64_t first = static_cast<uint64_t>(layerIndex(from));
  const uint64_t j = static_cast<uint64_t>(layerIndex(to));
  const uint64_t last = std::min<uint64_t>(layers.size() - 1, j);
  for (uint64_t i = first; i <= last; ++i) execute(static_cast<size_t>(i));
}

Layer *SubNet::findLayer(const std::string &name) const {
  const int64_t i = layerIndex(name);
  return i < 0 ? nullptr : layers[static_cast<size_t>(i)];
}

// The first match wins when names repeat, and layers without a parameter are passed over.
int64_t SubNet::layerIndex(const std::string &name) const {
  for (size_t i = 0; i < layers.size(); ++i)
    if (layers[i]->parameter && layers[i]->parameter->name == name) return static_cast<int64_t>(i);
  return -1;
}

}  // namespace yewwrapper
}  // namespace hpc
