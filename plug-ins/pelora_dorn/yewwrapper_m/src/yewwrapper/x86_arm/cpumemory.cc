#include "x86_arm/cpumemory.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "log.h"
#include "yew_x86.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/cpumemory";
}

CPUMemory::~CPUMemory() { uniX86Free(data); }

void CPUMemory::allocate(uint64_t bytes) {
  constexpr int kMessageLine = 48;
  if (bytes < capacity) return;
  release();
  void *block = nullptr;
  // No allocator can satisfy more than PTRDIFF_MAX bytes; refuse such sizes before asking.
  if (bytes > PTRDIFF_MAX || !uniX86Malloc(&block, static_cast<size_t>(bytes))) {
    logLine(stderr, kSource, kMessageLine, "Allocate memory failed %zu.\n",
            static_cast<size_t>(bytes));
    throw insufficient_memory{bytes};
  }
  data = block;
  capacity = bytes;
}

void CPUMemory::release() {
  uniX86Free(data);
  data = nullptr;
  capacity = 0;
}

}  // namespace yewwrapper
}  // namespace hpc
