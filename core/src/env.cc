/*
 * Creates and tears down the one environment record of the process, reached through a single
 * global pointer. Initialisation checks the product name, fills a new record and publishes it,
 * then sets up the host device and the aspects. Shut-down unloads plug-ins, models and bindings in
 * a fixed order and frees the record last.
 */
#include "env.h"

#include <stdlib.h>
#include <string.h>

#include "kit_log.h"
#include "pelora/pelora_device.h"

namespace pelora::core {

namespace {
pelora_env_t *g_env = nullptr;
}

pelora_env_t *env() { return g_env; }

}  // namespace pelora::core

using namespace pelora;
using namespace pelora::core;

extern "C" {

PELORA_API int pelora_env_init(const char *product_name) {
  if (!product_name || product_name[0] == '\0') {
    KIT_LOG(PELORA_LOG_ERR, "Product name not specified!\n");
    return -1;
  }
  size_t len = strnlen(product_name, kProductNameSize);
  if (len >= kProductNameSize) {
    // The record holds 127 characters; cutting the name would make a later init with the full
    // name look like another product.
    KIT_LOG(PELORA_LOG_ERR, "Product name [%.127s...] is too long, at most %d characters!\n",
             product_name, static_cast<int>(kProductNameSize - 1));
    return -1;
  }
  if (g_env) {
    // Repeating an init with the same name succeeds and changes nothing. Calls are not counted, so
    // one deinit ends the environment however many inits came before.
    if (strcmp(g_env->product_name, product_name) == 0) return 0;
    KIT_LOG(PELORA_LOG_ERR, "Can not initialize for [%s], since pelora has initialized for [%s]!\n",
             product_name, g_env->product_name);
    return -1;
  }

  auto *e = static_cast<pelora_env_t *>(calloc(1, sizeof(pelora_env_t)));
  if (!e) return -1;
  memcpy(e->product_name, product_name, len + 1);
  e->primary_thread = platform::thread_self();
  platform::mutex_init(&e->mutex);
  list_init(&e->plugins);
  list_init(&e->models);
  e->host_binding = binding_alloc();
  if (!e->host_binding || !platform::key_create(&e->thread_key, thread_binding_release)) {
    free(e->host_binding);
    platform::mutex_destroy(&e->mutex);
    free(e);
    return -1;
  }
  // Published before the hooks run, so env() already returns the record while they work.
  g_env = e;
  KIT_LOG(PELORA_LOG_INF, "Initialized for product [%s]!\n", e->product_name);
  host_device_setup(e);
  aspects_install();
  return 0;
}

PELORA_API void pelora_env_deinit(void) {
  aspects_terminate();
  pelora_env_t *e = g_env;
  if (!e) return;
  if (!platform::thread_equal(platform::thread_self(), e->primary_thread)) {
    KIT_LOG(PELORA_LOG_ERR, "Calling pelora_env_deinit() in a non-primary thread!\n");
    return;
  }
  // Device plug-ins stay until plugins_unload_all, after the models and bindings, because
  // releasing those may still call into a device.
  plugins_unload_non_devices(e);
  models_unregister_all(e);
  thread_binding_release_own(e);
  host_binding_release(e);
  platform::key_delete(e->thread_key);
  plugins_unload_all(e);
  platform::mutex_destroy(&e->mutex);
  KIT_LOG(PELORA_LOG_INF, "Deinitialized for product [%s]!\n", e->product_name);
  // Cleared before the free, so env() does not hand out a dangling pointer.
  g_env = nullptr;
  free(e);
}

PELORA_API const char *pelora_env_product_name(void) {
  return g_env ? g_env->product_name : nullptr;
}

}  // extern "C"
