// The host device: process heap and plain memory copies; ids and copy directions are ignored.
#include "host_device.h"

#include <stdlib.h>
#include <string.h>

#include "pelora/pelora_device.h"

namespace pelora::core {

namespace {

// Returned for null pointers and for a 2D pitch smaller than the row width.
constexpr int kBadArgs = PELORA_E_PLUGIN_INTERNAL;
// Any non-NULL instance will do; a NULL one would count as no binding.
char g_host_instance[] = "";

int host_bind(void *, const char *) { return 0; }
void *host_malloc(void *, int, size_t size) { return malloc(size); }
void *host_calloc(void *, int, size_t count, size_t elem_size) { return calloc(count, elem_size); }
// A null result for a nonzero size leaves the old block valid and still owned by the caller. A
// null ptr makes this a plain allocation.
void *host_realloc(void *, int, void *ptr, size_t size) { return realloc(ptr, size); }

int host_memset(void *, int, void *ptr, int value, size_t size) {
  if (!ptr) return kBadArgs;
  memset(ptr, value, size);
  return 0;
}

// memmove: copies within one binding may overlap.
int host_memcpy(void *, int, const void *src, int, void *dst, size_t size, int) {
  if (!src || !dst) return kBadArgs;
  memmove(dst, src, size);
  return 0;
}

int host_memcpy_async(void *inst, int src_id, const void *src, int dst_id, void *dst, size_t size,
                      int kind, void **) {
  host_memcpy(inst, src_id, src, dst_id, dst, size, kind);
  return 0;
}

int host_memcpy2D(void *, int, const void *src, size_t src_pitch, int, void *dst,
                  size_t dst_pitch, size_t width, size_t rows, int) {
  // Each pitch must cover a whole row: with width 6 and pitch 4, row 1 would start inside row 0.
  if (!src || !dst || src_pitch < width || dst_pitch < width) return kBadArgs;
  auto *s = static_cast<const unsigned char *>(src);
  auto *d = static_cast<unsigned char *>(dst);
  // Padding between rows is neither read nor written. With width 3, source pitch 4 and target
  // pitch 8, row 2 moves from offset 8 to offset 16.
  for (size_t r = 0; r < rows; ++r, s += src_pitch, d += dst_pitch) memmove(d, s, width);
  return 0;
}

int host_memcpy2D_async(void *inst, int src_id, const void *src, size_t src_pitch, int dst_id,
                        void *dst, size_t dst_pitch, size_t width, size_t rows, int kind,
                        void **) {
  host_memcpy2D(inst, src_id, src, src_pitch, dst_id, dst, dst_pitch, width, rows, kind);
  return 0;
}

// The asynchronous copies above do their work before returning, so nothing is left to wait for.
int host_await(void *, int, void *) { return 0; }

// Unlike free(), this reports a null pointer as an error.
int host_free(void *, int, void *ptr) {
  if (!ptr) return kBadArgs;
  free(ptr);
  return 0;
}

void host_unbind(void *, int) {}

// The initialisers are positional, so their order must follow the members of pelora_device_ops_t.
const pelora_device_ops_t g_host_ops = {
    host_bind,     host_malloc,         host_calloc,        host_realloc, host_memset,
    host_memcpy,   host_memcpy_async,   host_memcpy2D,      host_memcpy2D_async,
    host_await,    host_free,           host_unbind,        nullptr,      nullptr,
};

// Every install returns the same static address, which is why uninstalling has nothing to release.
void *host_install(pelora_env_t *) { return g_host_instance; }
void host_uninstall(void *) {}

pelora_plugin_t g_host_record = {
    "host",         PELORA_PLUGIN_DEVICE, pelora_core_version, pelora_core_revision,
    host_install,   host_uninstall,       &g_host_ops,
};

}  // namespace

// The record is static: callers share this one instance and must not free it.
pelora_plugin_t *host_device_record() { return &g_host_record; }

}  // namespace pelora::core
