// Per-thread device bindings: each thread's own binding lives in the environment's thread key;
// threads without one use the host binding.
#include <stdlib.h>
#include <string.h>

#include "kit_log.h"
#include "env.h"
#include "host_device.h"
#include "pelora/pelora_device.h"
#include "plugin_registry.h"

namespace pelora::core {

namespace {

// A binding as the core allocates it: the public record first, then the hold that keeps its
// device plug-in loaded for as long as the binding lives.
struct Binding {
  pelora_dev_hdl_t hdl;
  pelora_plugin_hold_t *hold;
};

Binding *box_of(pelora_dev_hdl_t *b) { return reinterpret_cast<Binding *>(b); }

const pelora_device_ops_t *ops_of(const pelora_plugin_t *record) {
  return record ? static_cast<const pelora_device_ops_t *>(record->ops) : nullptr;
}

// Binds the device: 0, -1000 (no usable device) or -4.
int binding_bind(pelora_dev_hdl_t *b, pelora_plugin_t *record, void *instance, const char *args) {
  const pelora_device_ops_t *ops = ops_of(record);
  // A NULL instance would make the new binding count as none: it would leak and never unbind.
  if (!record || record->type != PELORA_PLUGIN_DEVICE || !ops || !ops->bind || !instance) {
    return PELORA_E_NOT_SUPPORTED;
  }
  // Copied before the device binds, so running out of memory leaves no device-side binding.
  char *copy = nullptr;
  if (args && !(copy = strdup(args))) return PELORA_E_FAIL;
  int id = ops->bind(instance, args);
  if (id == -1) {
    free(copy);
    KIT_LOG(PELORA_LOG_ERR, "Bind device [%s] failed!\n", record->name);
    return PELORA_E_FAIL;
  }
  b->plugin = record;
  b->instance = instance;
  b->id = id;
  b->args = copy;
  KIT_LOG(PELORA_LOG_INF, "Bind device [%s]!\n", record->name);
  return 0;
}

// Fills a zeroed binding for a registered record and takes over the hold on it: 0, -1000 (no
// usable device) or -4; on failure the hold is dropped.
int binding_fill(pelora_dev_hdl_t *b, pelora_plugin_t *record, void *instance, const char *args,
                 pelora_plugin_hold_t *hold) {
  int rc = PELORA_E_NOT_SUPPORTED;
  if (record) rc = binding_bind(b, record, instance, args);
  if (rc == 0) {
    box_of(b)->hold = hold;
  } else {
    pelora_plugin_hold_free(&hold);
  }
  return rc;
}

void binding_release(pelora_env_t *e, pelora_dev_hdl_t *b) {
  if (!e || !b || !b->instance) return;
  const pelora_device_ops_t *ops = ops_of(b->plugin);
  if (ops && ops->unbind) ops->unbind(b->instance, b->id);
  KIT_LOG(PELORA_LOG_INF, "Unbind device [%s]!\n", b->plugin ? b->plugin->name : "");
  if (platform::key_get(e->thread_key) == b) platform::key_set(e->thread_key, nullptr);
  free(b->args);
  pelora_plugin_hold_free(&box_of(b)->hold);  // after the unbind: the device code is still there
  free(box_of(b));
}

pelora_dev_hdl_t *own_binding(pelora_env_t *e) {
  auto *b = static_cast<pelora_dev_hdl_t *>(platform::key_get(e->thread_key));
  return b && b->instance ? b : nullptr;
}

const pelora_dev_hdl_t *current(pelora_env_t *e) {
  pelora_dev_hdl_t *own = own_binding(e);
  return own ? own : e->host_binding;
}

void release_own() {
  pelora_env_t *e = env();
  if (!e) return;
  pelora_dev_hdl_t *own = own_binding(e);
  if (own && own != e->host_binding) binding_release(e, own);
}

}  // namespace

pelora_dev_hdl_t *binding_alloc() {
  auto *box = static_cast<Binding *>(calloc(1, sizeof(Binding)));
  return box ? &box->hdl : nullptr;
}

void thread_binding_release(void *binding) {
  pelora_env_t *e = env();
  if (e && binding != e->host_binding) binding_release(e, static_cast<pelora_dev_hdl_t *>(binding));
}

int host_device_setup(pelora_env_t *e) {
  pelora_plugin_t *record = host_device_record();
  int rc = pelora_plugin_setup_builtin(record, nullptr);
  if (rc != 0) return rc;
  void *instance = nullptr;
  pelora_plugin_hold_t *hold = plugin_hold(record->name, &instance);
  return binding_fill(e->host_binding, hold ? record : nullptr, instance, nullptr, hold);
}

void host_binding_release(pelora_env_t *e) {
  pelora_dev_hdl_t *host = e->host_binding;
  e->host_binding = nullptr;
  if (host && host->instance) {
    binding_release(e, host);
  } else {
    free(box_of(host));  // start-up never bound it
  }
}

void thread_binding_release_own(pelora_env_t *) { release_own(); }

}  // namespace pelora::core

