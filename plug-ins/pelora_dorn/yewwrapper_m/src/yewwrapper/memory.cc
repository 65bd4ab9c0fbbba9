#include "memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace hpc {
namespace yewwrapper {

Memory::~Memory() = default;

void Memory::allocateRequired() { allocate(required); }

void *Memory::map(uint64_t bytes, int) {
  // malloc(0) may answer null; a staging buffer always has an address.
  void *p = malloc(bytes ? static_cast<size_t>(bytes) : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void Memory::unmap(void *staging) { free(staging); }

void HostMemory::copyFrom(const void *src, uint64_t bytes) {
  if (bytes) memcpy(data, src, bytes);
}

void HostMemory::copyTo(void *dst, uint64_t bytes) {
  if (bytes) memcpy(dst, data, bytes);
}

void HostMemory::zero(uint64_t bytes) {
  if (bytes) memset(data, 0, bytes);
}

}  // namespace yewwrapper
}  // namespace hpc
