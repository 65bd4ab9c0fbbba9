// Small helpers shared by the operator entry points of the element-wise part: descriptor
// reading, record life cycle and the status codes.
#ifndef PELORA_DORN_X86_OPERATORS_OP_COMMON_H
#define PELORA_DORN_X86_OPERATORS_OP_COMMON_H

#include <stdlib.h>

#include "yew_x86.h"

namespace yew_x86::ops {

enum Status { kOk = 0, kNotApplicable = 1, kBadType = 2, kBadArgument = 7, kNoMemory = 11 };
enum Type { kU8 = 51, kF16 = 91, kF32 = 101, kF64 = 111 };

inline size_t countOf(const yew_x86_desc *d) {
  return d->count > 0 ? static_cast<size_t>(d->count) : 0;
}

// dims[i] for a W-first index, as an unsigned count.
inline size_t dim(const yew_x86_desc *d, int i) {
  return d->dims[i] > 0 ? static_cast<size_t>(d->dims[i]) : 0;
}

inline bool is4d(const yew_x86_desc *d) { return d->ndims == 4; }

inline bool sameDims(const yew_x86_desc *a, const yew_x86_desc *b) {
  if (a->ndims != b->ndims) return false;
  for (int i = 0; i < a->ndims && i < 6; ++i)
    if (a->dims[i] != b->dims[i]) return false;
  return true;
}

// Same type, both 4-D, the four dims equal.
inline bool same4d(const yew_x86_desc *a, const yew_x86_desc *b) {
  return a->data_type == b->data_type && is4d(a) && is4d(b) && sameDims(a, b);
}

// Same type, dim count and element count, and the four dims equal.
inline bool sameShape(const yew_x86_desc *a, const yew_x86_desc *b) {
  if (a->data_type != b->data_type || a->ndims != b->ndims || a->count != b->count) return false;
  for (int i = 0; i < 4; ++i)
    if (a->dims[i] != b->dims[i]) return false;
  return true;
}

template <class... P>
bool allGiven(const P *...p) {
  return ((p != nullptr) && ...);
}

template <class R>
int createRecord(R **out) {
  if (!out) return kBadArgument;
  R *r = static_cast<R *>(calloc(1, sizeof(R)));
  if (!r) return kNoMemory;
  *out = r;
  return kOk;
}

template <class R>
int destroyRecord(R *r) {
  if (!r) return kBadArgument;
  free(r);
  return kOk;
}

template <class R>
int copyRecord(const R *src, R *dst) {
  if (!src || !dst) return kBadArgument;
  *dst = *src;
  return kOk;
}

template <class T>
void put(T *p, T v) {
  if (p) *p = v;
}

}  // namespace yew_x86::ops

#endif
