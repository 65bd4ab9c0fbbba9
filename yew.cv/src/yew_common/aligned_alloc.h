// Aligned blocks for kernel workspaces.
#ifndef YEW_CV_YEW_COMMON_ALIGNED_ALLOC_H
#define YEW_CV_YEW_COMMON_ALIGNED_ALLOC_H

#include <stddef.h>

namespace yew::common {

// A block of bytes at a multiple of alignment (a power of two); NULL when memory is exhausted
// or the alignment is not a power of two.
void *alignedAlloc(size_t bytes, size_t alignment);
void alignedFree(void *p);

}  // namespace yew::common

#endif
