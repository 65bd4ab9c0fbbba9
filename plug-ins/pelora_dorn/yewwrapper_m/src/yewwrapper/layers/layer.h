// A layer of a network and the executor that runs it once. Layers point to tensors and to their
// parameter object and own none of them.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_LAYER_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_LAYER_H

#include <cstdint>
#include <new>
#include <vector>

#include "tensor.h"

namespace hpc {
namespace yewwrapper {

class LayerParameter;

class Executor {
 public:
  Executor() = default;
  Executor(const Executor &) = delete;
  Executor &operator=(const Executor &) = delete;
  virtual ~Executor();
  virtual void execute() {}
};

// Refills reuse (an executor of this layer) or makes a new one; null when allocation fails.
template <class E>
E *executorFor(Executor *reuse) {
  return reuse ? static_cast<E *>(reuse) : new (std::nothrow) E();
}

class Layer {
 public:
  Layer() = default;
  Layer(const Layer &) = delete;
  Layer &operator=(const Layer &) = delete;
  virtual ~Layer();
  virtual void shareMemory() {}
  // Default: top 0 takes the shape of bottom 0 unless both are one tensor.
  virtual void reshape();
  virtual void prepare() {}
  // Refills reuse (an executor this layer made) or makes a new one.
  virtual Executor *createExecutor(Executor *reuse);
  virtual int64_t reserved() { return 0; }
  // True for the types whose layer runs no computation on this backend: the engine refuses to
  // run them rather than hand on whatever the top's memory held.
  virtual bool computesNothing() const { return false; }

  Tensor *bottom(size_t i) const { return i < bottoms.size() ? bottoms[i] : nullptr; }
  Tensor *top(size_t i) const { return i < tops.size() ? tops[i] : nullptr; }
  LayerParameter *getParameter() const { return parameter; }

  std::vector<Tensor *> bottoms;
  std::vector<Tensor *> tops;
  LayerParameter *parameter = nullptr;
  void *workspace = nullptr;
  uint64_t workspaceSize = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
