// Tensors: named strided arrays over buffers. Element movement goes through the device of each
// side's buffer, so host and device tensors share one code path.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "buffer_internal.h"
#include "live_objects.h"
#include "pelora/pelon_types.h"
#include "pelora/pelora_tensor.h"
#include "tensor_internal.h"

namespace pelora::lib {

namespace {

// Loops over a completed shape may visit this many axes whatever ndims says, because completion
// pads the unused ones with extent 1 and stride 1.
constexpr int kMaxDims = PELORA_TENSOR_MAX_DIMS;
// Highest type code shape_complete accepts, and the last one pelora_data_type_size gives a size. A
// new type above it needs both changed. Codes below it without a case there still pass completion,
// with element size 0.
constexpr uint32_t kMaxElemType = 151;

uint64_t elem_size(int32_t elem_type) {
  return static_cast<uint64_t>(pelora_data_type_size(elem_type));
}

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }
void *at(const void *p, uint64_t bytes) { return reinterpret_cast<void *>(addr(p) + bytes); }

// A name may have at most 62 characters. The scan stops after 63 bytes, so a longer or
// unterminated name is refused without being read to its end.
bool name_valid(const char *name) { return name && strnlen(name, 63) <= 62; }

void set_name(pelora_tensor_t *t, const char *name) {
  size_t n = strnlen(name, sizeof(t->name) - 1);
  memcpy(t->name, name, n);
  // Clears the rest of the field, which terminates the name and leaves nothing of a longer
  // previous one when a tensor is renamed.
  memset(t->name + n, 0, sizeof(t->name) - n);
}

// A completed copy of a shape; false when it is invalid.
bool completed(const pelora_tensor_shape_t *shape, pelora_tensor_shape_t *out) {
  if (!shape) return false;
  *out = *shape;
  return shape_complete(out);
}

// True when the bytes a shape addresses from data on lie inside the tensor's buffer block.
bool in_buffer(const pelora_tensor_t *t, const pelora_tensor_shape_t &m) {
  const pelora_buffer_t *b = t->buffer;
  if (!b) return false;
  uint64_t elems, bytes;
  // Tests what is really addressed, not the span: extents {2,3} with strides {4,1} reach 1 + 4 + 2
  // = 7 elements, although their span counts 8. A view cut from a larger tensor may therefore end
  // at the last byte of the block.
  if (!shape_reach(m, 0, &elems) || !mul_u64(elems, elem_size(m.elem_type), &bytes)) return false;
  // A completed shape reaches at least one element, so zero bytes means an element type of size 0,
  // and no address matters.
  if (bytes == 0) return true;
  if (!b->data || addr(t->data) < addr(b->data)) return false;
  uint64_t offset = addr(t->data) - addr(b->data);
  // Subtracting after the offset check keeps the comparison from wrapping, which offset + bytes
  // could do.
  return offset <= b->capacity && bytes <= b->capacity - offset;
}

bool is_contiguous_completed(const pelora_tensor_shape_t &m) {
  uint64_t c[kMaxDims];
  contiguous_strides(m, c);
  for (uint64_t i = 0; i < m.ndims; ++i) {
    // An axis of extent 1 is only ever indexed with 0, so its stride moves nothing and may have
    // any value.
    if (m.dims[i] != 1 && m.strides[i] != c[i]) return false;
  }
  return true;
}

// Calls fn(a, b) for every index tuple over the first k axes (the last one fastest), each index
// below ext[i], with a and b the element offsets of the tuple under the strides sa and sb.
template <typename Fn>
void for_each_block(int k, const uint64_t *ext, const uint64_t *sa, const uint64_t *sb, Fn fn) {
  uint64_t idx[kMaxDims] = {};
  // Must come before the loop, which calls fn before it checks any index against its extent.
  for (int i = 0; i < k; ++i) {
    if (ext[i] == 0) return;
  }
  // Counts like an odometer: the last index goes up, and one that reaches its extent returns to 0
  // and carries outwards. A carry past axis 0 ends the walk. With k = 0 this means exactly one
  // call, fn(0, 0), so a tensor that is one single run needs no special case.
  for (;;) {
    uint64_t a = 0, b = 0;
    for (int i = 0; i < k; ++i) {
      a += idx[i] * sa[i];
      b += idx[i] * sb[i];
    }
    fn(a, b);
    int i = k - 1;
    for (; i >= 0; --i) {
      if (++idx[i] < ext[i]) break;
      idx[i] = 0;
    }
    if (i < 0) return;
  }
}

// Position of the innermost axis, plus one, whose stride differs from its contiguous stride; 0
// when none does. Every axis counts, extent 1 or not.
int strided_axes(const pelora_tensor_shape_t &m, const uint64_t *c) {
  // Extents {2,3} with strides {4,1} have contiguous strides {3,1}, so the result is 1: axis 0
  // must be walked, and everything from axis 1 on is one solid run.
  for (int i = kMaxDims - 1; i >= 0; --i) {
    if (m.strides[i] != c[i]) return i + 1;
  }
  return 0;
}

// Shared by alloc and make, which differ only in where the buffer comes from. make_buffer is a
// plain function pointer, so the lambdas passed in cannot capture and get their arguments through
// ctx. The name and shape are checked before anything is allocated.
pelora_tensor_t *create(const char *name, const pelora_tensor_shape_t *shape,
                        pelora_buffer_t *(*make_buffer)(uint64_t span, void *ctx), void *ctx) {
  pelora_tensor_shape_t m;
  uint64_t span;
  if (!name_valid(name) || !completed(shape, &m) || !shape_span(m, &span)) return nullptr;
  auto *t = static_cast<pelora_tensor_t *>(calloc(1, sizeof(pelora_tensor_t)));
  if (!t) return nullptr;
  // The record exists before the buffer, so a failure never runs a caller's release.
  t->buffer = make_buffer(span, ctx);
  if (!t->buffer) {
    free(t);
    return nullptr;
  }
  set_name(t, name);
  t->meta = m;
  // A new tensor starts at the beginning of its buffer; pelora_tensor_roi is what moves data
  // further in.
  t->data = t->buffer->data;
  return t;
}

// Carries the arguments of pelora_tensor_make through create's untyped ctx. It lives on the
// caller's stack and is needed only while create runs.
struct MakeArgs {
  void *data;
  int mem_type;
  pelora_buffer_release_t release;
  void *release_arg;
};

// Compacts a host tensor in place: every block moves to an address at or before its source, so
// increasing order never overwrites an element not yet moved.
void compact_in_place(pelora_tensor_t *t, const pelora_tensor_shape_t &m, const uint64_t *c,
                      int k, uint64_t block) {
  // With extents {2,3} and strides {4,1}, the blocks of three elements move from 0 to 0 and from 4
  // to 3.
  for_each_block(k, m.dims, m.strides, c, [&](uint64_t from, uint64_t to) {
    uint64_t es = elem_size(m.elem_type);
    // Source and target can overlap, as elements 4..6 moving to 3..5 do, so memcpy would not do
    // here.
    memmove(at(t->data, to * es), at(t->data, from * es), block);
  });
}

}  // namespace

