// Network front end: creates networks in backend plug-ins and forwards every later call through
// the backend's table, raising pointcuts around create, destroy, prepare, preprocess and forward.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "pelora/pelora_aspect.h"
#include "kit_log.h"
#include "pelora/pelora_nn.h"
#include "pelora/pelora_plugin.h"
#include "plugin_handle.h"

// The record and the backend's network, as callers of the backend's table read them, then a hold
// that keeps both (plugin_handle.h).
struct pelora_nn_t {
  // Every call reads the backend's table afresh from this record, so the record must stay valid
  // for as long as the handle does.
  const pelora_plugin_t *plugin;  // the backend's record
  void *net;                      // what its create returned
  pelora_plugin_hold_t *hold;     // on the backend's plug-in
};

// The layout is part of the contract with code that reads the handle by position. Putting a field
// ahead of these two, or swapping them, stops the build here instead of making such code read the
// wrong pointer.
static_assert(offsetof(pelora_nn_t, plugin) == 0 && offsetof(pelora_nn_t, net) == sizeof(void *),
              "pelora_nn_t begins with the record and the backend's network");

namespace {

// The record stores its table untyped. The cast holds because pelora_nn_create refuses a record
// whose type is not PELORA_PLUGIN_BACKEND. A null handle or record gives NULL, which callers treat
// like a missing slot.
const pelora_nn_ops_t *ops_of(const pelora_nn_t *h) {
  return h && h->plugin ? static_cast<const pelora_nn_ops_t *>(h->plugin->ops) : nullptr;
}

// Both pointcuts of an operation carry the handle's address as their number, so a listener can
// pair them. The record is read without a check, so a caller must have passed ops_of or hold a
// fresh handle.
void pointcut(char phase, const pelora_nn_t *h, const char *operation) {
  pelora_pointcut(phase, 't', h->plugin->name,
                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)), operation);
}

// Calls the slot with the backend's network first; missing when there is no handle, record,
// table or slot.
template <typename Slot, typename... Args>
int call(pelora_nn_t *h, Slot pelora_nn_ops_t::*slot, int missing, Args... args) {
  const pelora_nn_ops_t *ops = ops_of(h);
  if (!ops || !(ops->*slot)) return missing;
  // The slot is a pointer to a member of the table, picked at run time. For pelora_nn_reshape this
  // becomes ops->reshape(h->net, input_name, shape).
  return (ops->*slot)(h->net, args...);
}

// As call, between the two pointcuts of the operation.
template <typename Slot, typename... Args>
int traced(pelora_nn_t *h, Slot pelora_nn_ops_t::*slot, const char *operation, Args... args) {
  const pelora_nn_ops_t *ops = ops_of(h);
  // Tested before the first pointcut, so an operation the backend lacks raises none and leaves no
  // 'B' without its 'E'.
  if (!ops || !(ops->*slot)) return PELORA_E_PLUGIN_INTERNAL;
  pointcut('B', h, operation);
  // The status is kept until after the closing pointcut, so a failing operation is closed just
  // like a successful one.
  int status = (ops->*slot)(h->net, args...);
  pointcut('E', h, operation);
  return status;
}

}  // namespace

