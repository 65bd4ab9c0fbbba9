/*
 * Passes allocation and release to the aligned-block service, so one free serves both allocation
 * calls.
 */
#include "yew/common/aligned_memory.h"
#include "yew/neuron/runtime/array.h"

namespace yew::core {

Allocator::~Allocator() = default;

void *DefaultAllocator::alloc(uint64_t size, void **out) {
  // Array::reserve ignores the return value and tests only *out for null.
  return *out = yew::common::alignedAlloc(size, 8);
}

void *DefaultAllocator::allocAligned(uint64_t size, uint32_t alignment, void **out) {
  return *out = yew::common::alignedAlloc(size, alignment);
}

void DefaultAllocator::free(void *p) { yew::common::alignedFree(p); }

}  // namespace yew::core