using namespace pelora;
using namespace pelora::core;

extern "C" {

PELORA_API int pelora_device_bind(const char *name, const char *args) {
  pelora_env_t *e = env();
  if (!e) {
    KIT_LOG(PELORA_LOG_ERR, "pelora env not init\n");
    return PELORA_E_FAIL;
  }
  if (!name) {
    KIT_LOG(PELORA_LOG_ERR, "Invalid device name!\n");
    return PELORA_E_INVALID_ARGUMENT;
  }
  if (strcmp(name, "host") == 0) {
    KIT_LOG(PELORA_LOG_WRN, "Host device has been binded automaticaly!\n");
    return PELORA_E_INVALID_ARGUMENT;
  }
  if (own_binding(e)) {
    KIT_LOG(PELORA_LOG_ERR, "Current thread has already bind a device!\n");
    return PELORA_E_INVALID_ARGUMENT;
  }
  pelora_dev_hdl_t *b = binding_alloc();
  int rc = PELORA_E_FAIL;
  if (b) {
    void *instance = nullptr;
    bool refused = false;
    pelora_plugin_hold_t *hold = nullptr;
    pelora_plugin_t *record = plugin_find_or_load(name, &instance, &refused, &hold);
    rc = refused ? PELORA_E_INVALID_ARGUMENT : binding_fill(b, record, instance, args, hold);
  }
  if (rc != 0) {
    KIT_LOG(PELORA_LOG_ERR, "Bind device [%s] failed!\n", name);
    free(b ? box_of(b) : nullptr);
    return rc;
  }
  platform::key_set(e->thread_key, b);
  return 0;
}

PELORA_API int pelora_device_attach(const pelora_dev_hdl_t *hdl) {
  if (!env()) {
    KIT_LOG(PELORA_LOG_ERR, "pelora env not init\n");
    return PELORA_E_FAIL;
  }
  if (!hdl || !hdl->plugin || !hdl->instance) {
    KIT_LOG(PELORA_LOG_ERR, "Invalid device handle!\n");
    return PELORA_E_INVALID_ARGUMENT;
  }
  return pelora_device_bind(hdl->plugin->name, hdl->args);
}

PELORA_API void pelora_device_unbind(void) { release_own(); }
PELORA_API void pelora_device_detach(void) { release_own(); }

PELORA_API const pelora_dev_hdl_t *pelora_device_get_handle(void) {
  pelora_env_t *e = env();
  return e ? current(e) : nullptr;
}
PELORA_API const pelora_dev_hdl_t *pelora_current_hdl(void) { return pelora_device_get_handle(); }

PELORA_API const pelora_dev_hdl_t *pelora_device_get_host(void) {
  pelora_env_t *e = env();
  return e ? e->host_binding : nullptr;
}
PELORA_API const pelora_dev_hdl_t *pelora_primary_hdl(void) { return pelora_device_get_host(); }

PELORA_API int pelora_device_get_id(void) {
  const pelora_dev_hdl_t *b = pelora_device_get_handle();
  return b ? b->id : -1;
}

PELORA_API const char *pelora_device_get_name(void) {
  const pelora_dev_hdl_t *b = pelora_device_get_handle();
  return b && b->plugin ? b->plugin->name : nullptr;
}

PELORA_API int pelora_device_get_type(void) {
  const char *name = pelora_device_get_name();
  if (!name) return -1;
  return strcmp(name, "host") == 0 ? 0 : 1;
}

PELORA_API pelora_plugin_hold_t *pelora_device_hold(const pelora_dev_hdl_t *binding) {
  pelora_env_t *e = env();
  if (!e || !binding || !binding->instance) return nullptr;
  // Only the bindings the core made carry a hold; both stay while the caller's thread uses them.
  if (binding == e->host_binding && binding->plugin == host_device_record()) {
    return core_code_hold();
  }
  if (binding != e->host_binding && binding != own_binding(e)) return nullptr;
  return pelora_plugin_hold_ref(box_of(const_cast<pelora_dev_hdl_t *>(binding))->hold);
}

}  // extern "C"
