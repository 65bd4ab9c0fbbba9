// Memory pools: one buffer cut into chunks of a fixed granularity; a block is a run of
// consecutive chunks, found first fit. The owner table names, per chunk, the block holding it.
#include <pthread.h>
#include <stdlib.h>

#include "mutex_guard.h"
#include "buffer_internal.h"
#include "pelora/pelora_env.h"
#include "pelora/pelora_mempool.h"

struct pelora_mempool_t {
  pelora_buffer_t *buffer;  // chunk_num x granularity bytes
  void **owner;             // per chunk: start address of its block, NULL when free
  uint64_t chunk_num;
  uint64_t granularity;     // a multiple of 64
  uint32_t flags;
  pthread_mutex_t mutex;    // initialised only with PELORA_MEMPOOL_THREAD_SAFE
  // The caller's hold plus one per live buffer from pelora_mempool_get_buffer: a pool buffer
  // released after pelora_mempool_free still finds its owner table.
  volatile int32_t holds;
};

namespace pelora::lib {

namespace {

constexpr const char *kAlloc = "pelora_mempool_alloc";
constexpr const char *kPut = "pelora_mempool_put";

// Pools made without PELORA_MEMPOOL_THREAD_SAFE have no mutex to take.
MutexGuard pool_lock(const pelora_mempool_t *pool) {
  return MutexGuard(pool->flags & PELORA_MEMPOOL_THREAD_SAFE ? &pool->mutex : nullptr);
}

void pool_drop(pelora_mempool_t *pool) {
  if (pelora_atomic_dec(&pool->holds) != 1) return;
  pelora_buffer_free(&pool->buffer);
  free(pool->owner);
  if (pool->flags & PELORA_MEMPOOL_THREAD_SAFE) pthread_mutex_destroy(&pool->mutex);
  free(pool);
}

void give_back(void *pool, pelora_buffer_t *buffer) {
  auto *p = static_cast<pelora_mempool_t *>(pool);
  pelora_mempool_put(p, buffer->data);
  pool_drop(p);
}

struct ChunkStats {
  uint64_t free_chunks, longest_run;
};

ChunkStats chunk_stats(const pelora_mempool_t *pool) {
  pelora::MutexGuard lock = pool_lock(pool);
  ChunkStats s{0, 0};
  uint64_t run = 0;
  for (uint64_t i = 0; i < pool->chunk_num; ++i) {
    if (pool->owner[i]) {
      run = 0;
      continue;
    }
    ++s.free_chunks;
    if (++run > s.longest_run) s.longest_run = run;
  }
  return s;
}

}  // namespace

}  // namespace pelora::lib

using namespace pelora::lib;

