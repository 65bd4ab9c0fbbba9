// The tensor descriptor every operator reads, and its setters.
#include <stddef.h>
#include <stdlib.h>

#include "yew_x86.h"

// The layer library's tensor begins with this record and copies it whole: keep the layout fixed.
static_assert(sizeof(yew_x86_quant_t) == 48, "quantisation block layout");
static_assert(offsetof(yew_x86_tensor_desc_t, strides) == 48, "descriptor layout");
static_assert(offsetof(yew_x86_tensor_desc_t, size_bytes) == 96, "descriptor layout");
static_assert(offsetof(yew_x86_tensor_desc_t, ndims) == 112, "descriptor layout");
static_assert(offsetof(yew_x86_tensor_desc_t, data_type) == 120, "descriptor layout");
static_assert(offsetof(yew_x86_tensor_desc_t, layout) == 128, "descriptor layout");
static_assert(offsetof(yew_x86_tensor_desc_t, quant) == 136, "descriptor layout");
static_assert(offsetof(yew_x86_tensor_desc_t, padded_bytes) == 184, "descriptor layout");
static_assert(sizeof(yew_x86_tensor_desc_t) == 200, "descriptor layout");

namespace {

// kBadDims is returned only for a dimension count outside 1 to 6; overlapping strides and sizes
// past 64 bits both come back as kBadArg.
constexpr int kOk = 0, kNull = 6, kBadArg = 7, kBadDims = 9, kNoMemory = 11;

// Six is the number of dims and strides slots that the setters fill, so this check must come
// before any indexing by ndims.
bool validDimCount(int ndims) { return ndims >= 1 && ndims <= 6; }

// Dense strides (each the previous stride times the previous extent); false on overflow.
bool denseStrides(int ndims, const int64_t *dims, int64_t *strides) {
  // Needs ndims of at least 1. Dimension 0 is the innermost: extents 5, 3, 2 give strides 1, 5,
  // 15.
  strides[0] = 1;
  for (int i = 1; i < ndims; ++i)
    if (__builtin_mul_overflow(strides[i - 1], dims[i - 1], &strides[i])) return false;
  return true;
}

}  // namespace

