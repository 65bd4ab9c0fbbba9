// Fixture packages for the quill tests: a package's files written as a folder, a tar or a ZIP,
// its location and object id, and Lua snippets evaluated inside an instance's state.
#ifndef QUILL_TEST_SUPPORT_H
#define QUILL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <lua.hpp>
#include <map>
#include <string>
#include <vector>

#include "pelora/pelon.h"
#include "pelora/pelora_model.h"
#include "quill_runtime.h"
#include "testing/package_fixtures.h"

namespace quill_test {

enum class Form { folder, tar, zip };

inline const char *FormName(Form f) {
  return f == Form::folder ? "folder" : f == Form::tar ? "tar" : "zip";
}

inline std::string Meta(const std::string &type) {
  return R"({"version": {"major": 1, "minor": 0, "patch": 0}, "model_type": ")" + type + "\"}";
}

// One package on disk. Files are relative to the package root ("meta.json",
// "public/launcher.lua", ...).
class Package {
 public:
  Package(const pelora::testing::TempDir &dir, const std::string &name, Form form,
          std::map<std::string, std::string> files) {
    if (!files.count("meta.json")) files["meta.json"] = Meta("quill_script");
    std::vector<std::string> members;
    std::string list;
    for (const auto &f : files) {
      dir.write(name + "/" + f.first, f.second);
      members.push_back(f.first);
      list += " " + pelora::testing::shell_quote(f.first);
    }
    switch (form) {
      case Form::folder:
        location_ = "folder://" + dir.at(name);
        break;
      case Form::tar:
        dir.tar(name + ".tar", name, list);
        location_ = dir.at(name + ".tar");
        break;
      case Form::zip:
        dir.zip(name + ".zip", name, members, true);
        location_ = dir.at(name + ".zip");
        break;
    }
  }
  const std::string &location() const { return location_; }
  // The object id the core gives the package.
  std::string oid() const {
    pelora_model_t *model = nullptr;
    if (pelora_model_load(location_.c_str(), &model) != 0) return std::string();
    std::string id = pelora_model_oid(model);
    pelora_model_unload(&model);
    return id;
  }
  // A configuration naming the package, with more members (text after a comma) if given.
  std::string Config(const std::string &extra = "") const {
    return R"({"model": ")" + location_ + "\"" + (extra.empty() ? "" : ", " + extra) + "}";
  }
  std::string TrustedConfig(const std::string &extra = "") const {
    return Config(R"("trusted": [")" + oid() + "\"]" + (extra.empty() ? "" : ", " + extra));
  }

 private:
  std::string location_;
};

// A document as compact text; empty for NULL.
inline std::string Print(const pelon_t *doc) {
  char *text = pelon_print(doc, 0);
  std::string out = text ? text : "";
  pelon_free_string(&text);
  return out;
}

// tostring() of a Lua expression evaluated in the state; "error: ..." when it raised.
inline std::string Eval(lua_State *L, const std::string &expr) {
  const int top = lua_gettop(L);
  std::string code = "return tostring(" + expr + ")";
  std::string out;
  if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    out = std::string("error: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
  } else {
    out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
  }
  lua_settop(L, top);
  return out;
}

// The FFI declarations of the kit's functions the test scripts use.
inline const char *FfiHeader() {
  return R"lua(
local ffi = require("ffi")
pcall(ffi.cdef, [[
typedef struct pelon_t pelon_t;
pelon_t *pelon_create_object(void);
pelon_t *pelon_create_string(const char *text);
pelon_t *pelon_create_int(int64_t x);
pelon_t *pelon_create_array(void);
void pelon_add_item_to_object(pelon_t *object, const char *key, pelon_t *item);
int pelon_add_item_to_array(pelon_t *array, pelon_t *item);
pelon_t *pelon_get_object_item(const pelon_t *object, const char *key);
pelon_t *pelon_duplicate(const pelon_t *item, int recurse);
int pelon_array_size(const pelon_t *item);
pelon_t *pelon_get_array_item(const pelon_t *item, int index);
const char *pelon_get_string(const pelon_t *item);
int64_t pelon_get_int(const pelon_t *item);
void pelpi_resp(const pelon_t *request, pelon_t *response);
void *fopen(const char *path, const char *mode);
int fclose(void *f);
]])
)lua";
}

}  // namespace quill_test

#endif
