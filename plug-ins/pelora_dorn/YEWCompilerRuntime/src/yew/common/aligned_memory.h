// Aligned blocks for packed filters, private data, tables and memory blocks, and a strided walk.
#ifndef YEW_COMMON_ALIGNED_MEMORY_H
#define YEW_COMMON_ALIGNED_MEMORY_H

#include <stdint.h>

namespace yew::common {

// At least size bytes (a 0-byte request gets a block too) at a multiple of alignment, a power
// of two; null when memory is exhausted or the alignment is not a power of two. Released only
// with alignedFree (or alignedFree2); null is ignored there.
void *alignedAlloc(uint64_t size, uint64_t alignment);
void alignedFree(void *block);
// Second entries, the same behaviour.
void *alignedAlloc2(uint64_t size, uint64_t alignment);
void alignedFree2(void *block);

// Calls f(base), f(base + stride), ... count times; a negative stride walks downwards.
template <class F>
void forEachStrided(uint8_t *base, int64_t stride, uint64_t count, F &&f) {
  for (uint64_t i = 0; i < count; ++i) f(base + static_cast<int64_t>(i) * stride);
}

}  // namespace yew::common

#endif
