#include "pelon_block.h"

#include <stdlib.h>

namespace {

// Full-size blocks that deleted trees gave back, kept for the next parses of the same thread: a
// large document parsed and deleted in a loop would otherwise hand its blocks to the C library,
// which trims them back to the kernel, and every parse would fault them in again. Only blocks of
// the standard allocator are kept (a caller's hooks see every allocation and its free as before).
// The cache is plain data, valid for as long as the thread runs; its guard empties it when the
// thread (or, for the main thread, the process) ends, and later blocks go straight back.
struct BlockCache {
  enum State { kUnused, kOpen, kClosed };
  pelon_block_t *head;
  size_t bytes;   // kept
  size_t limit;   // what the thread's latest parse took in full-size blocks, at least kPelonKeep
  State state;
};

thread_local BlockCache t_cache = {nullptr, 0, 0, BlockCache::kUnused};

// Kept blocks are chained through their first item's place.
pelon_block_t *&next_of(pelon_block_t *block) {
  return *reinterpret_cast<pelon_block_t **>(reinterpret_cast<char *>(block) +
                                             sizeof(pelon_block_t));
}

void empty_to(BlockCache &cache, size_t bytes) {
  while (cache.head && cache.bytes > bytes) {
    pelon_block_t *block = cache.head;
    cache.head = next_of(block);
    cache.bytes -= block->size;
    free(block);
  }
}

struct CacheGuard {
  ~CacheGuard() {
    empty_to(t_cache, 0);
    t_cache.state = BlockCache::kClosed;
  }
};

bool standard(const pelon_hooks_t &hooks) {
  return hooks.allocate == malloc && hooks.deallocate == free;
}

BlockCache *open_cache() {
  BlockCache &cache = t_cache;
  if (cache.state == BlockCache::kUnused) {
    // Constructing the guard registers its destructor for this thread's end.
    thread_local CacheGuard guard;
    (void)guard;
    cache.state = BlockCache::kOpen;
    cache.limit = kPelonKeep;
  }
  return cache.state == BlockCache::kOpen ? &cache : nullptr;
}

}  // namespace

void *pelon_block_take(size_t size, const pelon_hooks_t &hooks) {
  if (size == kPelonFullBlock && standard(hooks)) {
    BlockCache &cache = t_cache;
    if (cache.head) {
      pelon_block_t *block = cache.head;
      cache.head = next_of(block);
      cache.bytes -= block->size;
      return block;
    }
  }
  return hooks.allocate(size);
}

void pelon_block_give_back(pelon_block_t *block, const pelon_hooks_t &hooks) {
  if (block->size == kPelonFullBlock && standard(hooks)) {
    if (BlockCache *cache = open_cache()) {
      if (cache->bytes + block->size <= cache->limit) {
        next_of(block) = cache->head;
        cache->head = block;
        cache->bytes += block->size;
        return;
      }
    }
  }
  hooks.deallocate(block);
}

void pelon_block_note_parse(size_t full_bytes) {
  BlockCache *cache = open_cache();
  if (!cache) return;
  cache->limit = full_bytes > kPelonKeep ? full_bytes : kPelonKeep;
  empty_to(*cache, cache->limit);
}

size_t pelon_block_kept_bytes() { return t_cache.bytes; }
