// Buffers: every byte movement goes through the device table of the binding a buffer carries, so
// host and device memory share one code path.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "buffer_internal.h"
#include "live_objects.h"
#include "pelora/pelora_env.h"

namespace pelora::lib {

namespace {

uint8_t *at(void *p, uint64_t offset) { return static_cast<uint8_t *>(p) + offset; }
const uint8_t *at(const void *p, uint64_t offset) {
  return static_cast<const uint8_t *>(p) + offset;
}

// Memory the device allocated goes back through its free slot.
void device_release(void *, pelora_buffer_t *b) {
  const pelora_device_ops_t *ops = device_ops(&b->hdl);
  if (b->hdl.instance && ops && ops->free && b->data) {
    ops->free(b->hdl.instance, b->hdl.id, b->data);
  }
}

// Drops one reference; the last one runs the release and frees the record. The count left.
int unref(pelora_buffer_t *b) {
  int before = pelora_atomic_dec(&b->ref_cnt);
  if (before == 1) {
    live_buffer_gone(b);  // a printed address of it is no longer read back
    if (b->release) b->release(b->release_arg, b);
    free(b->hdl.args);
    pelora_plugin_hold_free(&b->hold);  // the device may go once nothing calls it
    free(b);
  }
  return before - 1;
}

void release_parent(void *parent, pelora_buffer_t *) {
  unref(static_cast<pelora_buffer_t *>(parent));
}

// A mapped view: unmap when the device can, and always let go of the parent.
void release_mapped(void *parent, pelora_buffer_t *view) {
  auto *p = static_cast<pelora_buffer_t *>(parent);
  const pelora_device_ops_t *ops = device_ops(&p->hdl);
  if (ops && ops->unmap) ops->unmap(p->hdl.instance, view->data);
  unref(p);
}

int plan_memcpy(const CopyPlan &plan, const pelora_buffer_t *src, const void *from,
                const pelora_buffer_t *dst, void *to, uint64_t n) {
  return plan.ops->memcpy(plan.performer->instance, src->hdl.id, from, dst->hdl.id, to, n,
                          plan.kind);
}

// A 2D copy without waiting: the device's 2D slot, else row by row (stopping at a failing row).
int plan_copy2D(const CopyPlan &plan, const pelora_buffer_t *src, const void *from,
                uint64_t src_pitch, const pelora_buffer_t *dst, void *to, uint64_t dst_pitch,
                uint64_t width, uint64_t rows) {
  const pelora_device_ops_t *ops = plan.ops;
  if (ops->memcpy2D) {
    return ops->memcpy2D(plan.performer->instance, src->hdl.id, from, src_pitch, dst->hdl.id, to,
                         dst_pitch, width, rows, plan.kind);
  }
  for (uint64_t r = 0; r < rows; ++r) {
    int rc = plan_memcpy(plan, src, at(from, r * src_pitch), dst, at(to, r * dst_pitch), width);
    if (rc != 0) return rc;
  }
  return 0;
}

// Geometry of a 2D copy. Both sides' whole extents are checked, starting rows and offsets
// included, so no row is read or written outside its buffer.
struct Rect {
  uint64_t offset, row, pitch;
};

// Last byte + 1 that rows rows of width bytes reach on one side; false on overflow.
bool rect_end(const Rect &r, uint64_t width, uint64_t rows, uint64_t *end) {
  uint64_t last_row, start;
  return add_u64(r.row, rows - 1, &last_row) && mul_u64(last_row, r.pitch, &start) &&
         add_u64(start, r.offset, &start) && add_u64(start, width, end);
}

// 0 with the destination size the copy leaves; -1 and the message when a side is too small.
int check_2d(const pelora_buffer_t *src, const Rect &s, const pelora_buffer_t *dst,
             const Rect &d, uint64_t width, uint64_t rows, uint64_t *dst_size) {
  uint64_t src_need, src_end = 0, dst_end = 0;
  bool ok = width <= s.pitch && width <= d.pitch && mul_u64(width, rows, &src_need) &&
            src_need <= src->size && mul_u64(d.pitch, rows, dst_size) &&
            *dst_size <= dst->capacity;
  if (ok && rows > 0) {
    ok = rect_end(s, width, rows, &src_end) && src_end <= src->size &&
         rect_end(d, width, rows, &dst_end) && dst_end <= dst->capacity;
  }
  if (!ok) {
    KIT_LOG(PELORA_LOG_ERR, "Destination buffer insufficient!\n");
    return PELORA_E_INVALID_ARGUMENT;
  }
  return 0;
}

// Everything the 2D copies share up to the first device call.
struct Copy2D {
  CopyPlan plan;
  const void *from;
  void *to;
  uint64_t dst_size;
  bool empty;  // no byte to move
};

int prepare_2d(const pelora_buffer_t *src, const Rect &s, pelora_buffer_t *dst, const Rect &d,
               uint64_t width, uint64_t rows, Copy2D *c) {
  if (!buffer_valid(src) || !buffer_valid(dst)) return PELORA_E_INVALID_ARGUMENT;
  int rc = check_2d(src, s, dst, d, width, rows, &c->dst_size);
  if (rc != 0) return rc;
  rc = copy_plan(src, dst, &c->plan);
  if (rc != 0) return rc;
  c->empty = width == 0 || rows == 0;
  // The extents were checked above, so both addresses lie within their blocks.
  c->from = c->empty ? nullptr : at(src->data, s.offset + s.row * s.pitch);
  c->to = c->empty ? nullptr : at(dst->data, d.offset + d.row * d.pitch);
  return 0;
}

pelora_buffer_async_t *completed_handle(pelora_buffer_t *dst) {
  auto *h = static_cast<pelora_buffer_async_t *>(calloc(1, sizeof(pelora_buffer_async_t)));
  if (h) h->dst = dst;
  return h;
}

void pending_handle(pelora_buffer_async_t *h, const CopyPlan &plan, void *event, uint64_t size) {
  h->hdl = *plan.performer;
  h->hdl.args = nullptr;  // the binding's text is not ours to keep
  // The buffers may go before the await, which still calls the performer.
  h->hold = pelora_plugin_hold_ref(plan.hold);
  h->event = event;
  h->size = size;
}

// Growth in two steps, so that a source inside the old block can still be read before that block
// is released. begin: a new zeroed block of n bytes holding the old capacity's bytes; the buffer
// itself is unchanged unless the copy failed on a device that cannot free the new block again.
void grow_commit(pelora_buffer_t *b, void *block, uint64_t n) {
  if (b->data) {
    if (b->release) b->release(b->release_arg, b);  // while data still names the old block
    b->release = device_release;
    b->release_arg = nullptr;
  }
  b->data = block;
  b->size = b->capacity = n;
}

int grow_begin(pelora_buffer_t *b, uint64_t n, void **block) {
  const pelora_device_ops_t *ops = device_ops(&b->hdl);
  if (!ops || !ops->calloc) return PELORA_E_NOT_SUPPORTED;
  CopyPlan self{};
  if (b->data) {
    int rc = copy_plan(b, b, &self);
    if (rc != 0) return rc;
    if (!ops->memcpy) return PELORA_E_NOT_SUPPORTED;
  }
  void *fresh = ops->calloc(b->hdl.instance, b->hdl.id, 1, n);
  if (!fresh) return PELORA_E_INVALID_ARGUMENT;
  if (b->data) {
    int rc = plan_memcpy(self, b, b->data, b, fresh, b->capacity);
    if (rc != 0) {
      if (ops->free) {
        ops->free(b->hdl.instance, b->hdl.id, fresh);
      } else {
        grow_commit(b, fresh, n);
      }
      return rc;
    }
  }
  *block = fresh;
  return 0;
}

// Gives back a block from grow_begin that is not going to be used; commits when it cannot.
void grow_abandon(pelora_buffer_t *b, void *block, uint64_t n) {
  const pelora_device_ops_t *ops = device_ops(&b->hdl);
  if (ops && ops->free) {
    ops->free(b->hdl.instance, b->hdl.id, block);
  } else {
    uint64_t size = b->size;
    grow_commit(b, block, n);
    b->size = size;
  }
}

}  // namespace

const pelora_device_ops_t *device_ops(const pelora_dev_hdl_t *hdl) {
  return hdl && hdl->plugin ? static_cast<const pelora_device_ops_t *>(hdl->plugin->ops) : nullptr;
}

// The host is the device whose record is named exactly "host".
int record_mem_type(const pelora_plugin_t *record) {
  if (!record) return -1;
  return memcmp(record->name, "host", 5) == 0 ? PELORA_MEM_HOST : PELORA_MEM_DEVICE;
}

int binding_mem_type(const pelora_dev_hdl_t *hdl) {
  return hdl && hdl->instance ? record_mem_type(hdl->plugin) : -1;
}

bool buffer_valid(const pelora_buffer_t *b) { return b && (b->data || b->capacity == 0); }

bool buffer_ref_if_alive(pelora_buffer_t *b) {
  // Conditional, so a buffer whose last reference is already going is never brought back.
  int32_t seen = pelora_atomic_get(&b->ref_cnt);
  while (seen > 0) {
    if (__atomic_compare_exchange_n(&b->ref_cnt, &seen, seen + 1, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
      return true;
    }
  }
  return false;
}

const pelora_dev_hdl_t *creation_binding(int mem_type) {
  const pelora_dev_hdl_t *hdl = nullptr;
  if (mem_type == PELORA_MEM_DEVICE) {
    if (pelora_device_get_type() != 1) {
      KIT_LOG(PELORA_LOG_ERR, "Device environment not initialized!\n");
      return nullptr;
    }
    hdl = pelora_device_get_handle();
  } else if (mem_type == PELORA_MEM_HOST) {
    hdl = pelora_device_get_host();
  } else {
    KIT_LOG(PELORA_LOG_ERR, "Invalid device type!\n");
    return nullptr;
  }
  return hdl && hdl->instance ? hdl : nullptr;
}

namespace {

// The record alone; the caller gives it its hold.
pelora_buffer_t *record_over(void *data, uint64_t size, const pelora_dev_hdl_t *hdl,
                             pelora_buffer_release_t release, void *release_arg) {
  auto *b = static_cast<pelora_buffer_t *>(calloc(1, sizeof(pelora_buffer_t)));
  if (!b) return nullptr;
  b->hdl = *hdl;
  // The binding frees its text when the thread unbinds; the buffer may live longer.
  b->hdl.args = nullptr;
  if (hdl->args && !(b->hdl.args = strdup(hdl->args))) {
    free(b);
    return nullptr;
  }
  b->data = data;
  pelora_atomic_set(&b->ref_cnt, 1);
  b->size = b->capacity = size;
  b->release = release;
  b->release_arg = release_arg;
  return b;
}

}  // namespace

pelora_buffer_t *buffer_wrap(void *data, uint64_t size, const pelora_dev_hdl_t *hdl,
                             pelora_plugin_hold_t *hold, pelora_buffer_release_t release,
                             void *release_arg) {
  pelora_buffer_t *b = nullptr;
  if ((data == nullptr) == (size == 0) && hdl && hdl->instance && hold) {
    b = record_over(data, size, hdl, release, release_arg);
  }
  if (b) {
    b->hold = hold;
  } else {
    pelora_plugin_hold_free(&hold);
  }
  return b;
}

pelora_buffer_t *buffer_alloc_on(const pelora_dev_hdl_t *hdl, pelora_plugin_hold_t *hold,
                                 uint64_t size) {
  const pelora_device_ops_t *ops = device_ops(hdl);
  pelora_buffer_t *b = nullptr;
  if (hdl && hdl->instance && hold && ops && ops->calloc) {
    void *data = size != 0 ? ops->calloc(hdl->instance, hdl->id, 1, size) : nullptr;
    if (size == 0 || data) b = record_over(data, size, hdl, device_release, nullptr);
    // Given back while the hold still keeps the device.
    if (!b && data && ops->free) ops->free(hdl->instance, hdl->id, data);
  }
  if (b) {
    b->hold = hold;
  } else {
    pelora_plugin_hold_free(&hold);
  }
  return b;
}

int copy_plan(const pelora_buffer_t *src, const pelora_buffer_t *dst, CopyPlan *plan) {
  int s = src ? binding_mem_type(&src->hdl) : -1;
  int d = dst ? binding_mem_type(&dst->hdl) : -1;
  if (s < 0 || d < 0) return PELORA_E_INVALID_ARGUMENT;
  if (src->hdl.instance == dst->hdl.instance) {
    *plan = {PELORA_MEMCPY_DEVICE_TO_DEVICE, &src->hdl, nullptr, nullptr};
  } else if (d == PELORA_MEM_DEVICE) {
    *plan = {PELORA_MEMCPY_HOST_TO_DEVICE, &dst->hdl, nullptr, nullptr};
  } else if (s == PELORA_MEM_DEVICE) {
    *plan = {PELORA_MEMCPY_DEVICE_TO_HOST, &src->hdl, nullptr, nullptr};
  } else {
    return PELORA_E_INVALID_ARGUMENT;  // two host sides that are not one host
  }
  plan->ops = device_ops(plan->performer);
  plan->hold = plan->performer == &src->hdl ? src->hold : dst->hold;
  return plan->ops ? 0 : PELORA_E_NOT_SUPPORTED;
}

}  // namespace pelora::lib

using namespace pelora::lib;

extern "C" {

PELORA_API pelora_buffer_t *pelora_buffer_alloc(uint64_t size, int mem_type) {
  const pelora_dev_hdl_t *hdl = creation_binding(mem_type);
  return buffer_alloc_on(hdl, binding_hold(hdl), size);
}

PELORA_API pelora_buffer_t *pelora_buffer_make(void *data, uint64_t size, int mem_type,
                                               pelora_buffer_release_t release,
                                               void *release_arg) {
  const pelora_dev_hdl_t *hdl = creation_binding(mem_type);
  return buffer_wrap(data, size, hdl, binding_hold(hdl), release, release_arg);
}

PELORA_API pelora_buffer_t *pelora_buffer_ref(pelora_buffer_t *buffer) {
  if (buffer) pelora_atomic_inc(&buffer->ref_cnt);
  return buffer;
}

PELORA_API int pelora_buffer_free(pelora_buffer_t **buffer) {
  if (!buffer || !*buffer) return PELORA_E_INVALID_ARGUMENT;
  pelora_buffer_t *b = *buffer;
  *buffer = nullptr;
  return unref(b);
}

PELORA_API pelora_buffer_t *pelora_buffer_duplicate(const pelora_buffer_t *buffer) {
  if (!buffer_valid(buffer)) return nullptr;
  pelora_buffer_t *copy = pelora_buffer_alloc(buffer->size, pelora_buffer_mem_type(buffer));
  if (copy && pelora_buffer_copy(buffer, copy) != 0) pelora_buffer_free(&copy);
  return copy;
}

PELORA_API pelora_buffer_t *pelora_buffer_slice(pelora_buffer_t *buffer, uint64_t offset,
                                                uint64_t length) {
  // Written so that no sum can wrap: offset + length <= size.
  if (!buffer_valid(buffer) || length == 0 || length > buffer->size ||
      offset > buffer->size - length) {
    KIT_LOG(PELORA_LOG_ERR, "[%s] invalid parameters.\n", "pelora_buffer_slice");
    return nullptr;
  }
  // The view lives on the parent's device, whatever the calling thread is bound to.
  pelora_atomic_inc(&buffer->ref_cnt);
  pelora_buffer_t *view =
      buffer_wrap(at(buffer->data, offset), length, &buffer->hdl,
                  pelora_plugin_hold_ref(buffer->hold), release_parent, buffer);
  if (!view) unref(buffer);
  return view;
}

PELORA_API pelora_buffer_t *pelora_buffer_map(pelora_buffer_t *buffer) {
  if (!buffer_valid(buffer)) return nullptr;
  const pelora_device_ops_t *ops = device_ops(&buffer->hdl);
  if (!buffer->hdl.instance || !ops || !ops->map) return nullptr;
  int view_type = binding_mem_type(&buffer->hdl) == PELORA_MEM_HOST ? PELORA_MEM_DEVICE
                                                                    : PELORA_MEM_HOST;
  pelora_atomic_inc(&buffer->ref_cnt);
  void *mapped = ops->map(buffer->hdl.instance, buffer->data);
  pelora_buffer_t *view =
      pelora_buffer_make(mapped, buffer->size, view_type, release_mapped, buffer);
  if (!view) {
    if (mapped && ops->unmap) ops->unmap(buffer->hdl.instance, mapped);
    unref(buffer);
  }
  return view;
}

PELORA_API void *pelora_buffer_raw_pointer(const pelora_buffer_t *buffer) {
  return buffer ? buffer->data : nullptr;
}

PELORA_API uint64_t pelora_buffer_size(const pelora_buffer_t *buffer) {
  return buffer ? buffer->size : 0;
}

PELORA_API uint64_t pelora_buffer_capacity(const pelora_buffer_t *buffer) {
  return buffer ? buffer->capacity : 0;
}

PELORA_API int pelora_buffer_get_ref_cnt(const pelora_buffer_t *buffer) {
  return buffer ? pelora_atomic_get(const_cast<volatile int32_t *>(&buffer->ref_cnt)) : 0;
}

PELORA_API const pelora_dev_hdl_t *pelora_buffer_dev_hdl(const pelora_buffer_t *buffer) {
  return buffer ? &buffer->hdl : nullptr;
}

PELORA_API int pelora_buffer_mem_type(const pelora_buffer_t *buffer) {
  return buffer ? record_mem_type(buffer->hdl.plugin) : -1;
}

PELORA_API int pelora_buffer_mem_device_id(const pelora_buffer_t *buffer) {
  return buffer ? buffer->hdl.id : -1;
}

PELORA_API const char *pelora_buffer_mem_device_name(const pelora_buffer_t *buffer) {
  return buffer && buffer->hdl.plugin ? buffer->hdl.plugin->name : nullptr;
}

PELORA_API int pelora_buffer_resize(pelora_buffer_t *buffer, uint64_t size) {
  if (!buffer) return PELORA_E_INVALID_ARGUMENT;
  if (size <= buffer->capacity) {
    buffer->size = size;
    return 0;
  }
  void *block = nullptr;
  int rc = grow_begin(buffer, size, &block);
  if (rc == 0) grow_commit(buffer, block, size);
  return rc;
}

PELORA_API int pelora_buffer_shrink(pelora_buffer_t *buffer) {
  if (!buffer) return PELORA_E_INVALID_ARGUMENT;
  if (buffer->size == buffer->capacity) return 0;
  // Views, pool blocks and caller memory were not allocated by the device: its free or realloc
  // must never see them.
  if (buffer->release != device_release) return PELORA_E_NOT_SUPPORTED;
  const pelora_device_ops_t *ops = device_ops(&buffer->hdl);
  const pelora_dev_hdl_t &hdl = buffer->hdl;
  if (buffer->size == 0) {
    if (!ops || !ops->free) return PELORA_E_NOT_SUPPORTED;
    if (buffer->data) {
      int rc = ops->free(hdl.instance, hdl.id, buffer->data);
      if (rc != 0) return rc;
    }
    buffer->data = nullptr;
    buffer->capacity = 0;
    return 0;
  }
  if (!ops || !ops->realloc) return PELORA_E_NOT_SUPPORTED;
  void *smaller = ops->realloc(hdl.instance, hdl.id, buffer->data, buffer->size);
  if (!smaller) return PELORA_E_INVALID_ARGUMENT;
  buffer->data = smaller;
  buffer->capacity = buffer->size;
  return 0;
}

PELORA_API int pelora_buffer_set(pelora_buffer_t *buffer, int value) {
  const pelora_device_ops_t *ops = buffer ? device_ops(&buffer->hdl) : nullptr;
  if (!ops || !ops->memset || !buffer->hdl.instance) return PELORA_E_INVALID_ARGUMENT;
  if (!buffer->data || buffer->size == 0) return 0;
  return ops->memset(buffer->hdl.instance, buffer->hdl.id, buffer->data, value, buffer->size);
}

PELORA_API int pelora_buffer_append(pelora_buffer_t *dst, const pelora_buffer_t *src) {
  if (!dst || !src) return PELORA_E_INVALID_ARGUMENT;
  if (src->size == 0) return 0;
  if (!buffer_valid(dst) || !buffer_valid(src)) return PELORA_E_INVALID_ARGUMENT;
  const uint64_t old_size = dst->size, n = src->size;
  uint64_t new_size;
  if (!add_u64(old_size, n, &new_size)) return PELORA_E_INVALID_ARGUMENT;
  CopyPlan plan;
  int rc = copy_plan(src, dst, &plan);
  if (rc != 0) return rc;
  if (!plan.ops->memcpy) return PELORA_E_NOT_SUPPORTED;
  if (new_size <= dst->capacity) {
    rc = plan_memcpy(plan, src, src->data, dst, at(dst->data, old_size), n);
    if (rc == 0) dst->size = new_size;
    return rc;
  }
  uint64_t capacity;
  if (!mul_u64(new_size, 2, &capacity)) return PELORA_E_INVALID_ARGUMENT;
  capacity = std::max<uint64_t>(capacity, 128);
  void *block = nullptr;
  rc = grow_begin(dst, capacity, &block);
  if (rc != 0) {
    dst->size = old_size;
    return rc;
  }
  // The source is read before the old block goes: it may be dst itself or a view of it.
  rc = plan_memcpy(plan, src, src->data, dst, at(block, old_size), n);
  if (rc != 0) {
    grow_abandon(dst, block, capacity);
    return rc;
  }
  grow_commit(dst, block, capacity);
  dst->size = new_size;
  return 0;
}

PELORA_API int pelora_buffer_append_and_free(pelora_buffer_t *dst, pelora_buffer_t **src) {
  if (!src) return PELORA_E_INVALID_ARGUMENT;
  int rc = pelora_buffer_append(dst, *src);
  if (rc == 0) pelora_buffer_free(src);
  return rc;
}

PELORA_API int pelora_buffer_append_data(pelora_buffer_t *dst, const void *data, uint64_t size) {
  if (!dst) return PELORA_E_INVALID_ARGUMENT;
  pelora_buffer_t bytes;
  buffer_temp(&bytes, const_cast<void *>(data), size, &dst->hdl);
  return pelora_buffer_append(dst, &bytes);
}

PELORA_API int pelora_buffer_copy(const pelora_buffer_t *src, pelora_buffer_t *dst) {
  if (!buffer_valid(src) || !buffer_valid(dst)) return PELORA_E_INVALID_ARGUMENT;
  if (src->size > dst->capacity) return PELORA_E_OUT_OF_MEMORY;
  CopyPlan plan;
  int rc = copy_plan(src, dst, &plan);
  if (rc != 0) return rc;
  if (!plan.ops->memcpy) return PELORA_E_NOT_SUPPORTED;
  if (src->data && dst->data) {
    rc = plan_memcpy(plan, src, src->data, dst, dst->data, src->size);
    if (rc != 0) return rc;
  }
  dst->size = src->size;
  return 0;
}

PELORA_API int pelora_buffer_copy2D(const pelora_buffer_t *src, uint64_t src_offset,
                                    uint64_t src_row, uint64_t src_pitch, pelora_buffer_t *dst,
                                    uint64_t dst_offset, uint64_t dst_row, uint64_t dst_pitch,
                                    uint64_t width, uint64_t rows) {
  Copy2D c;
  int rc = prepare_2d(src, {src_offset, src_row, src_pitch}, dst, {dst_offset, dst_row, dst_pitch},
                      width, rows, &c);
  if (rc != 0) return rc;
  if (!c.plan.ops->memcpy2D && !c.plan.ops->memcpy) return PELORA_E_NOT_SUPPORTED;
  if (!c.empty) {
    rc = plan_copy2D(c.plan, src, c.from, src_pitch, dst, c.to, dst_pitch, width, rows);
    if (rc != 0) return rc;
  }
  dst->size = c.dst_size;
  return 0;
}

PELORA_API int pelora_buffer_copy_async(const pelora_buffer_t *src, pelora_buffer_t *dst,
                                        pelora_buffer_async_t **handle) {
  if (!handle) return PELORA_E_INVALID_ARGUMENT;
  *handle = nullptr;
  if (!buffer_valid(src) || !buffer_valid(dst)) return PELORA_E_INVALID_ARGUMENT;
  if (src->size > dst->capacity) return PELORA_E_OUT_OF_MEMORY;
  CopyPlan plan;
  int rc = copy_plan(src, dst, &plan);
  if (rc != 0) return rc;
  const pelora_device_ops_t *ops = plan.ops;
  const bool async = ops->memcpy_async && ops->await;
  if (!async && !ops->memcpy) return PELORA_E_NOT_SUPPORTED;
  pelora_buffer_async_t *h = completed_handle(dst);
  if (!h) return PELORA_E_FAIL;
  const bool bytes = src->data && dst->data;
  if (async && bytes) {
    void *event = nullptr;
    rc = ops->memcpy_async(plan.performer->instance, src->hdl.id, src->data, dst->hdl.id,
                           dst->data, src->size, plan.kind, &event);
    if (rc == 0) pending_handle(h, plan, event, src->size);
  } else {
    rc = bytes ? plan_memcpy(plan, src, src->data, dst, dst->data, src->size) : 0;
    if (rc == 0) dst->size = src->size;
  }
  if (rc != 0) {
    free(h);
    return rc;
  }
  *handle = h;
  return 0;
}

PELORA_API int pelora_buffer_copy2D_async(const pelora_buffer_t *src, uint64_t src_offset,
                                          uint64_t src_row, uint64_t src_pitch,
                                          pelora_buffer_t *dst, uint64_t dst_offset,
                                          uint64_t dst_row, uint64_t dst_pitch, uint64_t width,
                                          uint64_t rows, pelora_buffer_async_t **handle) {
  if (!handle) return PELORA_E_INVALID_ARGUMENT;
  *handle = nullptr;
  Copy2D c;
  int rc = prepare_2d(src, {src_offset, src_row, src_pitch}, dst, {dst_offset, dst_row, dst_pitch},
                      width, rows, &c);
  if (rc != 0) return rc;
  const pelora_device_ops_t *ops = c.plan.ops;
  const bool async = ops->memcpy2D_async && ops->await;
  if (!async && !ops->memcpy2D && !ops->memcpy) return PELORA_E_NOT_SUPPORTED;
  pelora_buffer_async_t *h = completed_handle(dst);
  if (!h) return PELORA_E_FAIL;
  if (async && !c.empty) {
    void *event = nullptr;
    rc = ops->memcpy2D_async(c.plan.performer->instance, src->hdl.id, c.from, src_pitch,
                             dst->hdl.id, c.to, dst_pitch, width, rows, c.plan.kind, &event);
    if (rc == 0) pending_handle(h, c.plan, event, c.dst_size);
  } else {
    rc = c.empty ? 0
                 : plan_copy2D(c.plan, src, c.from, src_pitch, dst, c.to, dst_pitch, width, rows);
    if (rc == 0) dst->size = c.dst_size;
  }
  if (rc != 0) {
    free(h);
    return rc;
  }
  *handle = h;
  return 0;
}

PELORA_API int pelora_buffer_copy_await(pelora_buffer_async_t *handle, pelora_buffer_t **dst) {
  if (!handle) return PELORA_E_INVALID_HANDLE;
  if (dst) *dst = handle->dst;
  int rc = 0;
  if (handle->hdl.plugin) {  // still running
    const pelora_device_ops_t *ops = device_ops(&handle->hdl);
    if (ops && ops->await) rc = ops->await(handle->hdl.instance, handle->hdl.id, handle->event);
    if (rc == 0) rc = pelora_buffer_resize(handle->dst, handle->size);
  }
  pelora_plugin_hold_free(&handle->hold);
  free(handle);
  return rc;
}

}  // extern "C"
