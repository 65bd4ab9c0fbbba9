#include "yew/neuron/runtime/kernel.h"

#include <string.h>

namespace yew::neuron::runtime {

Kernel::~Kernel() = default;
KernelImp::~KernelImp() = default;

int32_t KernelImp::getOutputCount() { return static_cast<int32_t>(outputs.count()); }

Tensor *KernelImp::getOutput(int32_t index) { return outputs[static_cast<uint64_t>(index)]; }

namespace {

template <class T>
int32_t appendUnique(yew::core::Array<T *> &list, T *item) {
  for (uint64_t i = 0; i < list.count(); ++i)
    if (list[i] == item) return 0;
  return list.pushBack(item) ? 0 : -1;
}

}  // namespace

int32_t KernelImp::addInput(TensorImp *tensor) { return inputs.pushBack(tensor) ? 0 : -1; }
int32_t KernelImp::addOutput(TensorImp *tensor) { return appendUnique(outputs, tensor); }
int32_t KernelImp::addPredecessor(KernelImp *kernel) { return appendUnique(predecessors, kernel); }
int32_t KernelImp::addSuccessor(KernelImp *kernel) { return appendUnique(successors, kernel); }

void setShape4d(TensorShape &shape, int64_t n, int64_t c, int64_t h, int64_t w) {
  shape.dims[0] = n;
  shape.dims[1] = c;
  shape.dims[2] = h;
  shape.dims[3] = w;
  shape.dimCount = 4;
  applyChannelPadding(shape);
}

void setTensorShape4d(Tensor *tensor, int64_t n, int64_t c, int64_t h, int64_t w) {
  setShape4d(tensor->shape, n, c, h, w);
}

const KernelRegistryEntry *findKernelRegistryEntry(const KernelRegistryEntry *entries,
                                                   uint64_t count, const char *typeName) {
  if (!typeName) return nullptr;
  for (uint64_t i = 0; i < count; ++i)
    if (strcmp(entries[i].typeName, typeName) == 0) return &entries[i];
  return nullptr;
}

}  // namespace yew::neuron::runtime