extern "C" {

int yew_x86_tensor_desc_create(yew_x86_tensor_desc_t **out) {
  if (!out) return kNull;
  auto *d = static_cast<yew_x86_tensor_desc_t *>(malloc(sizeof(yew_x86_tensor_desc_t)));
  if (!d) return kNoMemory;
  // malloc leaves the other fields indeterminate, so a dimension setter has to run before dims,
  // strides, format or data_type are read. Those setters do not write layout or quant.
  d->size_bytes = d->count = d->ndims = d->padded_bytes = d->padded_count = 0;
  *out = d;
  return kOk;
}

int yew_x86_tensor_desc_destroy(yew_x86_tensor_desc_t *d) {
  if (!d) return kNull;
  free(d);
  return kOk;
}

// Strides count elements, not bytes, and may leave gaps: extents 5, 3 with strides 1, 8 pass
// because 8 >= 5, giving a count of 15 but a size of 3 * 8 = 24 elements.
int yew_x86_tensor_desc_set(int data_type, int ndims, const int64_t *dims, const int64_t *strides,
                            yew_x86_tensor_desc_t *d) {
  if (!d || !dims || !strides) return kNull;
  if (!validDimCount(ndims)) return kBadDims;
  // Every size is worked out before anything is written, so a refused call changes nothing;
  // a product that does not fit 64 bits is refused rather than wrapped.
  for (int i = 1; i < ndims; ++i) {
    int64_t span;
    if (__builtin_mul_overflow(dims[i - 1], strides[i - 1], &span)) return kBadArg;
    if (strides[i] < span) return kBadArg;  // neighbouring dimensions would overlap
  }
  int64_t count = 1, padded = 1;
  for (int i = 0; i < ndims; ++i) {
    // Only the third dimension is rounded up, to a multiple of 4, and only when it exists: extents
    // 5, 3, 2 give count 30 and padded count 5 * 3 * 4 = 60.
    const int64_t padded_extent = (ndims >= 3 && i == 2) ? ((dims[2] + 3) & ~int64_t{3}) : dims[i];
    if (__builtin_mul_overflow(count, dims[i], &count)) return kBadArg;
    if (__builtin_mul_overflow(padded, padded_extent, &padded)) return kBadArg;
  }
  const int64_t e = yew_x86_datatype_size(data_type);
  int64_t padded_bytes, size_bytes;
  if (__builtin_mul_overflow(padded, e, &padded_bytes)) return kBadArg;
  // The outermost extent times its stride spans the whole tensor, since the loop above made each
  // stride cover the dimension inside it. This includes stride gaps but not the rounding of the
  // third dimension.
  if (__builtin_mul_overflow(dims[ndims - 1], strides[ndims - 1], &size_bytes) ||
      __builtin_mul_overflow(size_bytes, e, &size_bytes))
    return kBadArg;

  d->format = 2;
  d->data_type = data_type;
  d->ndims = ndims;
  d->count = count;
  d->padded_count = padded;
  d->padded_bytes = padded_bytes;
  d->size_bytes = size_bytes;
  // Unused slots get extent 1 and repeat the last stride, so the product over all six extents is
  // still count: dense 5, 3 is stored as 5, 3, 1, 1, 1, 1 with strides 1, 5, 5, 5, 5, 5.
  for (int i = 0; i < 6; ++i) {
    d->dims[i] = i < ndims ? dims[i] : 1;
    d->strides[i] = i < ndims ? strides[i] : strides[ndims - 1];
  }
  return kOk;
}

int yew_x86_tensor_desc_set_nd(int data_type, int ndims, const int64_t *dims,
                               yew_x86_tensor_desc_t *d) {
  if (!d || !dims) return kNull;
  if (!validDimCount(ndims)) return kBadDims;
  int64_t strides[6];
  // Dense strides equal the span of the dimension inside them, so they pass the overlap test in
  // the general setter.
  if (!denseStrides(ndims, dims, strides)) return kBadArg;
  return yew_x86_tensor_desc_set(data_type, ndims, dims, strides, d);
}

int yew_x86_tensor_desc_set_1d(int data_type, int64_t d0, yew_x86_tensor_desc_t *d) {
  const int64_t dims[] = {d0};
  return d ? yew_x86_tensor_desc_set_nd(data_type, 1, dims, d) : kNull;
}

int yew_x86_tensor_desc_set_2d(int data_type, int64_t d0, int64_t d1, yew_x86_tensor_desc_t *d) {
  const int64_t dims[] = {d0, d1};
  return d ? yew_x86_tensor_desc_set_nd(data_type, 2, dims, d) : kNull;
}

int yew_x86_tensor_desc_set_3d(int data_type, int64_t d0, int64_t d1, int64_t d2,
                               yew_x86_tensor_desc_t *d) {
  const int64_t dims[] = {d0, d1, d2};
  return d ? yew_x86_tensor_desc_set_nd(data_type, 3, dims, d) : kNull;
}

int yew_x86_tensor_desc_set_4d(int data_type, int64_t d0, int64_t d1, int64_t d2, int64_t d3,
                               yew_x86_tensor_desc_t *d) {
  const int64_t dims[] = {d0, d1, d2, d3};
  return d ? yew_x86_tensor_desc_set_nd(data_type, 4, dims, d) : kNull;
}

// Layout, quant and the byte sizes are not compared, and two null pointers count as unequal.
bool yew_x86_tensor_desc_equal(const yew_x86_tensor_desc_t *a, const yew_x86_tensor_desc_t *b) {
  if (!a || !b) return false;
  if (a->format != b->format || a->data_type != b->data_type || a->ndims != b->ndims ||
      a->count != b->count || a->padded_count != b->padded_count)
    return false;
  // ndims already matches on both sides, so one bound serves both; the cap keeps the loop within
  // the six slots.
  const int64_t n = a->ndims < 6 ? a->ndims : 6;
  for (int64_t i = 0; i < n; ++i)
    if (a->dims[i] != b->dims[i] || a->strides[i] != b->strides[i]) return false;
  return true;
}

// The dimension setters leave this field alone, so a layout stays in place when the shape is set
// again.
int yew_x86_tensor_desc_set_layout(yew_x86_tensor_desc_t *d, int layout) {
  d->layout = layout;
  return kOk;
}

}  // extern "C"
