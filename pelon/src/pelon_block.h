// Items carved from shared blocks. The parser makes whole trees at once; one allocation per item,
// key and text was most of its time, and freeing them one by one most of the delete's. So it
// carves items, and the keys and texts they own, from blocks taken through the allocation hooks.
//
// Every item stays individually detachable and deletable: a block counts its live items and goes
// back to the hooks when the last one is freed. An item finds its block through the four padding
// bytes after `type` (its distance from the block in 8-byte units, 0 for an item allocated on its
// own, which pelon_new_item zeroes). A key or text carved from a block is only ever held by an
// item of the same block, so the block outlives it; a pointer outside the holder's block is a
// separate allocation and is freed as one (a caller may have put it there).
#ifndef PELON_BLOCK_H
#define PELON_BLOCK_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <new>

#include "pelon_internal.h"

struct pelon_block_t {
  // Items of one block may end up in different trees, used by different threads.
  std::atomic<size_t> live;
  size_t size;  // bytes, this header included
};

static_assert(offsetof(pelon_t, type) + 8 == offsetof(pelon_t, value), "padding after type");
const size_t kPelonCellWordOffset = offsetof(pelon_t, type) + 4;

inline uint32_t pelon_cell_word(const pelon_t *item) {
  uint32_t w;
  memcpy(&w, reinterpret_cast<const char *>(item) + kPelonCellWordOffset, sizeof w);
  return w;
}

inline void pelon_set_cell_word(pelon_t *item, uint32_t w) {
  memcpy(reinterpret_cast<char *>(item) + kPelonCellWordOffset, &w, sizeof w);
}

inline pelon_block_t *pelon_block_of(const pelon_t *item) {
  uint32_t w = pelon_cell_word(item);
  if (!w) return nullptr;
  return reinterpret_cast<pelon_block_t *>(const_cast<char *>(reinterpret_cast<const char *>(item)) -
                                           static_cast<size_t>(w) * 8);
}

// True when p lies in the block item was carved from (so it is not an allocation of its own).
inline bool pelon_in_block(const pelon_block_t *block, const void *p) {
  const char *b = reinterpret_cast<const char *>(block);
  const char *c = static_cast<const char *>(p);
  return block && c >= b && c < b + block->size;
}

// True when item's pointer p is a separate allocation that item owns (key or text).
inline bool pelon_separate(const pelon_t *item, const void *p) {
  return p && !pelon_in_block(pelon_block_of(item), p);
}

// Blocks of one size, below the C library's mmap threshold; the first block of a parse may be
// smaller. Full-size blocks that come back are kept for the thread's next parses, up to what its
// latest parse took in them or kPelonKeep, whichever is more (pelon_block.cc).
const size_t kPelonFullBlock = 64 << 10;
const size_t kPelonKeep = 4 << 20;

// size bytes for a block: a kept one when it fits, else from the hooks.
void *pelon_block_take(size_t size, const pelon_hooks_t &hooks);
// A block without items: kept, or back to the hooks.
void pelon_block_give_back(pelon_block_t *block, const pelon_hooks_t &hooks);
// A parse took full_bytes in full-size blocks: the thread keeps up to that much (at least
// kPelonKeep) from now on.
void pelon_block_note_parse(size_t full_bytes);
// Bytes the calling thread keeps.
size_t pelon_block_kept_bytes();

// Drops n items of block; the last one gives the block back.
inline void pelon_block_drop(pelon_block_t *block, size_t n, const pelon_hooks_t &hooks) {
  if (block->live.fetch_sub(n, std::memory_order_acq_rel) == n) pelon_block_give_back(block, hooks);
}

// Carves the items of one parse (and their keys and texts) from blocks.
class PelonCarver {
 public:
  explicit PelonCarver(const pelon_hooks_t &hooks, size_t text_length) : hooks_(hooks) {
    // The first block is sized from the text, so that small texts take little memory.
    size_t guess = text_length * 4 + 256;
    next_size_ = guess < kMaxBlock ? (guess + 7) & ~static_cast<size_t>(7) : kMaxBlock;
  }
  PelonCarver(const PelonCarver &) = delete;
  PelonCarver &operator=(const PelonCarver &) = delete;
  ~PelonCarver() {
    finish();
    if (full_bytes_) pelon_block_note_parse(full_bytes_);
  }

  // A zeroed item; NULL when memory runs out.
  pelon_t *item() {
    if (static_cast<size_t>(end_ - cur_) < sizeof(pelon_t) && !grow()) return pelon_new_item(hooks_);
    pelon_t *item = reinterpret_cast<pelon_t *>(cur_);
    memset(item, 0, sizeof *item);
    pelon_set_cell_word(item, static_cast<uint32_t>((cur_ - reinterpret_cast<char *>(block_)) / 8));
    cur_ += sizeof(pelon_t);
    ++count_;
    return item;
  }

  // n bytes for a key or text owned by owner: from owner's block when it is the current one and
  // has room, else an allocation of their own.
  char *bytes(const pelon_t *owner, size_t n) {
    size_t room;
    char *p = space(owner, &room);
    if (room >= n) {
      take(n);
      return p;
    }
    return static_cast<char *>(hooks_.allocate(n));
  }

  // The free bytes of the current block, for owner's texts: their start, with *room their
  // count (0 when owner is in another block). take(n) then makes the first n of them owner's.
  char *space(const pelon_t *owner, size_t *room) const {
    *room = block_ && pelon_block_of(owner) == block_ ? static_cast<size_t>(end_ - cur_) : 0;
    return cur_;
  }
  void take(size_t n) {
    cur_ += (n + 7) & ~static_cast<size_t>(7);
    if (cur_ > end_) cur_ = end_;
  }

  // Hands the current block its count; a block without items goes back at once.
  void finish() {
    if (!block_) return;
    if (count_ == 0) {
      pelon_block_give_back(block_, hooks_);
    } else {
      block_->live.store(count_, std::memory_order_relaxed);
    }
    block_ = nullptr;
    cur_ = end_ = nullptr;
    count_ = 0;
  }

 private:
  static const size_t kMaxBlock = kPelonFullBlock;

  bool grow() {
    finish();
    size_t size = next_size_;
    next_size_ = kMaxBlock;
    void *p = pelon_block_take(size, hooks_);
    if (!p) return false;
    if (size == kMaxBlock) full_bytes_ += size;
    block_ = static_cast<pelon_block_t *>(p);
    new (&block_->live) std::atomic<size_t>(0);
    block_->size = size;
    cur_ = static_cast<char *>(p) + ((sizeof(pelon_block_t) + 7) & ~static_cast<size_t>(7));
    end_ = static_cast<char *>(p) + size;
    return true;
  }

  pelon_hooks_t hooks_;
  pelon_block_t *block_ = nullptr;
  char *cur_ = nullptr;
  char *end_ = nullptr;
  size_t count_ = 0;
  size_t next_size_;
  size_t full_bytes_ = 0;  // taken in full-size blocks
};

#endif
