// Plug-in loader and registry: nodes in the environment's plug-in list, guarded by its mutex.
#include "plugin_registry.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kit_log.h"
#include "env.h"

// A registry node is also the hold that keeps its plug-in loaded: the registry owns one hold,
// every binding and every object made on a device one more. Unloading unlinks the node at once;
// the last hold runs the uninstall and closes the library.
struct pelora_plugin_hold_t {
  pelora::core::ListLink link;  // first, so a list link is also a node
  void *library;                // NULL for a built-in
  void *instance;
  pelora_plugin_t *record;
  volatile int32_t holds;
  // What the last hold needs, copied at registration: once unregistered, the same library may be
  // registered again, and its register function refills the record this node points at.
  void (*uninstall)(void *instance);
  char name[sizeof(pelora_plugin_t::name)];
};

namespace pelora::core {

namespace {

constexpr size_t kNameSize = sizeof(pelora_plugin_t::name);  // 127 characters and the NUL
constexpr size_t kRegisterSymbolSize = 159;                 // "register_plugin_<name>", cut

using PluginNode = pelora_plugin_hold_t;

// The hold on code that lives in the core itself (the host device): it goes only with the core,
// so taking and dropping it costs nothing.
pelora_plugin_hold_t g_core_code = {};

PluginNode *node_of(ListLink *l) { return reinterpret_cast<PluginNode *>(l); }

// Nodes of libraries unregistered while holds keep them loaded. Their records are still read by
// the holders, so loading the same library again takes the record as it is instead of calling
// its register function, which would clear and refill it under them. Its own lock: the last
// hold may go on any thread, with or without the registry lock.
pthread_mutex_t g_retired_mutex = PTHREAD_MUTEX_INITIALIZER;
std::vector<PluginNode *> *g_retired = new std::vector<PluginNode *>();  // never freed

void retire(PluginNode *node) {
  if (!node->library) return;
  platform::MutexGuard lock(&g_retired_mutex);
  g_retired->push_back(node);
}

void forget_retired(PluginNode *node) {
  platform::MutexGuard lock(&g_retired_mutex);
  g_retired->erase(std::remove(g_retired->begin(), g_retired->end(), node), g_retired->end());
}

// The record of a retired node of that library, or NULL.
pelora_plugin_t *retired_record(void *library) {
  platform::MutexGuard lock(&g_retired_mutex);
  for (PluginNode *node : *g_retired)
    if (node->library == library) return node->record;
  return nullptr;
}

pelora_env_t *env_or_log() {
  pelora_env_t *e = env();
  if (!e) KIT_LOG(PELORA_LOG_ERR, "pelora env not init\n");
  return e;
}

PluginNode *find_locked(pelora_env_t *e, const char *name) {
  if (!name) return nullptr;
  for (ListLink *l = e->plugins.next; l != &e->plugins; l = l->next) {
    if (strcmp(node_of(l)->name, name) == 0) return node_of(l);
  }
  return nullptr;
}

// Mutex held. 0, -4 (bad record or install failed) or -39 (name taken).
int register_locked(pelora_env_t *e, pelora_plugin_t *record, void *library) {
  size_t len = strnlen(record->name, kNameSize);
  if (len == 0 || len == kNameSize) {
    // Every lookup compares with this field, so it must hold a terminated, non-empty name.
    KIT_LOG(PELORA_LOG_ERR, "Load plug-in failed! [Invalid name]!\n");
    return PELORA_E_FAIL;
  }
  if (find_locked(e, record->name)) {
    KIT_LOG(PELORA_LOG_WRN, "Load [%s] ingored, since it already exist!\n", record->name);
    return PELORA_E_LIBRARY_NOT_EXIST;
  }
  void *instance = nullptr;
  if (record->install) {
    instance = record->install(e);
    if (!instance) {
      KIT_LOG(PELORA_LOG_ERR, "Load [%s] failed! [Install error]!\n", record->name);
      return PELORA_E_FAIL;
    }
  }
  auto *node = static_cast<PluginNode *>(calloc(1, sizeof(PluginNode)));
  if (!node) {
    if (record->uninstall) record->uninstall(instance);
    KIT_LOG(PELORA_LOG_ERR, "Load [%s] failed! [Out of memory]!\n", record->name);
    return PELORA_E_FAIL;
  }
  node->library = library;
  node->instance = instance;
  node->record = record;
  node->uninstall = record->uninstall;
  memcpy(node->name, record->name, len + 1);
  pelora_atomic_set(&node->holds, 1);  // the registry's own
  list_append(&e->plugins, &node->link);
  KIT_LOG(PELORA_LOG_INF, "Load plug-in [%s] OK!\n", record->name);
  return 0;
}

// Mutex held.
pelora_plugin_t *load_locked(pelora_env_t *e, const char *path) {
  void *lib = platform::dl_open(path);
  if (!lib) {
    platform::dl_report_error(path);
    return nullptr;
  }
  pelora_plugin_t *record = nullptr;
  auto name_fn = reinterpret_cast<pelora_plugin_name_fn>(platform::dl_symbol(lib, "__plugin_name"));
  const char *name = name_fn ? name_fn() : nullptr;
  // Registered already (often the very same library, opened once more): its register function
  // would clear and refill the record that other threads are reading, so it is not called.
  if (PluginNode *existing = find_locked(e, name)) {
    KIT_LOG(PELORA_LOG_WRN, "Load [%s] ingored, since it already exist!\n", existing->name);
    platform::dl_close(lib);
    return existing->record;
  }
  // The library may still be loaded for the holders of an unregistered node: its record is
  // theirs as it stands. (The caller's open keeps the library loaded meanwhile.)
  record = retired_record(lib);
  if (!record && name) {
    char symbol[kRegisterSymbolSize];
    snprintf(symbol, sizeof symbol, "register_plugin_%s", name);
    auto register_fn =
        reinterpret_cast<pelora_plugin_register_fn>(platform::dl_symbol(lib, symbol));
    if (register_fn) record = register_fn();
  }
  if (!record) {
    platform::dl_report_error(path);
    platform::dl_close(lib);
    return nullptr;
  }
  int rc = register_locked(e, record, lib);
  if (rc == 0) return record;
  // The name lives in the new library: look the registered record up before closing it.
  PluginNode *existing = rc == PELORA_E_LIBRARY_NOT_EXIST ? find_locked(e, record->name) : nullptr;
  platform::dl_close(lib);
  return existing ? existing->record : nullptr;
}

// The last hold is gone: nothing calls into the plug-in any more. Reads the name before the
// library goes away.
void finish(PluginNode *node) {
  forget_retired(node);
  if (node->uninstall) node->uninstall(node->instance);
  if (node->library) {
    KIT_LOG(PELORA_LOG_INF, "Unload extension plugin [%s] OK!\n", node->name);
    platform::dl_close(node->library);
  } else {
    KIT_LOG(PELORA_LOG_INF, "Teardown built-in plugin [%s] OK!\n", node->name);
  }
  free(node);
}

void drop(PluginNode *node) {
  if (pelora_atomic_dec(&node->holds) == 1) finish(node);
}

// Mutex held. The node leaves the registry now; its code stays until the last hold goes.
void unload_locked(PluginNode *node) {
  list_unlink(&node->link);
  retire(node);
  if (pelora_atomic_get(&node->holds) > 1) {
    KIT_LOG(PELORA_LOG_INF, "Unregistered plug-in [%s]; it stays loaded while objects use it.\n",
             node->name);
  }
  drop(node);
}

// Mutex held: a registered node holds the registry's own hold, so this never starts from zero.
PluginNode *hold_locked(PluginNode *node) {
  if (node) pelora_atomic_inc(&node->holds);
  return node;
}

pelora_plugin_t *take(PluginNode *node, void **instance) {
  if (!node) return nullptr;
  if (instance) *instance = node->instance;
  return node->record;
}

// A name handed over for loading becomes a file name; it must stay a bare plug-in name.
bool loadable_name(const char *name) {
  size_t len = strnlen(name, kNameSize);
  if (len == 0) {
    KIT_LOG(PELORA_LOG_ERR, "Refuse to load a plug-in with an empty name!\n");
    return false;
  }
  if (len == kNameSize) {
    KIT_LOG(PELORA_LOG_ERR, "Refuse to load plug-in [%.127s...]: name longer than %d characters!\n",
             name, static_cast<int>(kNameSize - 1));
    return false;
  }
  if (strchr(name, '/') || strstr(name, "..")) {
    KIT_LOG(PELORA_LOG_ERR, "Refuse to load plug-in [%s]: name contains \"/\" or \"..\"!\n", name);
    return false;
  }
  return true;
}

}  // namespace

pelora_plugin_t *plugin_find_or_load(const char *name, void **instance, bool *refused,
                                     pelora_plugin_hold_t **hold) {
  *refused = false;
  pelora_env_t *e = env_or_log();
  if (!e || !name) return nullptr;
  // One hold across find, load and find: two threads asking for the same missing plug-in load
  // it once, and the second simply finds it.
  platform::MutexGuard lock(&e->mutex);
  if (PluginNode *node = find_locked(e, name)) {
    if (hold) *hold = hold_locked(node);
    return take(node, instance);
  }
  if (!loadable_name(name)) {
    *refused = true;
    return nullptr;
  }
  char file[kNameSize + 4];  // name and ".plp", never cut
  snprintf(file, sizeof file, "%s.plp", name);
  if (!load_locked(e, file)) return nullptr;
  PluginNode *node = find_locked(e, name);
  if (hold) *hold = hold_locked(node);
  return take(node, instance);
}

pelora_plugin_hold_t *core_code_hold() { return &g_core_code; }

pelora_plugin_hold_t *plugin_hold(const char *name, void **instance) {
  pelora_env_t *e = env_or_log();
  if (!e) return nullptr;
  platform::MutexGuard lock(&e->mutex);
  PluginNode *node = find_locked(e, name);
  take(node, instance);
  return hold_locked(node);
}

// The core's own copy of a text: it outlives the plug-in that gave it, so a caller may read it
// while another thread unloads that plug-in. Equal texts share one copy, so the copies are
// bounded by the distinct texts the plug-ins gave, not by how often they were asked.
static const char *kept_text(const char *text) {
  static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  static auto *texts = new std::set<std::string>();  // never freed: callers hold its texts
  if (!text) return nullptr;
  platform::MutexGuard lock(&mutex);
  return texts->insert(text).first->c_str();
}

// Calls a text function of the record outside the lock (it is plug-in code) under a hold.
static const char *record_text(const char *name, const char *(*pelora_plugin_t::*which)(void)) {
  pelora_plugin_hold_t *hold = plugin_hold(name, nullptr);
  if (!hold) return nullptr;
  const char *(*fn)(void) = hold->record->*which;
  const char *text = fn ? kept_text(fn()) : nullptr;
  drop(hold);
  return text;
}

void plugins_unload_non_devices(pelora_env_t *e) {
  platform::MutexGuard lock(&e->mutex);
  for (ListLink *l = e->plugins.prev; l != &e->plugins;) {
    ListLink *prev = l->prev;
    if (node_of(l)->record->type != PELORA_PLUGIN_DEVICE) unload_locked(node_of(l));
    l = prev;
  }
}

void plugins_unload_all(pelora_env_t *e) {
  platform::MutexGuard lock(&e->mutex);
  while (!list_empty(&e->plugins)) unload_locked(node_of(e->plugins.prev));
}

}  // namespace pelora::core

