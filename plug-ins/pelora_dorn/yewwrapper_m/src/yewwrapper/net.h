// The library's public face for networks: a runnable network built from a loaded NetModel. A
// Net must be destroyed before the NetModel it was initialised from.
#ifndef PELORA_DORN_YEWWRAPPER_NET_H
#define PELORA_DORN_YEWWRAPPER_NET_H

#include <cstdint>
#include <string>
#include <vector>

#include "tensor.h"

namespace hpc {
namespace yewwrapper {

class Layer;
class NetImpl;
class NetModel;

class Net {
 public:
  Net();
  Net(const Net &) = delete;
  Net &operator=(const Net &) = delete;
  ~Net();

  // Before init: planning never recycles these tensors' memory.
  void markOutput(const std::string &name);
  bool init(NetModel *model);
  // False after a failed operator-library check or allocation.
  bool reshape();
  // Logs and rethrows what a layer throws.
  void forward();
  void forwardRange(const std::string &from, const std::string &to);
  const std::vector<NetTensor *> &getInputs() const;
  const std::vector<NetTensor *> &getOutputs() const;
  NetTensor *getTensor(const std::string &name) const;
  Layer *getLayer(const std::string &name) const;
  int32_t getDeviceType() const;
  void setMemoryReuse(bool on);

  NetImpl *getImpl() const { return impl; }

 private:
  NetImpl *impl;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
