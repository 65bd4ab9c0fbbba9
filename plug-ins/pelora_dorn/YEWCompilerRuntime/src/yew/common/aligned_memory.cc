#include "yew/common/aligned_memory.h"

#include <stdlib.h>
#include <sys/mman.h>

namespace yew::common {

namespace {

// Blocks of several MiB (the packed and transformed filters of large layers, big memory blocks)
// are read as long streams, and on 4 KiB pages every page costs a table walk, dear in a virtual
// machine. Such blocks start on a 2 MiB boundary and ask for huge pages; the request is a hint
// (where the system gives none the block stays on small pages).
constexpr uint64_t kHugePage = uint64_t{1} << 21;
constexpr uint64_t kHugeBlock = 2 * kHugePage;

}  // namespace

void *alignedAlloc(uint64_t size, uint64_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  // posix_memalign wants a multiple of the pointer size; any such is a multiple of a smaller
  // power of two too.
  if (alignment < sizeof(void *)) alignment = sizeof(void *);
  if (size > SIZE_MAX) return nullptr;
  const bool huge = size >= kHugeBlock;
  if (huge && alignment < kHugePage) alignment = kHugePage;
  void *block = nullptr;
  if (posix_memalign(&block, static_cast<size_t>(alignment), size ? static_cast<size_t>(size) : 1) != 0)
    return nullptr;
  // Only whole huge pages inside the block: the advice never reaches memory beyond it.
  if (huge) madvise(block, static_cast<size_t>(size & ~(kHugePage - 1)), MADV_HUGEPAGE);
  return block;
}

void alignedFree(void *block) { free(block); }

void *alignedAlloc2(uint64_t size, uint64_t alignment) { return alignedAlloc(size, alignment); }

void alignedFree2(void *block) { alignedFree(block); }

}  // namespace yew::common
