#include "filter_scratch.h"

#include <atomic>

#include "filter.h"
#include "yew_common/aligned_alloc.h"

namespace yew::cv::x86 {
namespace {
std::atomic<int32_t> g_fail_after{-1};
}

void setScratchFailureForTesting(int32_t after) { g_fail_after.store(after); }

namespace impl {

void *scratchAlloc(size_t bytes) {
  int32_t left = g_fail_after.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) return nullptr;
    if (g_fail_after.compare_exchange_weak(left, left - 1)) break;
  }
  // 64 bytes: whole cache lines and aligned vector loads for every element type.
  return yew::common::alignedAlloc(bytes, 64);
}

void scratchFree(void *p) { yew::common::alignedFree(p); }

}  // namespace impl
}  // namespace yew::cv::x86
