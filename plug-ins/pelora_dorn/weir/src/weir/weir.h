// weir: between the plug-in glue and the loom modules. One adapter per module the plug-in is
// built with, registered by name at library load; workspaces made from a model's workspace
// configuration live in a pool that owns them. No locks here: the plug-in serialises every
// change of a pool.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "loom.h"
#include "pelora/pelora_base.h"

// Module records of the net modules: yew's one operator runs a layer-library network (yew_net.h);
// yew3's table is still empty, so a graph naming one of its ops finds no workspace.
PELORA_API extern const module_type_t yew_module_tp;   // id 10, "yew:%d"
PELORA_API extern const module_type_t yew3_module_tp;  // id 23, "yew3:%d"

struct pelon_t;

namespace dorn {
namespace weir {

// One workspace of the pool and the call that deletes it. Moved, never copied; a moved-from
// entry holds nothing.
struct weir_pool_entry_t {
  std::function<void(workspace_t *)> deleter;
  workspace_t *ws = nullptr;

  weir_pool_entry_t() = default;
  weir_pool_entry_t(std::function<void(workspace_t *)> d, workspace_t *w)
      : deleter(std::move(d)), ws(w) {}
  weir_pool_entry_t(weir_pool_entry_t &&other) noexcept;
  weir_pool_entry_t &operator=(weir_pool_entry_t &&other) noexcept;
  weir_pool_entry_t(const weir_pool_entry_t &) = delete;
  weir_pool_entry_t &operator=(const weir_pool_entry_t &) = delete;
  ~weir_pool_entry_t();
  void reset();
};

using weir_pool_t = std::vector<weir_pool_entry_t>;

class weir_adapter {
 public:
  virtual const module_type_t *module_type() const = 0;
  // Unless always_new, the pick among the pool's workspaces of this module; otherwise (or when
  // nothing is picked) a new workspace entered in the pool. NULL when the module cannot make one.
  virtual workspace_t *acquire_workspace(weir_pool_t &pool, bool always_new,
                                         const setting_entry_t *settings);
  virtual bool flag_a() const = 0;
  virtual bool flag_b() const { return flag_a(); }
  // *out: a new settings list (settings_free) from the module's configuration value.
  virtual void make_settings(settings_t **out, const pelon_t *config, void *user) = 0;
  virtual workspace_t *pick_workspace(std::vector<workspace_t *> candidates,
                                      const setting_entry_t *settings);
  virtual ~weir_adapter() = default;
};

// The adapters by module name, in name order; filled during library load.
using weir_registry_t = std::map<std::string, weir_adapter *>;
weir_registry_t &weir_registry();

struct weir_config_t {
  bool flag_b;  // flag_b of every configured adapter (true when none)
  bool flag_a;  // flag_a of every configured adapter (true when none)
  std::vector<workspace_t *> workspaces;  // configuration order, NULL-terminated on success
  const mem_tp_t *input_mem_type;          // NULL: a module the plug-in lacks
};

// Throws std::invalid_argument for a text that is not an object with "workspaces" (or whose
// "workspaces" is not an object), and for an "input_workspace" naming no configured module.
// Workspaces made before a failure stay in the pool.
weir_config_t weir_parse_workspaces(weir_pool_t &pool, const char *text, void *user);
// Deletes each workspace of the NULL-terminated list that the pool holds (its first entry);
// others are skipped. True.
bool weir_release_workspaces(weir_pool_t &pool, workspace_t *const *list);
// 0xFFFFFFFF when no adapter has that name.
uint32_t weir_module_id(const char *name);
workspace_t *weir_acquire_by_module_id(weir_pool_t &pool, uint32_t id,
                                       const setting_entry_t *settings, bool always_new);

// One setting record in the graph file's form, appended to *list. False for a short or refused
// record (a single value of a dtype that cannot be single fails "(false)").
bool weir_read_setting(buffer_t *reader, settings_t **list);
// A count and that many records from the stream; false at the first failure.
bool weir_read_settings(settings_t **list, const uint8_t *bytes, uint64_t length);
// A module id, a count and that many settings, then a workspace of that module.
workspace_t *weir_create_from_buffer(weir_pool_t &pool, const uint8_t *bytes, uint64_t length,
                                     bool always_new);

}  // namespace weir
}  // namespace dorn
