// Schedulers of a loaded graph: where every activation tensor and kernel workspace lives, and in
// which order the kernels run. The serial scheduler runs kernels in stored order and shares
// buffer objects between tensors; the compact one places every buffer at an offset of one block.
#ifndef YEW_NEURON_RUNTIME_SCHEDULER_H
#define YEW_NEURON_RUNTIME_SCHEDULER_H

#include <stdint.h>

#include <map>
#include <set>

#include "yew/neuron/runtime/array.h"

namespace yew::neuron::runtime {

class Kernel;
class BufferImp;
class RuntimeImp;

class Scheduler {
 public:
  virtual ~Scheduler();
  // Appends the plan's buffers to list and records them in tensors and kernels; 0, or -1 when
  // memory runs out or a size does not fit 64 bits.
  virtual int32_t planMemory(yew::core::Array<BufferImp *> &list) = 0;
  // Runs the kernels between the begin and the end kernels that the begin kernels reach; -11
  // when no kernel range is found, else 0 or the first failed execute.
  virtual int32_t runPartial(Kernel *const *begin, int32_t beginCount, Kernel *const *end,
                             int32_t endCount) = 0;
  virtual int32_t run() = 0;
};

class SerialScheduler : public Scheduler {
 public:
  int32_t init(RuntimeImp *owner);
  int32_t planMemory(yew::core::Array<BufferImp *> &list) override;
  int32_t runPartial(Kernel *const *begin, int32_t beginCount, Kernel *const *end,
                     int32_t endCount) override;
  int32_t run() override;

  RuntimeImp *runtime = nullptr;
};

class CompactMemScheduler : public SerialScheduler {
 public:
  int32_t planMemory(yew::core::Array<BufferImp *> &list) override;

  uint64_t blockSize = 0;  // the activation block the last successful plan needs
};

// Byte ranges of one block: best fit among the free ranges, cut from their low end, merged with
// their neighbours on release; what fits nowhere goes to the end.
class OffsetAllocator {
 public:
  // False only when memory runs out, or the block would pass 64 bits.
  bool allocate(uint64_t size, uint64_t *offset);
  bool release(uint64_t offset, uint64_t size);

  uint64_t extent() const { return extent_; }
  // The free ranges, by offset (for tests).
  const std::map<uint64_t, uint64_t> &freeRanges() const { return byOffset_; }

 private:
  void forget(uint64_t offset, uint64_t size);

  uint64_t extent_ = 0;
  std::map<uint64_t, uint64_t> byOffset_;
  std::map<uint64_t, std::set<uint64_t>> bySize_;
};

}  // namespace yew::neuron::runtime

#endif
