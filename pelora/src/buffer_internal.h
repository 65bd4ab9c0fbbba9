// Inside libpelora: the buffer record and the helpers that pools, frames and tensors share.
#ifndef PELORA_LIB_BUFFER_INTERNAL_H
#define PELORA_LIB_BUFFER_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "pelora/pelora_buffer.h"
#include "pelora/pelora_device.h"
#include "kit_log.h"


struct pelora_buffer_t {
  void *data;              // NULL for an empty buffer
  pelora_dev_hdl_t hdl;    // copy of the binding; args is the buffer's own copy of the text
  volatile int32_t ref_cnt;
  uint64_t size;           // bytes in use, never above capacity
  uint64_t capacity;
  pelora_buffer_release_t release;
  void *release_arg;
  // Keeps the device plug-in's code and instance in place until the release has run; NULL only
  // for the caller-owned temporary records, which never run a release.
  pelora_plugin_hold_t *hold;
};

static_assert(offsetof(pelora_buffer_t, hdl) == 8, "pelora_buffer_t layout");
static_assert(offsetof(pelora_buffer_t, ref_cnt) == 40, "pelora_buffer_t layout");
static_assert(offsetof(pelora_buffer_t, size) == 48, "pelora_buffer_t layout");
static_assert(offsetof(pelora_buffer_t, capacity) == 56, "pelora_buffer_t layout");
static_assert(offsetof(pelora_buffer_t, release) == 64, "pelora_buffer_t layout");
static_assert(offsetof(pelora_buffer_t, release_arg) == 72, "pelora_buffer_t layout");
static_assert(offsetof(pelora_buffer_t, hold) == 80, "pelora_buffer_t layout");
static_assert(sizeof(pelora_buffer_t) == 88, "pelora_buffer_t layout");

struct pelora_buffer_async_t {
  pelora_dev_hdl_t hdl;  // the performer's binding (args not kept); all zero once completed
  void *event;           // from the device's asynchronous slot
  pelora_buffer_t *dst;
  uint64_t size;         // destination size to set when the copy completes
  pelora_plugin_hold_t *hold;  // on the performer's plug-in while the copy runs
};

namespace pelora::lib {

// Checked 64-bit arithmetic: false when the result would overflow.
inline bool add_u64(uint64_t a, uint64_t b, uint64_t *out) {
  return !__builtin_add_overflow(a, b, out);
}
inline bool mul_u64(uint64_t a, uint64_t b, uint64_t *out) {
  return !__builtin_mul_overflow(a, b, out);
}

// The binding's device table, NULL without record or table.
const pelora_device_ops_t *device_ops(const pelora_dev_hdl_t *hdl);
// 0 for the "host" device, 1 for any other, -1 for NULL.
int record_mem_type(const pelora_plugin_t *record);
// As record_mem_type for the binding's record; -1 also for a binding without instance.
int binding_mem_type(const pelora_dev_hdl_t *hdl);
// Not NULL and not holding capacity without data.
bool buffer_valid(const pelora_buffer_t *b);
// One more reference unless the last one has already been dropped (the record may then be about
// to be freed: the caller must know that it is not freed yet). True when the reference was added.
bool buffer_ref_if_alive(pelora_buffer_t *b);

// The binding that creation with a memory type uses: the host's for 0, the calling thread's
// device for 1. Logs "Invalid device type!" or "Device environment not initialized!" and gives
// NULL; also NULL (silently) without environment.
const pelora_dev_hdl_t *creation_binding(int mem_type);

// A new hold on the binding's device, when hdl is a binding of the core (creation_binding's
// result); NULL otherwise.
inline pelora_plugin_hold_t *binding_hold(const pelora_dev_hdl_t *hdl) {
  return pelora_device_hold(hdl);
}

// Zeroed memory of size bytes allocated on the given binding, freed through it; NULL without a
// binding, a hold on its device, calloc slot or memory. Takes over the hold: the buffer's own, or
// freed on failure.
pelora_buffer_t *buffer_alloc_on(const pelora_dev_hdl_t *hdl, pelora_plugin_hold_t *hold,
                                 uint64_t size);

// A new record (count 1, size = capacity = size) over data on the given binding. Takes over the
// hold on its device as buffer_alloc_on does. NULL when exactly one of data and size is zero,
// for no binding or hold, or no memory.
pelora_buffer_t *buffer_wrap(void *data, uint64_t size, const pelora_dev_hdl_t *hdl,
                             pelora_plugin_hold_t *hold, pelora_buffer_release_t release,
                             void *release_arg);
// Fills a caller-owned record (on the stack) as a view of size bytes at data on the binding,
// without release and without its own argument copy. Never pass it to pelora_buffer_free.
inline void buffer_temp(pelora_buffer_t *rec, void *data, uint64_t size,
                        const pelora_dev_hdl_t *hdl) {
  *rec = pelora_buffer_t{};
  rec->data = data;
  if (hdl) rec->hdl = *hdl;
  rec->ref_cnt = 1;
  rec->size = rec->capacity = size;
}

// Who performs a copy from src to dst and with which kind.
struct CopyPlan {
  int kind;                          // pelora_memcpy_kind_e
  const pelora_dev_hdl_t *performer;  // the binding of src or dst
  const pelora_device_ops_t *ops;     // its table
  pelora_plugin_hold_t *hold;         // the hold of that side's buffer
};
// 0; -1 when a side has no binding or both are host sides of different instances; -1000 when the
// performer has no table.
int copy_plan(const pelora_buffer_t *src, const pelora_buffer_t *dst, CopyPlan *plan);

}  // namespace pelora::lib

#endif
