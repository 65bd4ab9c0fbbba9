// The transfer caches of frame preprocessing.
#include "transfer_cache.h"

#include <cstdint>

namespace dorn {
namespace {

// A record with the frame's fields over copy, each plane at its offset within the source buffer.
pelora_frame_t *frame_over(const pelora_frame_t *frame, pelora_buffer_t *copy) {
  const auto from = reinterpret_cast<uintptr_t>(pelora_buffer_raw_pointer(frame->buffer));
  auto *to = static_cast<uint8_t *>(pelora_buffer_raw_pointer(copy));
  const uint64_t size = pelora_buffer_size(frame->buffer);
  pelora_frame_t *out = pelora_frame_ref(frame);  // shares the extra info, one reference more
  if (!out) return nullptr;
  for (uint8_t *&plane : out->plane) {
    if (!plane) continue;
    const auto at = reinterpret_cast<uintptr_t>(plane);
    // A plane outside its own buffer has no place in the copy.
    if (at < from || at - from > size) {
      pelora_frame_free(&out);
      return nullptr;
    }
    plane = to + (at - from);
  }
  pelora_buffer_free(&out->buffer);
  out->buffer = pelora_buffer_ref(copy);
  return out;
}

}  // namespace

pelora_frame_t *TransferCache::get_or_copy(const pelora_frame_t *frame) {
  if (!frame || !frame->buffer) return nullptr;
  std::lock_guard<std::mutex> lock(cache_mutex);
  pelora_buffer_t *source = frame->buffer;
  auto it = copies.find(source);
  if (it != copies.end()) return frame_over(frame, it->second);
  pelora_buffer_t *copy = pelora_buffer_alloc(pelora_buffer_size(source), copy_mem_type);
  // No entry over a copy that is missing or incomplete: the caller gets no frame instead.
  if (!copy || pelora_buffer_copy(source, copy) != 0) {
    pelora_buffer_free(&copy);
    return nullptr;
  }
  bool cached = false;
  try {
    cached = insert(source, copy);
  } catch (...) {  // the map could not grow
  }
  pelora_frame_t *out = cached ? frame_over(frame, copy) : nullptr;
  pelora_buffer_free(&copy);  // the entry keeps its own reference
  return out;
}

bool TransferCache::insert(pelora_buffer_t *source, pelora_buffer_t *copy) {
  if (copies.count(source)) return false;
  if (order.size() >= max_entries) evict_oldest();
  order.push_back(source);
  try {
    copies.emplace(source, copy);
  } catch (...) {
    order.pop_back();
    throw;
  }
  pelora_buffer_ref(source);
  pelora_buffer_ref(copy);
  return true;
}

void TransferCache::evict_oldest() {
  if (order.empty()) return;
  pelora_buffer_t *source = order.front();
  order.pop_front();
  auto it = copies.find(source);
  if (it == copies.end()) return;
  pelora_buffer_t *copy = it->second;
  copies.erase(it);
  pelora_buffer_free(&source);
  pelora_buffer_free(&copy);
}

void TransferCache::clear() {
  std::lock_guard<std::mutex> lock(cache_mutex);
  for (auto &entry : copies) {
    pelora_buffer_t *source = const_cast<pelora_buffer_t *>(entry.first);
    pelora_buffer_free(&source);
    pelora_buffer_free(&entry.second);
  }
  copies.clear();
  order.clear();
}

uint64_t TransferCache::entries() {
  std::lock_guard<std::mutex> lock(cache_mutex);
  return copies.size();
}

pelora_buffer_t *TransferCache::copy_of(const pelora_buffer_t *source) {
  std::lock_guard<std::mutex> lock(cache_mutex);
  auto it = copies.find(source);
  return it == copies.end() ? nullptr : it->second;
}

}  // namespace dorn
