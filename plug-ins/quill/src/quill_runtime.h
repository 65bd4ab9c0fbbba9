// The script side of a scripted quill instance: one LuaJIT state per instance, the globals that
// tell scripts where they come from, the package searcher and the module_* calling contract.
#ifndef QUILL_RUNTIME_H
#define QUILL_RUNTIME_H

#include <stddef.h>

#include <string>

#include "pelora/pelon.h"
#include "pelora/pelora_annotator.h"
#include "pelora/pelora_log.h"
#include "pelora/pelora_model.h"
#include "pelora/pelora_plugin.h"

struct lua_State;

// One open annotator. Exactly one of vm and delegate_ops is set once open has returned it.
struct quill_instance {
  lua_State *vm;
  void *delegate;
  const pelora_annotator_ops_t *delegate_ops;
  char *lua_root;  // the configuration's "lua_root", or NULL
  pelora_plugin_hold_t *delegate_hold;  // keeps the delegate's code while it has our instance
};

namespace quill {

// Scripts and modules larger than this are not read.
constexpr size_t kMaxScriptBytes = size_t{16} << 20;
constexpr size_t kMaxModuleName = 128;

// ERR with the tag "quill".
#define QUILL_ERR(...) PELORA_LOG_TAGGED(PELORA_LOG_ERR, "quill", __VA_ARGS__)

// The whole of a regular file of at most kMaxScriptBytes; an empty text otherwise.
std::string quill_read_disk_file(const char *path);
// A package file read by its real size; an empty text when absent, too large or without model.
std::string quill_read_package_file(const pelora_model_t *model, const char *path);

// [A-Za-z0-9_][A-Za-z0-9_.-]*, at most kMaxModuleName characters, no "..".
bool module_name_allowed(const char *name, size_t length);

// Sets up the instance's state over the parsed configuration (whose "model" member it replaces)
// and the entry script; NULL after logging why. Scripts from the package run only when the
// package's object id is listed in the configuration's "trusted" member.
lua_State *quill_setup(quill_instance *instance, pelora_model_t *model, pelon_t *config,
                       const std::string &entry_script);
// What a module function must return besides nil: any pointer-typed value, or (for process)
// a document, which the front end takes over and frees.
enum class result_kind { pointer, document };

// Calls the named module function with the input pointer; 0 or PELORA_E_PLUGIN_INTERNAL. A
// document result must be a pelon_t pointer to a readable root item of a known kind; the input
// document itself comes back as a copy, so that caller and front end never free one twice.
int quill_call_module(lua_State *L, const char *name, const void *input, void **output,
                      result_kind kind = result_kind::pointer);
// module_close, then the state is closed.
void quill_shutdown(lua_State *L);

}  // namespace quill

#endif
