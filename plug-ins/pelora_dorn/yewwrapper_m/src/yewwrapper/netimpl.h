// The network engine: builds one or two sub-networks from a loaded backend model, keeps the
// network tensors by name, plans which memory objects back them, and reshapes and runs them.
#ifndef PELORA_DORN_YEWWRAPPER_NETIMPL_H
#define PELORA_DORN_YEWWRAPPER_NETIMPL_H

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "subnet.h"
#include "tensor.h"

namespace hpc {
namespace yewwrapper {

class Layer;
class LayerParameter;
class Memory;
class NetModelImpl;

const char *getDeviceName(int32_t code);
const char *getElemTypeName(int32_t code);

class NetImpl : public TensorOwner {
 public:
  struct FreeEntry {
    uint32_t flags;
    Memory *memory;
  };
  using FreeQueue = std::deque<FreeEntry>;
  using AliasGroups = std::vector<std::vector<NetTensor *>>;

  NetImpl() = default;
  NetImpl(const NetImpl &) = delete;
  NetImpl &operator=(const NetImpl &) = delete;
  virtual ~NetImpl();

  bool init(NetModelImpl *model);
  bool build(const std::vector<LayerParameter *> &params);
  // Sub-network A: everything up to the first proposal layer and what does not depend on its first
  // output; sub-network B: what does. One when there is no such layer or it is the last.
  static std::vector<std::vector<LayerParameter *>> partitionLayers(
      const std::vector<LayerParameter *> &params);
  void planMemory();
  // Alias groups carry over from one sub-network to the next: a group opened in the first part
  // may still be read in the second.
  void planSubNetMemory(size_t position, SubNet &subNet, FreeQueue &queue, AliasGroups &groups);
  bool reshape();
  void forward();
  void forwardRange(const std::string &from, const std::string &to);

  NetTensor *getTensor(const std::string &name) const;
  Layer *getLayer(const std::string &name) const;
  const std::vector<NetTensor *> &getInputs() const { return inputs; }
  const std::vector<NetTensor *> &getOutputs() const { return outputs; }
  void markOutput(const std::string &name) { markedOutputs.insert(name); }
  bool isMarkedOutput(const std::string &name) const { return markedOutputs.count(name) != 0; }
  void setMemoryReuse(bool on) { memoryReuse = on; }
  bool getMemoryReuse() const { return memoryReuse; }
  int32_t getDeviceType() const;
  bool isCudaDevice() const { return getDeviceType() == 4; }
  void refreshExecutors(Layer *layer) override;

  Memory *workspaceMemory = nullptr;
  NetModelImpl *model = nullptr;
  std::vector<SubNet *> subNets;
  std::vector<Memory *> activationMemories;
  std::vector<NetTensor *> inputs;
  std::vector<NetTensor *> outputs;
  std::set<std::string> markedOutputs;
  TensorMap tensors;
  bool memoryReuse = true;

 private:
  // Set by a reshape that completed; nothing runs without it.
  bool ready = false;
  void acquire(NetTensor *t, FreeQueue &queue, std::vector<Memory *> &created);
  bool readLater(size_t position, size_t layer, size_t bottom,
                 const std::vector<NetTensor *> &group) const;
  // False after one log line for a layer that cannot run here.
  bool checkRunnable() const;
  bool checkExecutors() const;
  // Runs after sub-network i - 1 when its watched tensor changed dims.
  void reprepare(size_t i);
  void growToFit(SubNet &subNet);
  void setWorkspace();
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