extern "C" {

PELORA_API pelora_nn_t *pelora_nn_create(const char *backend, pelora_model_t *model,
                                         const char *network_name, const char *config) {
  // config is not tested, so a NULL one reaches the backend's create as it is.
  if (!backend || !model || !network_name) return nullptr;
  void *instance = nullptr;
  pelora_plugin_hold_t *hold = nullptr;
  // The look-up also yields the plug-in's instance and a hold on it. Until the hold passes to the
  // handle, each refusal below has to free it.
  pelora_plugin_t *record = pelora_plugin_find_held(backend, &instance, &hold);
  if (!record) {
    KIT_LOG(PELORA_LOG_ERR, "[%s] Can not find plugin [%s.plp]!\n", "pelora_nn_create", backend);
    return nullptr;
  }
  // This must come before the cast of ops, since another type of plug-in keeps a different table
  // there.
  if (record->type != PELORA_PLUGIN_BACKEND) {
    KIT_LOG(PELORA_LOG_ERR, "[%s] Plugin [%s] is not a backend!\n", "pelora_nn_create",
           record->name);
    pelora_plugin_hold_free(&hold);
    return nullptr;
  }
  const auto *ops = static_cast<const pelora_nn_ops_t *>(record->ops);
  if (!ops || !ops->create) {
    KIT_LOG(PELORA_LOG_ERR, "[%s] Plugin [%s] not provide a create API!\n", "pelora_nn_create",
           record->name);
    pelora_plugin_hold_free(&hold);
    return nullptr;
  }
  // The handle is made before the network so that both create pointcuts can carry its address.
  // From here on the hold belongs with the handle, and a later failure goes through
  // plugin_handle_free.
  auto *h = pelora::plugin_handle_new<pelora_nn_t>(record, hold);
  if (!h) return nullptr;
  pointcut('B', h, "create");
  h->net = ops->create(instance, model, network_name, config);
  pointcut('E', h, "create");
  // Tested after the 'E' pointcut, so a failed create still leaves a complete pair.
  if (!h->net) {
    pelora::plugin_handle_free(h);
    return nullptr;
  }
  return h;
}

PELORA_API void pelora_nn_destroy(pelora_nn_t **nn) {
  if (!nn || !*nn) return;
  pelora_nn_t *h = *nn;
  const pelora_nn_ops_t *ops = ops_of(h);
  // A backend without a destroy slot raises no pointcuts, but the handle and its hold are still
  // given up below.
  if (ops && ops->destroy) {
    pointcut('B', h, "destroy");
    ops->destroy(h->net);
    pointcut('E', h, "destroy");
  }
  *nn = nullptr;
  // Has to be last: the backend's destroy code and the name read by the 'E' pointcut are both
  // needed until then.
  pelora::plugin_handle_free(h);
}

PELORA_API int pelora_nn_prepare(pelora_nn_t *nn) {
  return traced(nn, &pelora_nn_ops_t::prepare, "prepare");
}

PELORA_API int pelora_nn_preprocess(pelora_nn_t *nn, const pelora_transform_param_t *param) {
  return traced(nn, &pelora_nn_ops_t::preprocess, "preprocess", param);
}

PELORA_API int pelora_nn_forward(pelora_nn_t *nn) {
  return traced(nn, &pelora_nn_ops_t::forward, "forward");
}

// From here on the calls go through call, not traced, and so raise no pointcuts.
PELORA_API int pelora_nn_extend_output(pelora_nn_t *nn, const char *tensor_name) {
  return call(nn, &pelora_nn_ops_t::extend_output, PELORA_E_PLUGIN_INTERNAL, tensor_name);
}

PELORA_API int pelora_nn_reshape(pelora_nn_t *nn, const char *input_name,
                                 const pelora_tensor_shape_t *shape) {
  return call(nn, &pelora_nn_ops_t::reshape, PELORA_E_PLUGIN_INTERNAL, input_name, shape);
}

PELORA_API int pelora_nn_tensor_info(pelora_nn_t *nn, const char *tensor_name,
                                     pelora_tensor_shape_t *shape) {
  return call(nn, &pelora_nn_ops_t::tensor_info, PELORA_E_PLUGIN_INTERNAL, tensor_name, shape);
}

PELORA_API int pelora_nn_get_tensor(pelora_nn_t *nn, const char *tensor_name,
                                    pelora_tensor_t **tensor) {
  return call(nn, &pelora_nn_ops_t::get_tensor, PELORA_E_PLUGIN_INTERNAL, tensor_name, tensor);
}

// The one forwarder that answers PELORA_E_FAIL, not PELORA_E_PLUGIN_INTERNAL, when the slot is
// missing.
PELORA_API int pelora_nn_get_properties(pelora_nn_t *nn, pelora_nn_properties_t *properties) {
  return call(nn, &pelora_nn_ops_t::get_properties, PELORA_E_FAIL, properties);
}

PELORA_API int pelora_nn_forward_async(pelora_nn_t *nn, void *arg) {
  return call(nn, &pelora_nn_ops_t::forward_async, PELORA_E_PLUGIN_INTERNAL, arg);
}

PELORA_API int pelora_nn_forward_await(pelora_nn_t *nn, void *arg) {
  return call(nn, &pelora_nn_ops_t::forward_await, PELORA_E_PLUGIN_INTERNAL, arg);
}

}  // extern "C"