using namespace pelora;
using namespace pelora::core;

extern "C" {

PELORA_API pelora_plugin_t *pelora_plugin_load(const char *path, const char *) {
  if (!path) return nullptr;
  pelora_env_t *e = env_or_log();
  if (!e) return nullptr;
  platform::MutexGuard lock(&e->mutex);
  return load_locked(e, path);
}

PELORA_API int pelora_plugin_setup_builtin(pelora_plugin_t *record, const void *) {
  pelora_env_t *e = env_or_log();
  if (!e || !record) return PELORA_E_INVALID_ARGUMENT;
  platform::MutexGuard lock(&e->mutex);
  return register_locked(e, record, nullptr);
}

PELORA_API pelora_plugin_t *pelora_plugin_find(const char *name, void **instance) {
  pelora_env_t *e = env_or_log();
  if (!e) return nullptr;
  platform::MutexGuard lock(&e->mutex);
  return take(find_locked(e, name), instance);
}

PELORA_API pelora_plugin_t *pelora_plugin_find_if_not_exist_try_load(const char *name,
                                                                     void **instance) {
  bool refused;
  return plugin_find_or_load(name, instance, &refused, nullptr);
}

PELORA_API pelora_plugin_t *pelora_plugin_find_held(const char *name, void **instance,
                                                    pelora_plugin_hold_t **hold) {
  if (!hold) return nullptr;
  *hold = nullptr;
  bool refused;
  return plugin_find_or_load(name, instance, &refused, hold);
}

PELORA_API int pelora_plugin_exist(const char *name) {
  return pelora_plugin_find(name, nullptr) ? 1 : 0;
}

PELORA_API pelora_plugin_t *pelora_plugin_get_next(const char *name, void **instance) {
  pelora_env_t *e = env_or_log();
  if (!e) return nullptr;
  platform::MutexGuard lock(&e->mutex);
  ListLink *l;
  if (!name) {
    l = e->plugins.next;
  } else {
    PluginNode *node = find_locked(e, name);
    if (!node) return nullptr;
    l = node->link.next;
  }
  return l == &e->plugins ? nullptr : take(node_of(l), instance);
}

// The record is read under the lock, or through a hold: an unload on another thread may
// otherwise close the library in between.
PELORA_API int pelora_plugin_get_type(const char *name) {
  pelora_env_t *e = env_or_log();
  if (!e) return -1;
  platform::MutexGuard lock(&e->mutex);
  PluginNode *node = find_locked(e, name);
  return node ? node->record->type : -1;
}

PELORA_API const char *pelora_plugin_version(const char *name) {
  return record_text(name, &pelora_plugin_t::version);
}

PELORA_API const char *pelora_plugin_revision(const char *name) {
  return record_text(name, &pelora_plugin_t::revision);
}

PELORA_API void pelora_plugin_unload(const char *name) {
  pelora_env_t *e = env_or_log();
  if (!e) return;
  platform::MutexGuard lock(&e->mutex);
  if (PluginNode *node = find_locked(e, name)) unload_locked(node);
}

PELORA_API pelora_plugin_hold_t *pelora_plugin_hold_ref(pelora_plugin_hold_t *hold) {
  if (hold && hold != &g_core_code) pelora_atomic_inc(&hold->holds);
  return hold;
}

PELORA_API void pelora_plugin_hold_free(pelora_plugin_hold_t **hold) {
  if (!hold || !*hold) return;
  pelora_plugin_hold_t *h = *hold;
  *hold = nullptr;
  if (h != &g_core_code) drop(h);
}

}  // extern "C"
