// Status codes and descriptor tests shared by the detection and sampling operators.
#ifndef PELORA_DORN_X86_OPERATORS_DETECT_DETECT_COMMON_H
#define PELORA_DORN_X86_OPERATORS_DETECT_DETECT_COMMON_H

#include <stdint.h>
#include <stdlib.h>

#include <cmath>
#include <new>

#include "yew_x86_detect.h"

namespace yew_x86_detect {

constexpr int kOk = 0, kNotApplicable = 1, kUnsupportedType = 2, kBadArg = 7, kShape = 9,
              kNoMemory = 11, kBadSequence = 255;
constexpr int kFloat16 = 91, kFloat32 = 101, kFloat64 = 111;

// Descriptors may be filled by hand: a dim count outside 1..6 or a negative or huge extent is
// treated as a shape that does not fit, so no loop bound is taken from it.
constexpr int64_t kMaxExtent = INT32_MAX;

inline bool usable(const yew_x86_tensor_desc *d, int64_t ndims) {
  if (!d || d->ndims != ndims) return false;
  for (int64_t i = 0; i < ndims; ++i)
    if (d->dims[i] < 0 || d->dims[i] > kMaxExtent) return false;
  return true;
}

// Product of the first n dims, or -1 when it does not fit 62 bits.
inline int64_t extentProduct(const yew_x86_tensor_desc *d, int n) {
  int64_t p = 1;
  for (int i = 0; i < n; ++i)
    if (__builtin_mul_overflow(p, d->dims[i], &p) || p > (int64_t{1} << 62)) return -1;
  return p;
}

inline bool isReal(int type) { return type == kFloat32 || type == kFloat64; }

// Record allocation the families share: zero-filled, 7 without an address, 11 without memory.
template <class Record>
int createRecord(Record **out) {
  if (!out) return kBadArg;
  auto *r = static_cast<Record *>(calloc(1, sizeof(Record)));
  if (!r) return kNoMemory;
  *out = r;
  return kOk;
}

}  // namespace yew_x86_detect

#endif
