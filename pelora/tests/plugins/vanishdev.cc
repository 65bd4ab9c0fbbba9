// A device plug-in whose code really goes away when the core closes it: plain host memory, no
// state that would pin the library in the process. It logs (tag "vd") each call that tells
// whether the core called it in order: binds, frees, and how many blocks were still live when
// it was uninstalled.
#include <stdlib.h>
#include <string.h>

#include "identity.h"
#include "pelora/pelora_device.h"
#include "pelora/pelora_log.h"

PELORA_DEFINE_IDENTITY(vanishdev)

#define VD_LOG(...) PELORA_LOG_TAGGED(PELORA_LOG_INF, "vd", __VA_ARGS__)

namespace {

int g_instance;  // its address is the instance
volatile int g_live;  // blocks handed out and not freed yet

int vd_bind(void *, const char *) {
  VD_LOG("bind\n");
  return 0;
}
void vd_unbind(void *, int) { VD_LOG("unbind\n"); }

void *vd_calloc(void *, int, size_t count, size_t size) {
  void *p = calloc(count, size);
  if (p) __atomic_add_fetch(&g_live, 1, __ATOMIC_SEQ_CST);
  return p;
}

int vd_free(void *, int, void *ptr) {
  if (!ptr) return PELORA_E_PLUGIN_INTERNAL;
  free(ptr);
  __atomic_sub_fetch(&g_live, 1, __ATOMIC_SEQ_CST);
  VD_LOG("free\n");
  return 0;
}

int vd_memset(void *, int, void *ptr, int value, size_t size) {
  if (!ptr) return PELORA_E_PLUGIN_INTERNAL;
  memset(ptr, value, size);
  return 0;
}

int vd_memcpy(void *, int, const void *src, int, void *dst, size_t size, int) {
  if (!src || !dst) return PELORA_E_PLUGIN_INTERNAL;
  memmove(dst, src, size);
  return 0;
}

const pelora_device_ops_t g_ops = {vd_bind,   nullptr, vd_calloc, nullptr,  vd_memset,
                                   vd_memcpy, nullptr, nullptr,   nullptr,  nullptr,
                                   vd_free,   vd_unbind, nullptr, nullptr};

void *vd_install(pelora_env_t *) { return &g_instance; }
void vd_uninstall(void *) {
  VD_LOG("uninstall with %d live blocks\n", __atomic_load_n(&g_live, __ATOMIC_SEQ_CST));
}

pelora_plugin_t g_record = {"vanishdev", PELORA_PLUGIN_DEVICE, vanishdev_version,
                            vanishdev_revision, vd_install, vd_uninstall, &g_ops};

}  // namespace

PELORA_EXTERN_C PELORA_API pelora_plugin_t *register_plugin_vanishdev(void) { return &g_record; }