// The outermost axis alone is enough, because completion makes strides[0] at least as large as all
// that the inner axes cover. Extents {2,3}, strides {4,1} and 4-byte elements give 2 x 4 x 4 = 32
// bytes, the padding after the last row included.
bool shape_span(const pelora_tensor_shape_t &shape, uint64_t *bytes) {
  uint64_t elems;
  return mul_u64(shape.dims[0], shape.strides[0], &elems) &&
         mul_u64(elems, elem_size(shape.elem_type), bytes);
}

bool shape_reach(const pelora_tensor_shape_t &shape, int from, uint64_t *elems) {
  uint64_t n = 1;
  for (int i = from; i < kMaxDims; ++i) {
    uint64_t step;
    // The zero test comes first, since dims[i] - 1 would otherwise wrap to a huge extent.
    if (shape.dims[i] == 0 || !mul_u64(shape.dims[i] - 1, shape.strides[i], &step) ||
        !add_u64(n, step, &n)) {
      return false;
    }
  }
  *elems = n;
  return true;
}

void contiguous_strides(const pelora_tensor_shape_t &shape, uint64_t strides[6]) {
  uint64_t m = 1;
  for (int i = kMaxDims - 1; i >= 0; --i) {
    if (static_cast<uint64_t>(i) >= shape.ndims) {
      strides[i] = 1;
      m = 1;
      continue;
    }
    strides[i] = m;
    // There is no way to report an overflow here, so the stride saturates. A completed shape does
    // not get this far: its own strides are at least as large, and their products were already
    // checked.
    if (!mul_u64(shape.dims[i], m, &m)) m = UINT64_MAX;
  }
}

