/*
 * Puts posix_memalign and free behind one pair of functions, with a failure returned as NULL.
 */
#include "yew_common/aligned_alloc.h"

#include <stdlib.h>

namespace yew::common {

void *alignedAlloc(size_t bytes, size_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  if (alignment < sizeof(void *)) alignment = sizeof(void *);
  void *p = nullptr;
  // Zero bytes still asks for one.
  if (posix_memalign(&p, alignment, bytes ? bytes : 1) != 0) return nullptr;
  return p;
}

void alignedFree(void *p) { free(p); }

}  // namespace yew::common
