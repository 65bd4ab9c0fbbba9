/* Memory pools: blocks of consecutive fixed-size chunks carved out of one buffer, first fit. */
#ifndef PELORA_MEMPOOL_H
#define PELORA_MEMPOOL_H

#include "pelora/pelora_base.h"
#include "pelora/pelora_buffer.h"

PELORA_BEGIN_DECLS

/* Opaque. */
typedef struct pelora_mempool_t pelora_mempool_t;

/* flags bit 0: every get, put and statistic takes the pool's mutex, so blocks may be taken and
   given back on any thread. */
#define PELORA_MEMPOOL_THREAD_SAFE 0x1u

/* A pool over one buffer of the memory type (0 host, 1 the calling thread's device). The
   granularity is rounded up to a multiple of 64 and the capacity up to whole chunks of at least
   one. NULL for granularity 0, a capacity below the granularity or no memory. */
PELORA_API pelora_mempool_t *pelora_mempool_alloc(int mem_type, uint64_t capacity,
                                                  uint64_t granularity, uint32_t flags);
/* Drops the caller's pool and clears *pool. Buffers from pelora_mempool_get_buffer that are still
   alive keep the pool's storage until they are released; raw blocks from pelora_mempool_get must
   be given back before. */
PELORA_API void pelora_mempool_free(pelora_mempool_t **pool);
/* A block of at least *size bytes; *size receives the bytes granted (whole chunks). NULL, with
   *size unchanged, when no run of free chunks fits. */
PELORA_API void *pelora_mempool_get(pelora_mempool_t *pool, uint64_t *size);
/* Gives a block back: 0, or -1 for NULL or a pointer that is not in the pool. */
PELORA_API int pelora_mempool_put(pelora_mempool_t *pool, void *block);
/* A buffer of size bytes over a block (capacity: the bytes granted) on the pool's device; its
   release gives the block back. NULL when the pool cannot supply it. */
PELORA_API pelora_buffer_t *pelora_mempool_get_buffer(pelora_mempool_t *pool, uint64_t size);

/* Statistics in bytes; 0 for NULL. */
PELORA_API uint64_t pelora_mempool_capacity(const pelora_mempool_t *pool);
PELORA_API uint64_t pelora_mempool_granularity(const pelora_mempool_t *pool);
PELORA_API uint64_t pelora_mempool_idle(const pelora_mempool_t *pool);
PELORA_API uint64_t pelora_mempool_usage(const pelora_mempool_t *pool);
/* The longest run of free chunks. */
PELORA_API uint64_t pelora_mempool_max_chunk(const pelora_mempool_t *pool);
/* Memory type of the pool's buffer; -1 for NULL. */
PELORA_API int pelora_mempool_mem_type(const pelora_mempool_t *pool);

PELORA_END_DECLS

#endif
