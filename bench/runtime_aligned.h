// Float blocks from the runtime's aligned allocator (64 bytes) for the runtime benchmarks' packed
// filters and workspaces; a size of 0 or less still gives a block.
#ifndef PELORA_BENCH_RUNTIME_ALIGNED_H
#define PELORA_BENCH_RUNTIME_ALIGNED_H

#include <cstdint>

#include "yew/common/aligned_memory.h"

struct Aligned {
  explicit Aligned(int64_t bytes)
      : p(static_cast<float *>(yew::common::alignedAlloc(bytes > 0 ? bytes : 64, 64))) {}
  ~Aligned() { yew::common::alignedFree(p); }
  Aligned(const Aligned &) = delete;
  Aligned &operator=(const Aligned &) = delete;
  float *p;
};

#endif
