// A 256-entry byte table applied to rows of bytes, shared by the kernels that map every byte
// through one (equalisation, gamma).
#ifndef YEW_CV_X86_BYTE_TABLE_H
#define YEW_CV_X86_BYTE_TABLE_H

#include <stdint.h>

namespace yew::cv::x86::impl {

// out[x] = table[in[x]] for n bytes of each of height rows; in and out may be the same rows.
// Large images go two bytes a lookup through a table of every byte pair built for the call
// (one by one when it cannot be allocated).
void mapBytes(int32_t height, int32_t n, int64_t inStride, const uint8_t *in, int64_t outStride,
              uint8_t *out, const uint8_t table[256]);

}  // namespace yew::cv::x86::impl

#endif