bool shape_complete(pelora_tensor_shape_t *s) {
  // The cast turns negative type codes into large values, so one comparison refuses both ends of
  // the range.
  if (s->ndims < 1 || s->ndims > kMaxDims || static_cast<uint32_t>(s->elem_type) > kMaxElemType) {
    return false;
  }
  // Working from the innermost axis outwards, extents {2,3,4} with zero strides get {12,4,1}.
  // Given and zero strides can be mixed: {2,3} with strides {4,0} becomes {4,1}, since 4 is not
  // below the 3 that the inner axis needs.
  uint64_t m = 1;  // the smallest stride the next outer axis may have
  for (int i = kMaxDims - 1; i >= 0; --i) {
    if (static_cast<uint64_t>(i) >= s->ndims) {
      s->dims[i] = 1;
      s->strides[i] = 1;
      m = 1;
      continue;
    }
    if (s->dims[i] == 0) return false;
    if (s->strides[i] == 0) {
      s->strides[i] = m;
    } else if (s->strides[i] < m) {
      // A smaller stride would make neighbouring indices of this axis share elements.
      return false;
    }
    if (!mul_u64(s->dims[i], s->strides[i], &m)) return false;
  }
  uint64_t span;
  // The loop checked the element count against overflow; this adds the factor of the element size.
  return shape_span(*s, &span);
}

}  // namespace pelora::lib

using namespace pelora::lib;

