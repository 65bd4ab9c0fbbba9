// The fake device of the buffer tests. Memory is plain host memory, but the device keeps to the
// rules of a real one: it journals every call, refuses to touch bytes it did not allocate on the
// side a copy kind says is its own, defers asynchronous copies until their await, and maps
// through a shadow copy that is written back at unmap. Built as testdev.plp and, with
// TD_NAME=testdev2, as a second device.
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "identity.h"
#include "testdev.h"

#ifndef TD_NAME
#define TD_NAME testdev
#endif
// Two levels are needed because an operand of # is not expanded: TD_STR(TD_NAME) gives "testdev",
// while TD_STR2(TD_NAME) would give "TD_NAME". TD_CAT works the same way for ##.
#define TD_STR2(x) #x
#define TD_STR(x) TD_STR2(x)
#define TD_CAT2(a, b) a##b
#define TD_CAT(a, b) TD_CAT2(a, b)
#define TD_IDENTITY(n) PELORA_DEFINE_IDENTITY(n)

TD_IDENTITY(TD_NAME)

namespace {

using testdev::Call;
using testdev::State;
using Lock = std::lock_guard<std::mutex>;

constexpr int kInternal = PELORA_E_PLUGIN_INTERNAL;

// The journal is shared by all slots, which ignore their instance argument and come here directly.
// The mutex is not recursive, so a slot must not hold it while calling record, failure,
// copy_allowed or remember.
State g_state;

// Holds the addresses of a deferred copy, not its bytes: source and destination must stay
// allocated until the await, and the source is read only then.
struct Pending {
  const void *src;
  void *dst;
  uint64_t src_pitch, dst_pitch, width, rows;  // a 1D copy is one row
};

void record(const Call &c) {
  Lock lock(g_state.mu);
  g_state.calls.push_back(c);
}

// Takes one step of the slot's failure plan and returns the status to fail with, or 0 to go on.
// With fail 7, skip 1 and times 2, the first call gets 0, the next two get 7, and the second of
// these clears fail, so later calls pass.
int failure(int slot) {
  Lock lock(g_state.mu);
  if (g_state.fail[slot] && g_state.skip[slot] > 0) {
    --g_state.skip[slot];
    return 0;
  }
  const int status = g_state.fail[slot];
  if (status && g_state.times[slot] > 0 && --g_state.times[slot] == 0) g_state.fail[slot] = 0;
  return status;
}

// Caller holds the lock. True when [p, p + n) lies inside one live block.
bool owns_locked(const void *p, uint64_t n) {
  auto addr = reinterpret_cast<uintptr_t>(p);
  // upper_bound finds the first block that starts after addr, so the only candidate is the one
  // before it.
  auto it = g_state.live.upper_bound(addr);
  if (!p || it == g_state.live.begin()) return false;
  --it;
  // Tests the offset first, as the unsigned subtraction would wrap for an address past the block.
  // For a block of 64 bytes and an offset of 40, n may be up to 24. An empty range passes even at
  // the end of the block.
  return addr - it->first <= it->second && n <= it->second - (addr - it->first);
}

// The side(s) a copy kind gives this device must be its own memory.
bool copy_allowed(const void *src, uint64_t src_extent, void *dst, uint64_t dst_extent, int kind) {
  Lock lock(g_state.mu);
  // The host side of a copy goes unchecked, since the device knows only its own blocks. An unknown
  // kind is refused and counted as a fault.
  bool ok = kind == PELORA_MEMCPY_HOST_TO_DEVICE   ? owns_locked(dst, dst_extent)
            : kind == PELORA_MEMCPY_DEVICE_TO_HOST ? owns_locked(src, src_extent)
            : kind == PELORA_MEMCPY_DEVICE_TO_DEVICE
                ? owns_locked(src, src_extent) && owns_locked(dst, dst_extent)
                : false;
  if (!ok) ++g_state.faults;
  return ok;
}

uint64_t extent(uint64_t pitch, uint64_t width, uint64_t rows) {
  // The last row needs no padding after it: pitch 16, width 10 and 3 rows span 2 * 16 + 10 = 42
  // bytes. Zero rows are handled apart, because rows - 1 would wrap.
  return rows == 0 ? 0 : (rows - 1) * pitch + width;
}

void run(const Pending &p) {
  auto *s = static_cast<const uint8_t *>(p.src);
  auto *d = static_cast<uint8_t *>(p.dst);
  for (uint64_t r = 0; r < p.rows; ++r) memmove(d + r * p.dst_pitch, s + r * p.src_pitch, p.width);
}

// Passes NULL through unrecorded, so allocators can hand over their result unchecked. The length
// kept is the requested one: a block of size 0 is live but owns no bytes.
void *remember(void *p, uint64_t n) {
  if (p) {
    Lock lock(g_state.mu);
    g_state.live[reinterpret_cast<uintptr_t>(p)] = n;
  }
  return p;
}

int td_bind(void *, const char *args) {
  // No arguments bind id 1, "refuse" gives -1, and other text goes through atoi, so "3" binds id
  // 3.
  int id = !args ? 1 : strcmp(args, "refuse") == 0 ? -1 : atoi(args);
  Call c{testdev::kBind};
  c.src_id = id;
  record(c);
  return id;
}

void *td_malloc(void *, int id, size_t size) {
  Call c{testdev::kMalloc};
  c.src_id = id;
  c.size = size;
  record(c);
  // At least one byte is requested, so that size 0 still yields a distinct address to track and
  // free.
  return failure(c.slot) ? nullptr : remember(malloc(size ? size : 1), size);
}

void *td_calloc(void *, int id, size_t count, size_t elem) {
  Call c{testdev::kCalloc};
  c.src_id = id;
  c.size = count * elem;
  record(c);
  // The product in c.size may have wrapped by now, so an overflowing request is refused before
  // anything is allocated. Testing elem first avoids a division by zero.
  if (failure(c.slot) || (elem && count > SIZE_MAX / elem)) return nullptr;
  return remember(calloc(c.size ? c.size : 1, 1), c.size);
}

void *td_realloc(void *, int id, void *ptr, size_t size) {
  Call c{testdev::kRealloc};
  c.src_id = id;
  c.dst = ptr;
  c.size = size;
  record(c);
  if (failure(c.slot)) return nullptr;
  {
    Lock lock(g_state.mu);
    // Only the exact start of a live block is accepted, so NULL counts as a fault here instead of
    // acting as malloc. The entry goes first because the block may move; remember then adds the
    // new address, after the lock is released.
    if (!g_state.live.erase(reinterpret_cast<uintptr_t>(ptr))) {
      ++g_state.faults;
      return nullptr;
    }
  }
  return remember(realloc(ptr, size ? size : 1), size);
}

int td_memset(void *, int id, void *ptr, int value, size_t size) {
  Call c{testdev::kMemset};
  c.src_id = id;
  c.dst = ptr;
  c.size = size;
  record(c);
  if (int rc = failure(c.slot)) return rc;
  // The host-to-device kind makes the check look at the destination alone.
  if (!copy_allowed(nullptr, 0, ptr, size, PELORA_MEMCPY_HOST_TO_DEVICE)) return kInternal;
  memset(ptr, value, size);
  return 0;
}

Call copy_call(int slot, int src_id, const void *src, int dst_id, void *dst, int kind) {
  Call c{slot};
  c.src_id = src_id;
  c.dst_id = dst_id;
  c.src = src;
  c.dst = dst;
  c.kind = kind;
  return c;
}

int td_memcpy(void *, int src_id, const void *src, int dst_id, void *dst, size_t size, int kind) {
  Call c = copy_call(testdev::kMemcpy, src_id, src, dst_id, dst, kind);
  c.size = size;
  record(c);
  if (int rc = failure(c.slot)) return rc;
  if (!copy_allowed(src, size, dst, size, kind)) return kInternal;
  memmove(dst, src, size);
  return 0;
}

// Shared first half of both asynchronous copies: everything is checked now, but no byte moves
// until td_await receives the event.
int start(const Call &c, const Pending &p, void **event) {
  record(c);
  if (int rc = failure(c.slot)) return rc;
  // A row wider than its pitch would run into the next one.
  if (!event || p.width > p.src_pitch || p.width > p.dst_pitch ||
      !copy_allowed(p.src, extent(p.src_pitch, p.width, p.rows), p.dst,
                    extent(p.dst_pitch, p.width, p.rows), c.kind)) {
    return kInternal;
  }
  *event = new Pending(p);
  Lock lock(g_state.mu);
  ++g_state.pending;
  return 0;
}

int td_memcpy_async(void *, int src_id, const void *src, int dst_id, void *dst, size_t size,
                    int kind, void **event) {
  Call c = copy_call(testdev::kMemcpyAsync, src_id, src, dst_id, dst, kind);
  c.size = size;
  // One row with the pitch equal to the size makes the extent exactly size bytes.
  return start(c, Pending{src, dst, size, size, size, 1}, event);
}

Call copy2D_call(int slot, int src_id, const void *src, size_t src_pitch, int dst_id, void *dst,
                 size_t dst_pitch, size_t width, size_t rows, int kind) {
  Call c = copy_call(slot, src_id, src, dst_id, dst, kind);
  c.size = width * rows;
  c.src_pitch = src_pitch;
  c.dst_pitch = dst_pitch;
  c.width = width;
  c.rows = rows;
  return c;
}

int td_memcpy2D(void *, int src_id, const void *src, size_t src_pitch, int dst_id, void *dst,
                size_t dst_pitch, size_t width, size_t rows, int kind) {
  Call c = copy2D_call(testdev::kMemcpy2D, src_id, src, src_pitch, dst_id, dst, dst_pitch, width,
                       rows, kind);
  record(c);
  if (int rc = failure(c.slot)) return rc;
  if (width > src_pitch || width > dst_pitch ||
      !copy_allowed(src, extent(src_pitch, width, rows), dst, extent(dst_pitch, width, rows),
                    kind)) {
    return kInternal;
  }
  run(Pending{src, dst, src_pitch, dst_pitch, width, rows});
  return 0;
}

int td_memcpy2D_async(void *, int src_id, const void *src, size_t src_pitch, int dst_id,
                      void *dst, size_t dst_pitch, size_t width, size_t rows, int kind,
                      void **event) {
  Call c = copy2D_call(testdev::kMemcpy2DAsync, src_id, src, src_pitch, dst_id, dst, dst_pitch,
                       width, rows, kind);
  return start(c, Pending{src, dst, src_pitch, dst_pitch, width, rows}, event);
}

// The deferred copy happens here; a failing await drops it.
int td_await(void *, int id, void *event) {
  Call c{testdev::kAwait};
  c.src_id = id;
  c.event = event;
  record(c);
  if (!event) return kInternal;
  auto *p = static_cast<Pending *>(event);
  int rc = failure(c.slot);
  if (rc == 0) run(*p);
  // Freed whether or not the copy ran, so an event is good for one await only.
  delete p;
  Lock lock(g_state.mu);
  --g_state.pending;
  return rc;
}

int td_free(void *, int id, void *ptr) {
  Call c{testdev::kFree};
  c.src_id = id;
  c.dst = ptr;
  record(c);
  {
    Lock lock(g_state.mu);
    // The erase doubles as the ownership test: a second free or a pointer into a block finds no
    // entry and never reaches free(). Erasing before freeing keeps a concurrent allocation that
    // reuses the address from losing its new entry.
    if (!g_state.live.erase(reinterpret_cast<uintptr_t>(ptr))) {
      ++g_state.faults;
      return kInternal;
    }
  }
  free(ptr);
  return 0;
}

void td_unbind(void *, int id) {
  Call c{testdev::kUnbind};
  c.src_id = id;
  record(c);
}

// Maps the rest of the block from ptr on into a host shadow.
void *td_map(void *, void *ptr) {
  Call c{testdev::kMap};
  c.dst = ptr;
  record(c);
  if (failure(c.slot)) return nullptr;
  Lock lock(g_state.mu);
  auto addr = reinterpret_cast<uintptr_t>(ptr);
  auto it = g_state.live.upper_bound(addr);
  if (!ptr || it == g_state.live.begin() || !owns_locked(ptr, 0)) {
    ++g_state.faults;
    return nullptr;
  }
  --it;
  // For a block of 64 bytes mapped at offset 40, the shadow holds the last 24.
  uint64_t n = it->second - (addr - it->first);
  void *shadow = malloc(n ? n : 1);
  if (!shadow) return nullptr;
  memcpy(shadow, ptr, n);
  g_state.shadows[shadow] = {ptr, n};
  return shadow;
}

void td_unmap(void *, void *mapped) {
  Call c{testdev::kUnmap};
  c.dst = mapped;
  record(c);
  Lock lock(g_state.mu);
  auto it = g_state.shadows.find(mapped);
  if (it == g_state.shadows.end()) {
    ++g_state.faults;
    return;
  }
  // The whole view is written back, even if the caller only read it, so it replaces whatever the
  // device bytes became since the map.
  memcpy(it->second.first, mapped, it->second.second);
  free(mapped);
  g_state.shadows.erase(it);
}

pelora_device_ops_t g_ops = {
    td_bind,   td_malloc,          td_calloc,       td_realloc,        td_memset,
    td_memcpy, td_memcpy_async,    td_memcpy2D,     td_memcpy2D_async, td_await,
    td_free,   td_unbind,          td_map,          td_unmap,
};

// Hands out the State itself as the instance, which is what state_of casts back to.
void *td_install(pelora_env_t *) {
  g_state.name = TD_STR(TD_NAME);
  g_state.ops = &g_ops;
  return &g_state;
}

// Nothing is reset, so the journal and counters carry over to a later install while the library
// stays loaded.
void td_uninstall(void *) {}

const char *td_version() { return "0.0.1"; }
const char *td_revision() { return "test-revision"; }

pelora_plugin_t g_record = {
    TD_STR(TD_NAME), PELORA_PLUGIN_DEVICE, td_version, td_revision, td_install, td_uninstall,
    &g_ops,
};

}  // namespace

// The pasted name is register_plugin_testdev or register_plugin_testdev2, and C linkage keeps it
// unmangled for lookup by symbol.
extern "C" PELORA_API pelora_plugin_t *TD_CAT(register_plugin_, TD_NAME)(void) {
  return &g_record;
}