extern "C" {

PELORA_API pelora_mempool_t *pelora_mempool_alloc(int mem_type, uint64_t capacity,
                                                  uint64_t granularity, uint32_t flags) {
  // A granularity that cannot be rounded up to 64 is as unusable as 0.
  if (granularity == 0 || granularity > UINT64_MAX - 63) {
    KIT_LOG(PELORA_LOG_ERR, "[%s] Invalid granularity parameter!\n", kAlloc);
    return nullptr;
  }
  if (capacity < granularity) {
    KIT_LOG(PELORA_LOG_ERR, "[%s] Invalid pool_capacity parameter!\n", kAlloc);
    return nullptr;
  }
  const uint64_t g = (granularity + 63) & ~uint64_t{63};
  if (g != granularity) {
    KIT_LOG(PELORA_LOG_TRC, "[%s] Granularity aligns from [%llu] to [%llu]!\n", kAlloc,
                   static_cast<unsigned long long>(granularity),
                   static_cast<unsigned long long>(g));
  }
  if (capacity < g) {
    KIT_LOG(PELORA_LOG_TRC, "[%s] Capacity aligns from [%llu] to [%llu]!\n", kAlloc,
                   static_cast<unsigned long long>(capacity), static_cast<unsigned long long>(g));
    capacity = g;
  }
  const uint64_t chunks = capacity / g + (capacity % g != 0);
  uint64_t bytes;
  if (!mul_u64(chunks, g, &bytes) || chunks > SIZE_MAX / sizeof(void *)) return nullptr;
  auto *pool = static_cast<pelora_mempool_t *>(calloc(1, sizeof(pelora_mempool_t)));
  if (!pool) return nullptr;
  pool->owner = static_cast<void **>(calloc(chunks, sizeof(void *)));
  pool->buffer = pool->owner ? pelora_buffer_alloc(bytes, mem_type) : nullptr;
  if (!pool->buffer) {
    free(pool->owner);
    free(pool);
    return nullptr;
  }
  pool->chunk_num = chunks;
  pool->granularity = g;
  pool->flags = flags;
  pelora_atomic_set(&pool->holds, 1);
  if (flags & PELORA_MEMPOOL_THREAD_SAFE) pthread_mutex_init(&pool->mutex, nullptr);
  return pool;
}

PELORA_API void pelora_mempool_free(pelora_mempool_t **pool) {
  if (!pool || !*pool) return;
  pelora_mempool_t *p = *pool;
  *pool = nullptr;
  pool_drop(p);
}

PELORA_API void *pelora_mempool_get(pelora_mempool_t *pool, uint64_t *size) {
  if (!pool || !size || *size == 0) return nullptr;
  const uint64_t g = pool->granularity;
  const uint64_t need = *size / g + (*size % g != 0);
  if (need > pool->chunk_num) return nullptr;
  pelora::MutexGuard lock = pool_lock(pool);
  uint64_t run = 0, start = 0;
  for (uint64_t i = 0; i < pool->chunk_num && run < need; ++i) {
    if (pool->owner[i]) {
      run = 0;
    } else if (run++ == 0) {
      start = i;
    }
  }
  if (run < need) return nullptr;
  void *block = static_cast<uint8_t *>(pool->buffer->data) + start * g;
  for (uint64_t i = start; i < start + need; ++i) pool->owner[i] = block;
  *size = need * g;
  return block;
}

PELORA_API int pelora_mempool_put(pelora_mempool_t *pool, void *block) {
  if (!pool || !block) return PELORA_E_INVALID_ARGUMENT;
  // Compared as integers: a foreign pointer is not part of the pool's object.
  const uintptr_t base = reinterpret_cast<uintptr_t>(pool->buffer->data);
  const uintptr_t p = reinterpret_cast<uintptr_t>(block);
  const uint64_t g = pool->granularity;
  if (p < base || p - base > (pool->chunk_num - 1) * g) {
    KIT_LOG(PELORA_LOG_ERR, "[%s] Memory pointer not belong current mempool!\n", kPut);
    return PELORA_E_INVALID_ARGUMENT;
  }
  if ((p - base) % g != 0) {
    KIT_LOG(PELORA_LOG_WRN, "[%s] Memory pointer might be modified external!\n", kPut);
  }
  pelora::MutexGuard lock = pool_lock(pool);
  // A pointer inside a block frees nothing: its chunk names the block's start.
  for (uint64_t i = (p - base) / g; i < pool->chunk_num && pool->owner[i] == block; ++i) {
    pool->owner[i] = nullptr;
  }
  return 0;
}

PELORA_API pelora_buffer_t *pelora_mempool_get_buffer(pelora_mempool_t *pool, uint64_t size) {
  if (!pool) return nullptr;
  uint64_t granted = size;
  void *block = pelora_mempool_get(pool, &granted);
  if (!block) return nullptr;
  pelora_atomic_inc(&pool->holds);
  // On the pool's own device, whatever the calling thread is bound to.
  pelora_buffer_t *b = buffer_wrap(block, granted, &pool->buffer->hdl,
                                   pelora_plugin_hold_ref(pool->buffer->hold), give_back, pool);
  if (!b) {
    pelora_mempool_put(pool, block);
    pool_drop(pool);
    return nullptr;
  }
  b->size = size;
  return b;
}

PELORA_API uint64_t pelora_mempool_capacity(const pelora_mempool_t *pool) {
  return pool ? pool->chunk_num * pool->granularity : 0;
}

PELORA_API uint64_t pelora_mempool_granularity(const pelora_mempool_t *pool) {
  return pool ? pool->granularity : 0;
}

PELORA_API uint64_t pelora_mempool_idle(const pelora_mempool_t *pool) {
  return pool ? chunk_stats(pool).free_chunks * pool->granularity : 0;
}

PELORA_API uint64_t pelora_mempool_usage(const pelora_mempool_t *pool) {
  return pool ? (pool->chunk_num - chunk_stats(pool).free_chunks) * pool->granularity : 0;
}

PELORA_API uint64_t pelora_mempool_max_chunk(const pelora_mempool_t *pool) {
  return pool ? chunk_stats(pool).longest_run * pool->granularity : 0;
}

PELORA_API int pelora_mempool_mem_type(const pelora_mempool_t *pool) {
  return pool ? pelora_buffer_mem_type(pool->buffer) : -1;
}

}  // extern "C"