extern "C" {

// Returns the element size in bytes. An unknown code gives 0 rather than an error, so spans and
// offsets computed with it come out as 0.
PELORA_API int pelora_data_type_size(int elem_type) {
  switch (elem_type) {
    case 0:
    case 1:
    case PELORA_DATA_INT8:
    case PELORA_DATA_UINT8:
      return 1;
    case PELORA_DATA_INT16:
    case PELORA_DATA_UINT16:
    case PELORA_DATA_FLOAT16:
      return 2;
    case PELORA_DATA_INT32:
    case PELORA_DATA_UINT32:
    case PELORA_DATA_FLOAT32:
    case 121:
      return 4;
    case PELORA_DATA_INT64:
    case PELORA_DATA_UINT64:
    case PELORA_DATA_FLOAT64:
    case 141:
      return 8;
    case 151:
      return 16;
    default:
      return 0;
  }
}

PELORA_API pelora_tensor_t *pelora_tensor_alloc(const char *name,
                                                const pelora_tensor_shape_t *shape,
                                                int mem_type) {
  return create(
      name, shape,
      [](uint64_t span, void *ctx) {
        // ctx points at the mem_type parameter of the enclosing call, which outlives create.
        return pelora_buffer_alloc(span, *static_cast<int *>(ctx));
      },
      &mem_type);
}

// The size of data is not asked for but derived from the shape: the memory must cover dims[0] x
// strides[0] elements, with zero strides completed first.
PELORA_API pelora_tensor_t *pelora_tensor_make(const char *name,
                                               const pelora_tensor_shape_t *shape, void *data,
                                               int mem_type, pelora_buffer_release_t release,
                                               void *release_arg) {
  MakeArgs args{data, mem_type, release, release_arg};
  return create(
      name, shape,
      [](uint64_t span, void *ctx) {
        auto *a = static_cast<MakeArgs *>(ctx);
        return pelora_buffer_make(a->data, span, a->mem_type, a->release, a->release_arg);
      },
      &args);
}

// Makes a second record on the same buffer. Name, shape and data pointer are copied, so the two
// can be reshaped or renamed separately while their elements stay shared.
PELORA_API pelora_tensor_t *pelora_tensor_ref(pelora_tensor_t *tensor) {
  if (!tensor || !tensor->buffer) return nullptr;
  auto *t = static_cast<pelora_tensor_t *>(malloc(sizeof(pelora_tensor_t)));
  if (!t) return nullptr;
  *t = *tensor;
  // Balanced by the pelora_buffer_free in pelora_tensor_free, which runs once for each record.
  pelora_buffer_ref(t->buffer);
  return t;
}

// Also clears the caller's pointer, which other functions here use to return nullptr after a
// failure. Freeing an empty pointer does nothing.
PELORA_API void pelora_tensor_free(pelora_tensor_t **tensor) {
  if (!tensor || !*tensor) return;
  pelora_tensor_t *t = *tensor;
  *tensor = nullptr;
  // Has to happen before free, after which the allocator may give the same address to another
  // record.
  pelora::lib::live_record_gone(PELON_TENSOR, t);  // a printed address of it is no longer read back
  if (t->buffer) pelora_buffer_free(&t->buffer);
  free(t);
}

PELORA_API pelora_tensor_t *pelora_tensor_duplicate(const pelora_tensor_t *tensor, int mem_type) {
  if (!tensor) return nullptr;
  pelora_tensor_t *copy = pelora_tensor_alloc(tensor->name, &tensor->meta, mem_type);
  // The copy takes contiguous tensors only, so duplicating a strided one gives nullptr. The free
  // resets copy, which is then what the return hands back.
  if (copy && pelora_tensor_copy(tensor, copy) != 0) pelora_tensor_free(&copy);
  return copy;
}

// Extents may differ: only the part both shapes have in common is copied, and the rest of dst
// keeps its contents. Type and rank must match.
PELORA_API int pelora_tensor_copy(const pelora_tensor_t *src, pelora_tensor_t *dst) {
  if (!src || !dst) return PELORA_E_INVALID_ARGUMENT;
  if (src->meta.elem_type != dst->meta.elem_type || src->meta.ndims != dst->meta.ndims) {
    KIT_LOG(PELORA_LOG_ERR,
                   "tensor dims num src(%d), dst(%d), elem_type srd(%d) dst(%d) no match!\n",
                   static_cast<int>(src->meta.ndims), static_cast<int>(dst->meta.ndims),
                   src->meta.elem_type, dst->meta.elem_type);
    return PELORA_E_NOT_SUPPORTED;
  }
  if (!pelora_tensor_is_contiguous(&src->meta)) {
    KIT_LOG(PELORA_LOG_WRN, "Unsupported src tensor no contiguous!\n");
    return PELORA_E_NOT_SUPPORTED;
  }
  if (!pelora_tensor_is_contiguous(&dst->meta)) {
    KIT_LOG(PELORA_LOG_WRN, "Unsupported dst tensor no contiguous!\n");
    return PELORA_E_NOT_SUPPORTED;
  }
  pelora_tensor_shape_t s, d;
  completed(&src->meta, &s);
  completed(&dst->meta, &d);
  if (!in_buffer(src, s) || !in_buffer(dst, d)) return PELORA_E_INVALID_ARGUMENT;

  // Finds the outer axes to walk one by one. From the inside, an axis can stay in the block while
  // both strides are 1 or both sides agree in extent and stride. For {2,4} into {3,5}, axis 1 has
  // stride 1 on both sides, but axis 0 has strides 4 and 5, so k is 1.
  int k = 0;
  for (int i = kMaxDims - 1; i >= 0; --i) {
    bool unit = s.strides[i] == 1 && d.strides[i] == 1;
    bool same = s.dims[i] == d.dims[i] && s.strides[i] == d.strides[i];
    if (!unit && !same) {
      k = i + 1;
      break;
    }
  }
  if (k > 3) return PELORA_E_NOT_SUPPORTED;
  // A block is the run of elements inside the first k axes that both sides really hold. An axis
  // of extent 1 may carry any stride, so the stride of axis k - 1 is not the run's length.
  uint64_t run_s = 0, run_d = 0;
  // Neither call can fail, because in_buffer has already computed the reach over all axes.
  shape_reach(s, k, &run_s);
  shape_reach(d, k, &run_d);
  const uint64_t es = elem_size(s.elem_type);
  const uint64_t block = es * std::min(run_s, run_d);
  uint64_t ext[kMaxDims];
  // In the {2,4} into {3,5} example, two blocks of min(4, 5) = 4 elements move, from 0 to 0 and
  // from 4 to 5.
  for (int i = 0; i < k; ++i) ext[i] = std::min(s.dims[i], d.dims[i]);

  int status = 0;
  bool renamed = false;
  for_each_block(k, ext, s.strides, d.strides, [&](uint64_t a, uint64_t b) {
    pelora_buffer_t from, to;
    // Each block is presented as a temporary buffer with its own tensor's device handle, so a copy
    // between different devices takes the same path as one within host memory.
    buffer_temp(&from, src->data ? at(src->data, a * es) : nullptr, block, &src->buffer->hdl);
    buffer_temp(&to, dst->data ? at(dst->data, b * es) : nullptr, block, &dst->buffer->hdl);
    int rc = pelora_buffer_copy(&from, &to);
    // A failed block does not stop the others, and the codes are merged bit by bit. Test the
    // result only for zero; after a failure dst may be partly written.
    status |= rc;
    if (rc == 0 && !renamed) {
      // dst takes the source's name with the first block that succeeds, even if a later one fails.
      set_name(dst, src->name);
      renamed = true;
    }
  });
  return status;
}

PELORA_API int pelora_tensor_contiguous(pelora_tensor_t *tensor) {
  if (!tensor) return PELORA_E_INVALID_HANDLE;
  pelora_tensor_shape_t m;
  if (!tensor->buffer || !completed(&tensor->meta, &m)) return PELORA_E_INVALID_ARGUMENT;
  // Returns without touching the shape, so unusual strides on axes of extent 1 stay as they are.
  if (is_contiguous_completed(m)) return 0;
  // The elements move with host memory moves.
  if (pelora_buffer_mem_type(tensor->buffer) != PELORA_MEM_HOST) return PELORA_E_NOT_SUPPORTED;
  if (!in_buffer(tensor, m)) return PELORA_E_INVALID_ARGUMENT;

  pelora_tensor_shape_t packed = m;
  contiguous_strides(m, packed.strides);
  const int k = strided_axes(m, packed.strides);
  const uint64_t es = elem_size(m.elem_type);
  uint64_t block = es;
  // Axes from k on are already packed, so their extents multiply to one solid run: three elements
  // for extents {2,3} with strides {4,1}.
  for (int i = k; i < kMaxDims; ++i) block *= m.dims[i];

  // In place needs both conditions: the record starts at the buffer's beginning, and no other
  // record holds the buffer.
  if (tensor->data == tensor->buffer->data && pelora_buffer_get_ref_cnt(tensor->buffer) == 1) {
    compact_in_place(tensor, m, packed.strides, k, block);
    // The elements are already packed; this installs the matching strides and passes the smaller
    // span to the buffer.
    return pelora_tensor_reshape(tensor, &packed);
  }
  // Region views and records sharing the buffer: compacting in place would rewrite elements that
  // other records still read with the old strides, so this record moves to a buffer of its own.
  uint64_t span = 0;
  shape_span(packed, &span);
  pelora_buffer_t *own = pelora_buffer_alloc(span, PELORA_MEM_HOST);
  // Nothing has been changed yet, so the tensor stays usable with its old strides.
  if (!own) return PELORA_E_OUT_OF_MEMORY;
  for_each_block(k, m.dims, m.strides, packed.strides, [&](uint64_t from, uint64_t to) {
    memcpy(at(own->data, to * es), at(tensor->data, from * es), block);
  });
  // The old buffer is let go only after the last block has been read from it.
  pelora_buffer_free(&tensor->buffer);
  tensor->buffer = own;
  tensor->data = own->data;
  tensor->meta = packed;
  return 0;
}

// Changes the shape and the buffer's size but moves no elements into a new order.
PELORA_API int pelora_tensor_reshape(pelora_tensor_t *tensor, const pelora_tensor_shape_t *shape) {
  pelora_tensor_shape_t m;
  uint64_t span;
  if (!tensor || !completed(shape, &m) || !shape_span(m, &span)) {
    return PELORA_E_INVALID_ARGUMENT;
  }
  pelora_buffer_t *b = tensor->buffer;
  if (!b) return PELORA_E_INVALID_ARGUMENT;
  // A region view keeps its place inside the buffer.
  uint64_t offset = 0, need;
  if (b->data) {
    if (addr(tensor->data) < addr(b->data)) return PELORA_E_INVALID_ARGUMENT;
    offset = addr(tensor->data) - addr(b->data);
    if (offset > b->capacity) return PELORA_E_INVALID_ARGUMENT;
  }
  // A view 24 bytes into its buffer that needs a span of 32 asks for 56 bytes in total.
  if (!add_u64(offset, span, &need)) return PELORA_E_INVALID_ARGUMENT;
  int rc = pelora_buffer_resize(b, need);
  // The block may have moved; the shape changes only when the buffer holds the new span.
  tensor->data = b->data ? at(b->data, offset) : nullptr;
  if (b->capacity >= need) tensor->meta = m;
  return rc;
}

// ranges holds a begin and an end for each of the first n axes, the end excluded; later axes stay
// whole. Extents {4,5} with strides {5,1} and ranges 1,3,2,9 give extents {2,3}, starting 1 x 5 +
// 2 = 7 elements in.
PELORA_API pelora_tensor_t *pelora_tensor_roi(pelora_tensor_t *tensor, int32_t n,
                                              const int32_t *ranges) {
  if (!tensor || n > kMaxDims || (n > 0 && !ranges)) return nullptr;
  pelora_tensor_t *view = pelora_tensor_ref(tensor);
  if (!view) return nullptr;
  const uint64_t es = elem_size(view->meta.elem_type);
  // Negative bounds become 0 and large ones the extent, so a range reaching past the tensor is
  // cut, not refused.
  auto clip = [](int32_t v, uint64_t extent) {
    return v < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(v), extent);
  };
  for (int32_t i = 0; i < n; ++i) {
    uint64_t extent = view->meta.dims[i];
    uint64_t begin = clip(ranges[2 * i], extent), end = clip(ranges[2 * i + 1], extent);
    if (end <= begin) {
      pelora_tensor_free(&view);
      return nullptr;
    }
    // Only the start and the extents change. The strides stay those of the parent, which is why a
    // view is usually not contiguous.
    if (view->data) view->data = at(view->data, es * begin * view->meta.strides[i]);
    view->meta.dims[i] = end - begin;
  }
  if (pelora_tensor_capacity(&view->meta) == 0) pelora_tensor_free(&view);
  return view;
}

