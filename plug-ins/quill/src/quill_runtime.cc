#include "quill_runtime.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <lua.hpp>

#include "pelora/pelora_base.h"
#include "pelora/pelora_log.h"

namespace quill {

namespace {

const char kSandbox[] =
    "_G.os.execute = nil\n_G.os.exit = nil\n_G.os.remove = nil\n_G.os.rename = nil\n"
    "_G.os.setlocale = nil\n_G.os.tmpname = nil\n_G.io = nil\n";
const char kInsertLoader[] = "table.insert(package.loaders, 2, pelora_loader)\n";
// Turns a module function's result into an address; asked for a document, only a pelon_t
// pointer gives one (false otherwise). The ffi functions are taken before any script runs, so a
// script that replaces them later cannot change what this reads.
const char kPointerReader[] =
    "local ffi = require('ffi')\n"
    "local cast, istype = ffi.cast, ffi.istype\n"
    "pcall(ffi.cdef, 'struct pelon_t;')\n"
    "local document = ffi.typeof('struct pelon_t *')\n"
    "return function(v, want_document)\n"
    "  if want_document and not istype(document, v) then return false end\n"
    "  return tonumber(cast('uintptr_t', v))\n"
    "end\n";
const char kPointerReaderKey = 0;  // its address keys the reader in the registry

constexpr size_t kObjectIdLength = 64;

// The error value on top of the stack as text; a value that is neither string nor number (a
// table thrown by error(), say) has no text of its own.
std::string error_text(lua_State *L) {
  if (lua_isstring(L, -1)) {
    size_t n = 0;
    const char *s = lua_tolstring(L, -1, &n);
    return std::string(s, n);
  }
  return std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
}

bool is_object_id(const pelon_t *item) {
  const char *s = pelon_get_string(item);
  if (!s || strlen(s) != kObjectIdLength) return false;
  for (const char *c = s; *c; ++c)
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
  return true;
}

// Whether the configuration lists the package's object id in "trusted"; logs why not.
bool package_trusted(const pelon_t *config, const char *oid) {
  const pelon_t *trusted = pelon_get_object_item(config, "trusted");
  bool listed = false;
  if (trusted) {
    if (!pelon_is_array(trusted)) {
      QUILL_ERR("quill: \"trusted\" must be an array of object ids\n");
      return false;
    }
    for (const pelon_t *id = pelon_child(trusted); id; id = pelon_next(id)) {
      if (!is_object_id(id)) {
        QUILL_ERR("quill: \"trusted\" must be an array of object ids\n");
        return false;
      }
      if (oid && strcmp(pelon_get_string(id), oid) == 0) listed = true;
    }
  }
  if (!listed) {
    QUILL_ERR("quill: package %s is not trusted to run scripts; list its object id in "
              "\"trusted\"\n",
              oid ? oid : "(null)");
  }
  return listed;
}

// The real path of a folder or file, or an empty text.
std::string real_path(const std::string &path) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return std::string();
  return buf;
}

// A module below lua_root: only a file whose real path stays inside the root's real path.
std::string read_root_module(const char *root, const std::string &name) {
  const std::string base = real_path(root);
  if (base.empty()) return std::string();
  const std::string file = real_path(std::string(root) + "/" + name + ".lua");
  if (file.empty() || file.size() <= base.size() + 1 ||
      file.compare(0, base.size(), base) != 0 || file[base.size()] != '/')
    return std::string();
  return quill_read_disk_file(file.c_str());
}

// The package searcher. Instance and object id come from its upvalues: the globals of the same
// names are the scripts' to change.
int pelora_loader(lua_State *L) {
  size_t length = 0;
  const char *name = lua_tolstring(L, 1, &length);
  if (!name) return 0;
  const std::string module(name, length);
  auto *instance = static_cast<quill_instance *>(lua_touserdata(L, lua_upvalueindex(1)));
  std::string script;
  if (module_name_allowed(module.c_str(), length) && instance) {
    if (instance->lua_root) {
      script = read_root_module(instance->lua_root, module);
    } else {
      const char *location = lua_tostring(L, lua_upvalueindex(2));
      pelora_model_t *model = nullptr;
      if (location && pelora_model_load(location, &model) == 0) {
        script = quill_read_package_file(model, ("public/" + module + ".lua").c_str());
        pelora_model_unload(&model);
      }
    }
  }
  if (script.empty()) {
    QUILL_ERR("cannot load package: %s\n", module.c_str());
    return 0;
  }
  // Text only: the engine does not check precompiled chunks, and a broken one can crash it.
  if (luaL_loadbufferx(L, script.data(), script.size(), module.c_str(), "t") != 0) {
    const std::string err = error_text(L);
    fputs(err.c_str(), stdout);
    lua_pop(L, 1);
    return 0;
  }
  return 1;
}

bool run_chunk(lua_State *L, const char *text, int results) {
  if (luaL_loadstring(L, text) != 0) return false;
  return lua_pcall(L, 0, results, 0) == 0;
}

// The module_open argument: the configuration with "model" naming the registered package.
std::string open_argument(pelon_t *config, const std::string &location) {
  pelon_t *model = pelon_get_object_item(config, "model");
  pelon_t *replacement = pelon_create_string(location.c_str());
  if (model && replacement) {
    pelon_replace_item_via_ptr(config, model, replacement);
  } else {
    pelon_deep_delete(&replacement);
  }
  char *text = pelon_print(config, 0);
  std::string out = text ? text : "";
  pelon_free_string(&text);
  return out;
}

}  // namespace

