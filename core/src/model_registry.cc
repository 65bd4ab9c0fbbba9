// The environment's model registry: one node per object id, each holding registrations.
#include <stdlib.h>
#include <string.h>

#include "kit_log.h"
#include "env.h"
#include "model.h"
#include "pelora/pelora_env.h"

namespace pelora::core {

namespace {

constexpr size_t kOidChars = kSha256HexSize - 1;

struct ModelNode {
  ListLink link;  // first, so a link is its node
  pelora_model_t *model;
};

ModelNode *node_of(ListLink *link) { return reinterpret_cast<ModelNode *>(link); }

// Under the environment mutex. Only the exact id matches: no prefix, no other letter case.
ModelNode *find_locked(pelora_env_t *e, const char *oid) {
  if (strnlen(oid, kOidChars + 1) != kOidChars) return nullptr;
  for (ListLink *l = e->models.next; l != &e->models; l = l->next) {
    ModelNode *node = node_of(l);
    if (memcmp(model_oid(node->model), oid, kOidChars) == 0) return node;
  }
  return nullptr;
}

// Returns the registration count before the drop; may free the model (its release callback then
// runs with the mutex held).
int32_t drop_registration(pelora_model_t *model) {
  int32_t before = pelora_atomic_dec(&model->registrations);
  model_drop_hold(model);
  return before;
}

void drop_node_locked(ModelNode *node) {
  while (drop_registration(node->model) > 1) {
  }
  list_unlink(&node->link);
  free(node);
}

int unregister(const char *oid, bool force) {
  pelora_env_t *e = env();
  if (!e) {
    KIT_LOG(PELORA_LOG_ERR, "pelora env not init\n");
    return PELORA_E_FAIL;
  }
  if (!oid) return PELORA_E_INVALID_ARGUMENT;
  platform::MutexGuard guard(&e->mutex);
  ModelNode *node = find_locked(e, oid);
  if (!node) return PELORA_E_FILE_NOT_FOUND;
  if (force) {
    drop_node_locked(node);
  } else if (drop_registration(node->model) <= 1) {
    list_unlink(&node->link);
    free(node);
  }
  return PELORA_OK;
}

}  // namespace

pelora_model_t *registry_find_and_ref(const char *oid) {
  pelora_env_t *e = env();
  if (!e) {
    KIT_LOG(PELORA_LOG_ERR, "pelora env not init\n");
    return nullptr;
  }
  platform::MutexGuard guard(&e->mutex);
  ModelNode *node = find_locked(e, oid);
  return node ? pelora_model_ref(node->model) : nullptr;
}

void models_unregister_all(pelora_env_t *e) {
  if (!e) return;
  for (;;) {
    platform::MutexGuard guard(&e->mutex);
    if (list_empty(&e->models)) break;
    drop_node_locked(node_of(e->models.prev));
  }
}

}  // namespace pelora::core

using namespace pelora;
using namespace pelora::core;

extern "C" {

PELORA_API const char *pelora_model_register(pelora_model_t *model) {
  pelora_env_t *e = env();
  if (!e) {
    KIT_LOG(PELORA_LOG_ERR, "pelora env not init\n");
    return nullptr;
  }
  if (!model) return nullptr;
  const char *oid = model_oid(model);
  platform::MutexGuard guard(&e->mutex);
  ModelNode *node = find_locked(e, oid);
  if (node && node->model != model) {
    // Counting a registration nobody could ever drop would keep this record forever.
    KIT_LOG(PELORA_LOG_WRN,
             "Model [%s] is registered by another record already, registration refused!\n", oid);
    return nullptr;
  }
  if (!node) {
    node = static_cast<ModelNode *>(calloc(1, sizeof(ModelNode)));
    if (!node) return nullptr;
    node->model = model;
    list_append(&e->models, &node->link);
  }
  pelora_atomic_inc(&model->registrations);
  model_add_hold(model);
  return oid;
}

PELORA_API int pelora_model_unregister(const char *oid) { return unregister(oid, false); }

PELORA_API int pelora_model_force_unregister(const char *oid) { return unregister(oid, true); }

PELORA_API void pelora_model_unregister_all(void) { models_unregister_all(env()); }

}  // extern "C"