PELORA_API int pelora_tensor_reset(pelora_tensor_t *tensor, int value) {
  pelora_tensor_shape_t m;
  if (!tensor || !tensor->buffer || !completed(&tensor->meta, &m) || !in_buffer(tensor, m)) {
    return PELORA_E_INVALID_ARGUMENT;
  }
  // The fill goes through the device's own memset, so the tensor need not be in host memory.
  const pelora_dev_hdl_t *hdl = pelora_buffer_dev_hdl(tensor->buffer);
  const pelora_device_ops_t *ops = device_ops(hdl);
  if (!ops || !ops->memset || !hdl->instance) return PELORA_E_INVALID_ARGUMENT;
  uint64_t c[kMaxDims];
  contiguous_strides(m, c);
  const int k = strided_axes(m, c);
  const uint64_t es = elem_size(m.elem_type);
  if (k == 0) {
    uint64_t span = 0;
    shape_span(m, &span);
    if (span == 0) return 0;
    return ops->memset(hdl->instance, hdl->id, tensor->data, value, span);
  }
  if (k > 3) return PELORA_E_NOT_SUPPORTED;
  // Axis k and those inside it are packed, so dims[k] x strides[k] is the length of their run.
  // With extents {2,3} and strides {4,1}, three elements are set at 0 and three at 4; the gap at 3
  // is left alone.
  const uint64_t block = es * m.dims[k] * m.strides[k];
  if (block == 0) return 0;
  bool failed = false;
  for_each_block(k, m.dims, m.strides, m.strides, [&](uint64_t off, uint64_t) {
    if (ops->memset(hdl->instance, hdl->id, at(tensor->data, off * es), value, block) != 0) {
      // The remaining blocks are still filled, and the caller gets PELORA_E_FAIL in place of the
      // device's code.
      failed = true;
    }
  });
  return failed ? PELORA_E_FAIL : 0;
}

