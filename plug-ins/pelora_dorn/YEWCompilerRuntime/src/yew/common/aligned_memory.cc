#include "yew/common/aligned_memory.h"

#include <stdlib.h>

namespace yew::common {

void *alignedAlloc(uint64_t size, uint64_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  // posix_memalign wants a multiple of the pointer size; any such is a multiple of a smaller
  // power of two too.
  if (alignment < sizeof(void *)) alignment = sizeof(void *);
  if (size > SIZE_MAX) return nullptr;
  void *block = nullptr;
  if (posix_memalign(&block, static_cast<size_t>(alignment), size ? static_cast<size_t>(size) : 1) != 0)
    return nullptr;
  return block;
}

void alignedFree(void *block) { free(block); }

void *alignedAlloc2(uint64_t size, uint64_t alignment) { return alignedAlloc(size, alignment); }

void alignedFree2(void *block) { alignedFree(block); }

}  // namespace yew::common
