// Kernels of the compiled-graph runtime: the public interface, the implementation base that
// holds a kernel's place in the graph, the registry row type and the shape setters.
#ifndef YEW_NEURON_RUNTIME_KERNEL_H
#define YEW_NEURON_RUNTIME_KERNEL_H

#include <stdint.h>

#include "yew/neuron/runtime/array.h"
#include "yew/neuron/runtime/tensor.h"

namespace yew::neuron::runtime {

class RuntimeImp;

// The members of a de-duplicated list, beside it: with many entries a scan per insertion would
// make loading quadratic in the model.
class PointerSet {
 public:
  PointerSet() = default;
  ~PointerSet();
  PointerSet(const PointerSet &) = delete;
  PointerSet &operator=(const PointerSet &) = delete;
  // 1 when p was added, 0 when it was there, -1 when the table cannot grow.
  int32_t insert(const void *p);
  uint64_t count() const { return count_; }
  void clear();

 private:
  bool grow();
  const void **slots_ = nullptr;  // open addressing, null is empty
  uint64_t capacity_ = 0;         // a power of two, or 0
  uint64_t count_ = 0;
};

class Kernel {
 public:
  virtual ~Kernel();
  virtual int32_t getOutputCount() = 0;
  virtual Tensor *getOutput(int32_t index) = 0;
};

class KernelImp : public Kernel {
 public:
  ~KernelImp() override;
  int32_t getOutputCount() override;
  Tensor *getOutput(int32_t index) override;  // index below getOutputCount
  virtual int32_t reshape() = 0;
  virtual int32_t execute() = 0;
  virtual uint64_t getWorkspaceSize() = 0;
  virtual uint64_t getConstantSize(const uint8_t *privateData, uint32_t size) = 0;
  virtual int32_t loadPrivateData(const uint8_t *data, uint32_t size) = 0;

  // Each 0, or -1 when the list cannot grow. Inputs keep repeats; the others skip them.
  int32_t addInput(TensorImp *tensor);
  int32_t addOutput(TensorImp *tensor);
  int32_t addPredecessor(KernelImp *kernel);
  int32_t addSuccessor(KernelImp *kernel);

  RuntimeImp *owner = nullptr;
  Buffer *workspaceBuffer = nullptr;
  Buffer *constantBuffer = nullptr;
  const char *name = nullptr;      // borrowed from the local string table
  const char *typeName = nullptr;  // likewise
  yew::core::Array<KernelImp *> predecessors;
  yew::core::Array<KernelImp *> successors;
  yew::core::Array<TensorImp *> inputs;
  yew::core::Array<TensorImp *> outputs;
  // What predecessors, successors and outputs hold, once they are long.
  PointerSet predecessorSet, successorSet, outputSet;
};

// dims[0..3] = n, c, h, w and dimCount 4, then the channel padding of the shape's own format;
// dims[4..5], padBegin and the other padEnd entries keep their values.
void setShape4d(TensorShape &shape, int64_t n, int64_t c, int64_t h, int64_t w);
void setTensorShape4d(Tensor *tensor, int64_t n, int64_t c, int64_t h, int64_t w);

struct KernelRegistryEntry {
  const char *typeName;
  Kernel *(*create)(void *memory, uint64_t objectSize);
  uint32_t objectSize;
  uint32_t alignment;
};

// The first entry whose name equals typeName byte for byte; null when none does (or no name).
const KernelRegistryEntry *findKernelRegistryEntry(const KernelRegistryEntry *entries,
                                                   uint64_t count, const char *typeName);

}  // namespace yew::neuron::runtime

#endif