PELORA_API void *pelora_tensor_raw_pointer(const pelora_tensor_t *tensor) {
  return tensor ? tensor->data : nullptr;
}

PELORA_API int pelora_tensor_mem_type(const pelora_tensor_t *tensor) {
  return tensor ? pelora_buffer_mem_type(tensor->buffer) : -1;
}

// Indices are not checked against the extents; the caller must keep them in range.
PELORA_API void *pelora_tensor_data_at(const pelora_tensor_t *tensor, uint64_t i0, uint64_t i1,
                                       uint64_t i2, uint64_t i3) {
  if (!tensor) return nullptr;
  uint64_t off = pelora_tensor_calc_offset(&tensor->meta, i0, i1, i2, i3);
  return at(tensor->data, off * elem_size(tensor->meta.elem_type));
}

// offset counts elements, not bytes, as the pelora_tensor_calc_offset functions return it.
PELORA_API void *pelora_tensor_data_at_ex(const pelora_tensor_t *tensor, uint64_t offset) {
  if (!tensor) return nullptr;
  return at(tensor->data, offset * elem_size(tensor->meta.elem_type));
}

// Covers the first four axes; any further index counts as 0. Pass 0 for axes the shape does not
// have, because their completed stride is 1 and would still add to the offset.
PELORA_API uint64_t pelora_tensor_calc_offset(const pelora_tensor_shape_t *shape, uint64_t i0,
                                              uint64_t i1, uint64_t i2, uint64_t i3) {
  if (!shape) return 0;
  const uint64_t *s = shape->strides;
  return i0 * s[0] + i1 * s[1] + i2 * s[2] + i3 * s[3];
}

