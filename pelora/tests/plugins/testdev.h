// The fake device "testdev" (and its twin "testdev2"): a device plug-in over host memory whose
// instance is a journal of every call the kit makes into it. Tests reach the journal through a
// binding's instance pointer.
#ifndef PELORA_TESTS_TESTDEV_H
#define PELORA_TESTS_TESTDEV_H

#include <stdint.h>
#include <string.h>

#include <map>
#include <mutex>
#include <vector>

#include "pelora/pelora_device.h"

namespace testdev {

enum Slot {
  kBind,
  kMalloc,
  kCalloc,
  kRealloc,
  kMemset,
  kMemcpy,
  kMemcpyAsync,
  kMemcpy2D,
  kMemcpy2DAsync,
  kAwait,
  kFree,
  kUnbind,
  kMap,
  kUnmap,
  kSlotCount
};

struct Call {
  int slot;
  int kind = 0;        // copy kind of the copy slots
  int src_id = 0;      // copies: the two ids; other slots: the id in src_id
  int dst_id = 0;
  uint64_t size = 0;   // bytes: allocations, memset, memcpy; 2D: width x rows
  uint64_t src_pitch = 0, dst_pitch = 0, width = 0, rows = 0;
  const void *src = nullptr;
  void *dst = nullptr;  // also the pointer of realloc, memset, free, map and unmap
  void *event = nullptr;
};

struct State {
  const char *name = nullptr;
  pelora_device_ops_t *ops = nullptr;  // the live table: a test may clear a slot and restore it
  std::mutex mu;
  std::vector<Call> calls;
  int fail[kSlotCount] = {};           // non-zero: the slot returns it (pointer slots NULL)
  int skip[kSlotCount] = {};           // calls of a failing slot let through before it fails
  int times[kSlotCount] = {};          // failing calls before the slot works again; 0: for good
  std::map<uintptr_t, uint64_t> live;  // blocks allocated and not freed: address -> bytes
  std::map<void *, std::pair<void *, uint64_t>> shadows;  // mapped view -> (device bytes, length)
  int pending = 0;                     // asynchronous copies not awaited
  int faults = 0;                      // calls on memory the device does not own, bad frees

  std::vector<Call> journal() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu);
    calls.clear();
  }
  void fail_slot(int slot, int status, int after = 0, int count = 0) {
    std::lock_guard<std::mutex> lock(mu);
    fail[slot] = status;
    skip[slot] = after;
    times[slot] = count;
  }
  // Calls of one slot.
  std::vector<Call> of(int slot) {
    std::vector<Call> out;
    for (const Call &c : journal()) {
      if (c.slot == slot) out.push_back(c);
    }
    return out;
  }
  size_t live_blocks() {
    std::lock_guard<std::mutex> lock(mu);
    return live.size();
  }
};

// The journal behind a binding of testdev or testdev2; NULL for any other device.
inline State *state_of(const pelora_dev_hdl_t *hdl) {
  if (!hdl || !hdl->plugin || strncmp(hdl->plugin->name, "testdev", 7) != 0) return nullptr;
  return static_cast<State *>(hdl->instance);
}

}  // namespace testdev

#endif
