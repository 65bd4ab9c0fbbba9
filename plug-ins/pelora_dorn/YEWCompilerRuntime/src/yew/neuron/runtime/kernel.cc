#include "yew/neuron/runtime/kernel.h"

#include <string.h>

#include "yew/common/aligned_memory.h"

namespace yew::neuron::runtime {

Kernel::~Kernel() = default;
KernelImp::~KernelImp() = default;

int32_t KernelImp::getOutputCount() { return static_cast<int32_t>(outputs.count()); }

Tensor *KernelImp::getOutput(int32_t index) { return outputs[static_cast<uint64_t>(index)]; }

namespace {

// Short lists are scanned; a longer one keeps a set of its members, rebuilt whenever the list
// was changed behind it, so appending stays linear in the model. A null item (no object) is
// looked for by a scan.
constexpr uint64_t kScannedEntries = 32;

template <class T>
int32_t appendUnique(yew::core::Array<T *> &list, PointerSet &set, T *item) {
  if (list.count() < kScannedEntries || !item) {
    for (uint64_t i = 0; i < list.count(); ++i)
      if (list[i] == item) return 0;
  } else {
    if (set.count() != list.count()) {
      set.clear();
      for (uint64_t i = 0; i < list.count(); ++i)
        if (list[i] && set.insert(list[i]) < 0) return -1;
    }
    const int32_t added = set.insert(item);
    if (added <= 0) return added;
  }
  if (list.pushBack(item)) return 0;
  set.clear();  // the set holds an item the list lacks: rebuilt at the next insertion
  return -1;
}

uint64_t slotOf(const void *p, uint64_t capacity) {
  uint64_t h = reinterpret_cast<uintptr_t>(p);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h & (capacity - 1);
}

}  // namespace

int32_t KernelImp::addInput(TensorImp *tensor) { return inputs.pushBack(tensor) ? 0 : -1; }
int32_t KernelImp::addOutput(TensorImp *tensor) {
  return appendUnique(outputs, outputSet, tensor);
}
int32_t KernelImp::addPredecessor(KernelImp *kernel) {
  return appendUnique(predecessors, predecessorSet, kernel);
}
int32_t KernelImp::addSuccessor(KernelImp *kernel) {
  return appendUnique(successors, successorSet, kernel);
}

PointerSet::~PointerSet() { yew::common::alignedFree(slots_); }

void PointerSet::clear() {
  if (slots_) memset(slots_, 0, capacity_ * sizeof(*slots_));
  count_ = 0;
}

// Doubles the table (64 slots at first), keeping it at most half full.
bool PointerSet::grow() {
  const uint64_t capacity = capacity_ ? capacity_ * 2 : 64;
  if (capacity > (UINT64_MAX / sizeof(*slots_)) / 2) return false;
  auto **slots = static_cast<const void **>(
      yew::common::alignedAlloc(capacity * sizeof(*slots_), 64));
  if (!slots) return false;
  memset(slots, 0, capacity * sizeof(*slots));
  for (uint64_t i = 0; i < capacity_; ++i) {
    if (!slots_[i]) continue;
    uint64_t at = slotOf(slots_[i], capacity);
    while (slots[at]) at = (at + 1) & (capacity - 1);
    slots[at] = slots_[i];
  }
  yew::common::alignedFree(slots_);
  slots_ = slots;
  capacity_ = capacity;
  return true;
}

int32_t PointerSet::insert(const void *p) {
  if (!p) return -1;  // null marks an empty slot; the lists hold objects
  if ((count_ + 1) * 2 > capacity_ && !grow()) return -1;
  uint64_t at = slotOf(p, capacity_);
  while (slots_[at]) {
    if (slots_[at] == p) return 0;
    at = (at + 1) & (capacity_ - 1);
  }
  slots_[at] = p;
  ++count_;
  return 1;
}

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
