// The adapter base, the pool entries and the configuration parser.
#include "weir.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "pelora/pelon.h"

namespace dorn {
namespace weir {

// Keeps workspaces in a pool whose entries each pair a pointer with the call that deletes it. The
// configuration parser looks up every member of "workspaces" in the registry, has that adapter
// build settings and acquire a workspace, and returns raw pointers that the pool still owns. They
// stay valid until the release function removes their entries or the pool goes away. Adapters must
// therefore be registered before a configuration is parsed.
weir_pool_entry_t::weir_pool_entry_t(weir_pool_entry_t &&other) noexcept
    : deleter(std::move(other.deleter)), ws(other.ws) {
  // Without this both destructors would delete the same workspace. The moved-from deleter needs no
  // clearing, since reset() tests ws first.
  other.ws = nullptr;
}

weir_pool_entry_t &weir_pool_entry_t::operator=(weir_pool_entry_t &&other) noexcept {
  // A self-move would otherwise delete the workspace in reset() and keep nothing.
  if (this != &other) {
    reset();
    deleter = std::move(other.deleter);
    ws = other.ws;
    other.ws = nullptr;
  }
  return *this;
}

weir_pool_entry_t::~weir_pool_entry_t() { reset(); }

void weir_pool_entry_t::reset() {
  if (ws && deleter) deleter(ws);
  ws = nullptr;
}

workspace_t *weir_adapter::acquire_workspace(weir_pool_t &pool, bool always_new,
                                             const setting_entry_t *settings) {
  const module_type_t *module = module_type();
  if (!always_new) {
    std::vector<workspace_t *> candidates;
    // Candidates keep pool order, so the default pick is the earliest entry of this module.
    for (const weir_pool_entry_t &e : pool)
      if (e.ws && e.ws->module == module) candidates.push_back(e.ws);
    if (workspace_t *ws = pick_workspace(std::move(candidates), settings)) return ws;
  }
  workspace_t *ws = module->workspace_new(settings);
  if (!ws) return nullptr;
  // Captures the module record, not the adapter, so the record has to outlive every pool entry
  // made here.
  auto deleter = [module](workspace_t *w) { module->workspace_delete(w); };
  pool.emplace_back(deleter, ws);
  return ws;
}

workspace_t *weir_adapter::pick_workspace(std::vector<workspace_t *> candidates,
                                          const setting_entry_t *) {
  return candidates.empty() ? nullptr : candidates.front();
}

// Built on first call, so registrars in another translation unit can use it during load in
// whatever order the units initialise.
weir_registry_t &weir_registry() {
  static weir_registry_t registry;  // one-time initialisation is thread-safe
  return registry;
}

namespace {

struct document {
  pelon_t *root;
  explicit document(const char *text) : root(text ? pelon_parse(text) : nullptr) {}
  ~document() { pelon_deep_delete(&root); }
};

std::string upper(const std::string &name) {
  std::string out = name;
  for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

weir_config_t weir_parse_workspaces(weir_pool_t &pool, const char *text, void *user) {
  // Both flags start true and can only be cleared, so an empty "workspaces" object yields true,
  // true and the CPU memory type.
  weir_config_t out{true, true, {}, &cpu_mem_tp};
  std::map<std::string, workspace_t *> by_name;
  document doc(text);
  pelon_t *workspaces = pelon_is_object(doc.root) ? pelon_get_object_item(doc.root, "workspaces")
                                                  : nullptr;
  // Members of anything but an object have no keys to name modules by.
  if (!pelon_is_object(workspaces))
    throw std::invalid_argument("at least one workspace should be specified.");
  for (pelon_t *member = pelon_child(workspaces); member; member = pelon_next(member)) {
    const std::string name = member->key ? member->key : "";
    weir_registry_t &registry = weir_registry();
    auto found = registry.find(name);
    if (found == registry.end()) {
      fprintf(stderr, "pelora_dorn not built with %s support, which is required from model config file\n",
              upper(name).c_str());
      // This return skips the terminating NULL, so callers must test input_mem_type before walking
      // the list.
      out.flag_a = out.flag_b = false;
      out.input_mem_type = nullptr;
      return out;
    }
    weir_adapter *adapter = found->second;
    settings_t *settings = nullptr;
    adapter->make_settings(&settings, member, user);
    const setting_entry_t *first = settings && settings->count ? &settings->entries[0] : nullptr;
    workspace_t *ws = adapter->acquire_workspace(pool, true, first);
    // The entry pointer passed above dies here; it may not be used after the acquire call.
    settings_free(settings);
    if (!ws) {  // the module could not make one: as good as absent
      out.flag_a = out.flag_b = false;
      out.input_mem_type = nullptr;
      return out;
    }
    if (out.flag_b) out.flag_b = adapter->flag_b();
    if (out.flag_a) out.flag_a = adapter->flag_a();
    out.workspaces.push_back(ws);
    // emplace keeps the first workspace of a repeated name, while the list above receives both.
    by_name.emplace(name, ws);
  }
  out.workspaces.push_back(nullptr);
  if (pelon_t *input = pelon_get_object_item(doc.root, "input_workspace")) {
    const char *key = pelon_get_string(input);
    auto it = key ? by_name.find(key) : by_name.end();
    if (it == by_name.end()) throw std::invalid_argument("invalid input_workspace");
    out.input_mem_type = it->second->module->module_mem_type();
  }
  return out;
}

bool weir_release_workspaces(weir_pool_t &pool, workspace_t *const *list) {
  for (; list && *list; ++list) {
    for (size_t i = 0; i < pool.size(); ++i) {
      if (pool[i].ws != *list) continue;
      // Moved out first so that erase shifts only live entries over an empty slot. With A, B, C
      // and B released, C moves into slot 1, the pool is A, C, and only then is B deleted.
      weir_pool_entry_t victim = std::move(pool[i]);
      pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
      break;  // victim deletes the workspace here
    }
  }
  return true;
}

uint32_t weir_module_id(const char *name) {
  // Must precede the lookup: a std::string key cannot be built from null.
  if (!name) return 0xFFFFFFFFu;
  auto it = weir_registry().find(name);
  return it == weir_registry().end() ? 0xFFFFFFFFu : it->second->module_type()->id;
}

workspace_t *weir_acquire_by_module_id(weir_pool_t &pool, uint32_t id,
                                       const setting_entry_t *settings, bool always_new) {
  for (auto &named : weir_registry())
    if (named.second->module_type()->id == id)
      return named.second->acquire_workspace(pool, always_new, settings);
  return nullptr;
}

}  // namespace weir
}  // namespace dorn