PELORA_API uint64_t pelora_tensor_calc_offset_ex(const pelora_tensor_shape_t *shape,
                                                 const uint64_t *index) {
  if (!shape || !index) return 0;
  uint64_t n = std::min<uint64_t>(shape->ndims, kMaxDims), off = 0;
  for (uint64_t i = 0; i < n; ++i) off += index[i] * shape->strides[i];
  return off;
}

// Multiplies extents and ignores strides, unlike pelora_tensor_capacity: {2,3} with strides {4,1}
// and 4-byte elements counts 6 elements but has a capacity of 32 bytes. An overflow gives 0.
PELORA_API uint64_t pelora_tensor_count(const pelora_tensor_shape_t *shape) {
  if (!shape) return 0;
  uint64_t n = std::min<uint64_t>(shape->ndims, kMaxDims), count = shape->dims[0];
  for (uint64_t i = 1; i < n; ++i) {
    if (!mul_u64(count, shape->dims[i], &count)) return 0;
  }
  return count;
}

// Uses the shape as it is, without completing it, so a stride of 0 on axis 0 gives 0.
PELORA_API uint64_t pelora_tensor_capacity(const pelora_tensor_shape_t *shape) {
  uint64_t bytes;
  return shape && shape_span(*shape, &bytes) ? bytes : 0;
}

// Completion works on a copy, so zero strides count as contiguous and the caller's shape is not
// changed. An invalid shape gives 0.
PELORA_API int pelora_tensor_is_contiguous(const pelora_tensor_shape_t *shape) {
  pelora_tensor_shape_t m;
  return completed(shape, &m) && is_contiguous_completed(m) ? 1 : 0;
}

PELORA_API pelora_tensor_shape_t *pelora_tensor_generate_contiguous_shape(
    pelora_tensor_shape_t *shape, int elem_type, uint64_t ndims, const uint64_t *dims) {
  if (!shape) return nullptr;
  *shape = pelora_tensor_shape_t{};
  shape->elem_type = elem_type;
  shape->ndims = std::min<uint64_t>(ndims, kMaxDims);
  if (dims) memcpy(shape->dims, dims, shape->ndims * sizeof(uint64_t));
  // The strides are still zero here, so completion fills in contiguous ones. Its result is not
  // passed on: the pointer comes back even for an invalid type or a zero extent, as when dims is
  // null.
  shape_complete(shape);
  return shape;
}

}  // extern "C"