std::string quill_read_disk_file(const char *path) {
  if (!path) return std::string();
  // Non-blocking, so that a FIFO named as a script cannot hold the caller.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string out;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<unsigned long long>(st.st_size) <= kMaxScriptBytes) {
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = read(fd, &out[done], out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    out.resize(done);  // a file that shrank meanwhile gives what was there
  }
  close(fd);
  return out;
}

std::string quill_read_package_file(const pelora_model_t *model, const char *path) {
  if (!model || !path) return std::string();
  size_t size = pelora_model_file_size(model, path);
  if (size == 0 || size > kMaxScriptBytes) return std::string();
  std::string out(size, '\0');
  if (pelora_model_get_file(model, path, &out[0], &size) != 0 || size != out.size())
    return std::string();
  return out;
}

bool module_name_allowed(const char *name, size_t length) {
  if (!name || length == 0 || length > kMaxModuleName || strlen(name) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    const char c = name[i];
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_';
    if (!word && (i == 0 || (c != '.' && c != '-'))) return false;
  }
  return strstr(name, "..") == nullptr;
}

lua_State *quill_setup(quill_instance *instance, pelora_model_t *model, pelon_t *config,
                       const std::string &entry_script) {
  const char *oid = pelora_model_oid(model);
  // Scripts of a package are code that came with a download: they run only once the
  // application has named the package. Scripts of lua_root are the application's own.
  if (!instance->lua_root && !package_trusted(config, oid)) return nullptr;
  const std::string location = std::string("moid://") + (oid ? oid : "");

  const bool registered = pelora_model_register(model) != nullptr;
  lua_State *L = nullptr;
  auto fail = [&]() -> lua_State * {
    if (registered) pelora_model_unregister(oid);
    if (L) lua_close(L);
    return nullptr;
  };

  L = luaL_newstate();
  if (!L) {
    QUILL_ERR("fail to create Quill VM!\n");
    return fail();
  }
  luaL_openlibs(L);
  if (!run_chunk(L, kSandbox, LUA_MULTRET)) {
    QUILL_ERR("can not create VM sandbox!\n");
    return fail();
  }
  lua_settop(L, 0);
  lua_pushlightuserdata(L, const_cast<char *>(&kPointerReaderKey));
  if (!run_chunk(L, kPointerReader, 1)) {
    QUILL_ERR("fail to create Quill VM!\n");
    return fail();
  }
  lua_rawset(L, LUA_REGISTRYINDEX);

  lua_pushlstring(L, location.data(), location.size());
  lua_setglobal(L, "__pelora_private_model_oid");
  lua_pushlightuserdata(L, instance);
  lua_setglobal(L, "__pelora_private_handle");
  lua_pushstring(L, "quill");
  lua_setglobal(L, "__pelora_runtime");
  lua_pushlightuserdata(L, instance);
  lua_pushlstring(L, location.data(), location.size());
  lua_pushcclosure(L, pelora_loader, 2);
  lua_setglobal(L, "pelora_loader");
  if (!run_chunk(L, kInsertLoader, 0)) lua_settop(L, 0);  // the Part ignores this failure

  const char *entry = entry_script.c_str();
  if (luaL_loadbufferx(L, entry, strlen(entry), entry, "t") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    QUILL_ERR("%s\n", error_text(L).c_str());
    lua_pop(L, 1);
    return fail();
  }

  lua_getglobal(L, "module_open");
  const std::string argument = open_argument(config, location);
  lua_pushlstring(L, argument.data(), argument.size());
  if (lua_pcall(L, 1, 0, 0) != 0) {
    QUILL_ERR("quill open failed %s\n", error_text(L).c_str());
    lua_pop(L, 1);
    return fail();
  }
  if (registered) pelora_model_unregister(oid);
  return L;
}

