// Copies of frame pixel buffers in the other memory type, kept so that the same pixels cross
// between host and device once: a bounded FIFO keyed by the source buffer.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "pelora/pelora_frame.h"

namespace dorn {

class TransferCache {
 public:
  // copy_mem_type: PELORA_MEM_DEVICE (the calling thread's device) or PELORA_MEM_HOST.
  TransferCache(uint64_t max_entries, int copy_mem_type)
      : max_entries(max_entries), copy_mem_type(copy_mem_type) {}
  ~TransferCache() { clear(); }
  TransferCache(const TransferCache &) = delete;
  TransferCache &operator=(const TransferCache &) = delete;

  // A new frame record over the cached copy of the frame's pixel buffer (made now when the buffer
  // is not cached); the caller frees it. NULL, with nothing cached, when the copy cannot be made.
  pelora_frame_t *get_or_copy(const pelora_frame_t *frame);
  // Drops both references of every entry.
  void clear();

  uint64_t entries();
  // The copy of a source buffer, NULL when it is not cached (no reference added).
  pelora_buffer_t *copy_of(const pelora_buffer_t *source);

 private:
  // Caller holds cache_mutex.
  bool insert(pelora_buffer_t *source, pelora_buffer_t *copy);
  void evict_oldest();

  std::unordered_map<const pelora_buffer_t *, pelora_buffer_t *> copies;
  std::deque<pelora_buffer_t *> order;  // oldest first
  uint64_t max_entries;
  int copy_mem_type;
  std::mutex cache_mutex;
};

}  // namespace dorn
