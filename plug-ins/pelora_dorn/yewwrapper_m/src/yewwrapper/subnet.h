// One part of a network: its layers in order, one executor slot per layer and an optional watch
// on the first output of the part's proposal layer, whose dims may change while the network runs.
#ifndef PELORA_DORN_YEWWRAPPER_SUBNET_H
#define PELORA_DORN_YEWWRAPPER_SUBNET_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tensor.h"

namespace hpc {
namespace yewwrapper {

class BlobDesc;
class Executor;
class Layer;
class LayerParameter;
class NetModelImpl;

using TensorMap = std::map<std::string, NetTensor *>;

// The registry's tensor of the description's name, or a new unplanned one with its descriptor.
NetTensor *getOrCreateNetTensor(TensorMap &registry, const BlobDesc &desc);

class SubNet {
 public:
  SubNet() = default;
  SubNet(const SubNet &) = delete;
  SubNet &operator=(const SubNet &) = delete;
  virtual ~SubNet();                                                       // 0
  virtual void prepare();                                                  // 1
  virtual void refreshExecutor(Layer *layer);                              // 2
  virtual void createExecutors();                                          // 3
  virtual void forward();                                                  // 4
  virtual void forward(const std::string &from, const std::string &to);   // 5
  virtual void onLayerCreated(Layer *) {}                                  // 6

  // False, after a log line and with nothing kept, when the model cannot create a layer type.
  bool build(NetModelImpl &model, const std::vector<LayerParameter *> &params,
             TensorMap &registry);
  void reshape();
  // True once after the watched tensor's dims moved; refills the watched layer's executor.
  bool watchedShapeChanged();
  Layer *findLayer(const std::string &name) const;
  int64_t layerIndex(const std::string &name) const;
  void refreshExecutorAt(size_t i);

  std::vector<Layer *> layers;
  std::vector<Executor *> executors;
  NetTensor *watchedTensor = nullptr;
  int32_t watchedLayerIndex = -1;
  int64_t watchedDims[4] = {0, 0, 0, 0};

 private:
  void recordWatchedDims();
  void execute(size_t i);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