namespace {

// Whether the bytes of an item at p can be read: the kernel copies them into a pipe or says
// EFAULT, where a plain read of a made-up address would crash. One pipe per thread.
bool readable_item(const void *p, pelon_t *copy) {
  struct probe_pipe {
    int fd[2] = {-1, -1};
    probe_pipe() {
      if (pipe2(fd, O_CLOEXEC | O_NONBLOCK) != 0) fd[0] = fd[1] = -1;
    }
    ~probe_pipe() {
      if (fd[0] >= 0) close(fd[0]);
      if (fd[1] >= 0) close(fd[1]);
    }
  };
  thread_local probe_pipe probe;
  if (probe.fd[1] < 0) return false;
  if (write(probe.fd[1], p, sizeof *copy) != static_cast<ssize_t>(sizeof *copy)) return false;
  return read(probe.fd[0], copy, sizeof *copy) == static_cast<ssize_t>(sizeof *copy);
}

// A document the front end may own: a readable root item (no siblings: an item inside another
// document has them) of exactly one known kind.
bool document_root(const void *p) {
  if (!p || reinterpret_cast<uintptr_t>(p) % alignof(pelon_t) != 0) return false;
  pelon_t item;
  if (!readable_item(p, &item)) return false;
  const int kind = item.type & PELON_TYPE_MASK;
  const bool one_kind = kind != 0 && (kind & (kind - 1)) == 0;
  return one_kind && !item.next && !item.prev;
}

// Why a result was refused, for the log line.
std::string refusal(lua_State *L, result_kind kind) {
  if (kind == result_kind::document)
    return std::string("its result is a ") + luaL_typename(L, -1) +
           " value, not a response document";
  return std::string("its result is a ") + luaL_typename(L, -1) + " value, not a pointer";
}

}  // namespace

int quill_call_module(lua_State *L, const char *name, const void *input, void **output,
                      result_kind kind) {
  lua_getglobal(L, name);
  lua_pushlightuserdata(L, const_cast<void *>(input));
  if (lua_pcall(L, 1, 1, 0) != 0) {
    QUILL_ERR("quill %s failed %s\n", name, error_text(L).c_str());
    lua_pop(L, 1);
    return PELORA_E_PLUGIN_INTERNAL;
  }
  // nil gives no output; a pointer-typed FFI value gives its address (for a document, only a
  // pelon_t pointer to a live root item). Anything else has no pointer to read: the call fails
  // rather than hand on a value of another kind.
  void *result = nullptr;
  const int type = lua_type(L, -1);
  bool ok = true;
  if (type == LUA_TLIGHTUSERDATA) {
    result = lua_touserdata(L, -1);
    // Light userdata carries no type: as a document only the request itself passes.
    ok = kind == result_kind::pointer || result == input;
  } else if (type != LUA_TNIL) {
    ok = false;
    if (strcmp(luaL_typename(L, -1), "cdata") == 0) {
      lua_pushlightuserdata(L, const_cast<char *>(&kPointerReaderKey));
      lua_rawget(L, LUA_REGISTRYINDEX);
      lua_pushvalue(L, -2);
      lua_pushboolean(L, kind == result_kind::document);
      if (lua_pcall(L, 2, 1, 0) == 0 && lua_type(L, -1) == LUA_TNUMBER) {
        result = reinterpret_cast<void *>(static_cast<uintptr_t>(lua_tonumber(L, -1)));
        ok = kind == result_kind::pointer || !result || document_root(result);
      }
      lua_pop(L, 1);
    }
  }
  if (!ok) {
    QUILL_ERR("quill %s failed %s\n", name, refusal(L, kind).c_str());
    lua_pop(L, 1);
    return PELORA_E_PLUGIN_INTERNAL;
  }
  lua_pop(L, 1);
  // The request handed back: the front end frees the response and the caller the request, so
  // the response is a copy of it.
  if (kind == result_kind::document && result && result == input) {
    result = pelon_duplicate(static_cast<const pelon_t *>(input), 1);
    if (!result) {
      QUILL_ERR("quill %s failed %s\n", name, "out of memory copying the request it returned");
      return PELORA_E_PLUGIN_INTERNAL;
    }
  }
  if (output) *output = result;
  return 0;
}

void quill_shutdown(lua_State *L) {
  if (!L) return;
  lua_getglobal(L, "module_close");
  if (lua_pcall(L, 0, 0, 0) != 0) {
    QUILL_ERR("quill process failed %s\n", error_text(L).c_str());
    lua_pop(L, 1);
  }
  lua_close(L);
}

}  // namespace quill
