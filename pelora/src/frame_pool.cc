// Frame pools: pixel buffers of one layout, created on demand up to a capacity and recycled once
// every frame over them is gone. The pool holds one reference on each entry's view, so an entry is
// idle exactly when that count is 1.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "mutex_guard.h"
#include "frame_internal.h"

namespace {

struct Entry {
  Entry *next, *prev;
  pelora_buffer_t *backing;  // the allocation
  pelora_buffer_t *view;     // over the backing memory; frames reference the view
};

}  // namespace

struct pelora_frame_pool_t {
  pthread_mutex_t mutex;  // guards entries
  uint64_t frame_size;
  uint64_t capacity;
  pelora_video_param_t param;  // strides completed
  int32_t mem_type;
  Entry entries;  // circular list head, oldest first
  // Every buffer of the pool lives on the binding of the thread that created it, so frames
  // recycled across threads all belong to one device. args is the pool's own copy; the hold
  // keeps that device loaded while the pool may still allocate on it.
  pelora_dev_hdl_t hdl;
  pelora_plugin_hold_t *hold;
};

using namespace pelora::lib;

namespace {

// The view's last reference: only after the pool has let go of the entry.
void release_entry(void *arg, pelora_buffer_t *) {
  auto *e = static_cast<Entry *>(arg);
  pelora_buffer_free(&e->backing);
  free(e);
}

// Caller holds the lock.
Entry *add_entry(pelora_frame_pool_t *pool) {
  auto *e = static_cast<Entry *>(calloc(1, sizeof(Entry)));
  if (!e) return nullptr;
  e->backing = buffer_alloc_on(&pool->hdl, pelora_plugin_hold_ref(pool->hold), pool->frame_size);
  if (e->backing) {
    e->view = buffer_wrap(e->backing->data, pool->frame_size, &pool->hdl,
                          pelora_plugin_hold_ref(pool->hold), release_entry, e);
  }
  if (!e->view) {
    if (e->backing) pelora_buffer_free(&e->backing);
    free(e);
    return nullptr;
  }
  Entry *head = &pool->entries;
  e->prev = head->prev;
  e->next = head;
  head->prev->next = e;
  head->prev = e;
  return e;
}

bool idle(const Entry *e) { return pelora_buffer_get_ref_cnt(e->view) == 1; }

}  // namespace

extern "C" {

PELORA_API pelora_frame_pool_t *pelora_frame_pool_alloc(int mem_type, pelora_video_param_t *param,
                                                        uint64_t capacity) {
  if (!param) return nullptr;
  const int64_t size = frame_layout(param->pixfmt, param->width, param->height, param->stride);
  if (size <= 0) return nullptr;
  const pelora_dev_hdl_t *hdl = creation_binding(mem_type);
  if (!hdl) return nullptr;
  auto *pool = static_cast<pelora_frame_pool_t *>(calloc(1, sizeof(pelora_frame_pool_t)));
  if (!pool) return nullptr;
  pool->hdl = *hdl;
  pool->hdl.args = nullptr;
  pool->hold = binding_hold(hdl);
  if (!pool->hold || (hdl->args && !(pool->hdl.args = strdup(hdl->args))) ||
      pthread_mutex_init(&pool->mutex, nullptr) != 0) {
    pelora_plugin_hold_free(&pool->hold);
    free(pool->hdl.args);
    free(pool);
    return nullptr;
  }
  pool->frame_size = static_cast<uint64_t>(size);
  pool->capacity = capacity;
  pool->param = *param;
  pool->mem_type = mem_type;
  pool->entries.next = pool->entries.prev = &pool->entries;
  return pool;
}

PELORA_API pelora_frame_t *pelora_frame_pool_get(pelora_frame_pool_t *pool) {
  if (!pool) return nullptr;
  pelora::MutexGuard lock(&pool->mutex);
  Entry *head = &pool->entries, *entry = nullptr;
  uint64_t count = 0;
  for (Entry *e = head->next; e != head && !entry; e = e->next, ++count) {
    if (idle(e)) entry = e;
  }
  if (!entry && count < pool->capacity) entry = add_entry(pool);
  if (!entry) return nullptr;
  const pelora_video_param_t &p = pool->param;
  pelora_frame_t *f = frame_record(p.pixfmt, p.width, p.height, p.stride, 0, -1);
  if (!f) return nullptr;
  plane_split(f, pelora_buffer_ref(entry->view));
  return f;
}

PELORA_API void pelora_frame_pool_free(pelora_frame_pool_t **pool) {
  if (!pool || !*pool) return;
  pelora_frame_pool_t *p = *pool;
  *pool = nullptr;
  {
    pelora::MutexGuard lock(&p->mutex);
    Entry *head = &p->entries;
    for (Entry *e = head->prev, *prev; e != head; e = prev) {
      prev = e->prev;  // e may be gone once its view is dropped
      pelora_buffer_t *view = e->view;
      pelora_buffer_free(&view);
    }
  }
  pthread_mutex_destroy(&p->mutex);
  pelora_plugin_hold_free(&p->hold);
  free(p->hdl.args);
  free(p);
}

PELORA_API uint64_t pelora_frame_pool_allocated(const pelora_frame_pool_t *pool) {
  if (!pool) return 0;
  pelora::MutexGuard lock(&pool->mutex);
  uint64_t n = 0;
  for (const Entry *e = pool->entries.next; e != &pool->entries; e = e->next) ++n;
  return n;
}

PELORA_API uint64_t pelora_frame_pool_usage(const pelora_frame_pool_t *pool) {
  if (!pool) return 0;
  pelora::MutexGuard lock(&pool->mutex);
  uint64_t n = 0;
  for (const Entry *e = pool->entries.next; e != &pool->entries; e = e->next) n += !idle(e);
  return n;
}

PELORA_API uint64_t pelora_frame_pool_capacity(const pelora_frame_pool_t *pool) {
  return pool ? pool->capacity : 0;
}

PELORA_API int pelora_frame_pool_mem_type(const pelora_frame_pool_t *pool) {
  return pool ? pool->mem_type : -1;
}

PELORA_API pelora_video_param_t pelora_frame_pool_video_param(const pelora_frame_pool_t *pool) {
  pelora_video_param_t p;
  memset(&p, 0, sizeof(p));
  return pool ? pool->param : p;
}

}  // extern "C"
