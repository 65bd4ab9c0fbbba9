// Host memory of the x86 backend: 64-byte aligned blocks from the operator library.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_CPUMEMORY_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_CPUMEMORY_H

#include "memory.h"

namespace hpc {
namespace yewwrapper {

class CPUMemory : public HostMemory {
 public:
  ~CPUMemory() override;
  // Keeps the block for a request below the capacity; any other request replaces it (contents
  // not carried over). Throws insufficient_memory, leaving the object empty, when the allocator
  // fails.
  void allocate(uint64_t bytes) override;
  void release() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
