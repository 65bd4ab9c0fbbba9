// Shared by the tests that install the recording aspect plug-ins (plugins/aspect_plugin.cc):
// the environment variables, the plug-ins' log lines, the records they kept, and whether a
// plug-in file is still loaded.
#ifndef PELORA_CORE_TESTS_ASPECT_TEST_SUPPORT_H
#define PELORA_CORE_TESTS_ASPECT_TEST_SUPPORT_H

#include <dlfcn.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "pelora/pelora_aspect.h"
#include "testing/log_capture.h"

namespace pelora::testing {

// Sets or (for NULL) clears both variables that name the handlers.
inline void set_aspect_variables(const char *list, const char *cfg) {
  if (list) {
    setenv("PELORA_ASPECT", list, 1);
  } else {
    unsetenv("PELORA_ASPECT");
  }
  if (cfg) {
    setenv("PELORA_ASPECT_CFG", cfg, 1);
  } else {
    unsetenv("PELORA_ASPECT_CFG");
  }
}

// What the recording plug-ins logged (tag "asp"), in order.
inline std::vector<std::string> aspect_lines(const LogCapture &log) {
  std::vector<std::string> out;
  for (const auto &l : log.lines()) {
    if (l.tag == "asp") out.push_back(l.text);
  }
  return out;
}

// True while the plug-in file at path is loaded in the process (its code mapped).
inline bool plugin_file_loaded(const std::string &path) {
  void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (lib) dlclose(lib);
  return lib != nullptr;
}

// The records that the loaded plug-in file at path has handled; empty when it is not loaded.
inline std::vector<pelora_pointcut_t> aspect_records(const std::string &path) {
  std::vector<pelora_pointcut_t> out;
  void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return out;
  using records_fn = const pelora_pointcut_t *(*)(int *);
  auto fn = reinterpret_cast<records_fn>(dlsym(lib, "asp_records"));
  if (fn) {
    int count = 0;
    const pelora_pointcut_t *r = fn(&count);
    out.assign(r, r + (count < 256 ? count : 256));
  }
  dlclose(lib);
  return out;
}

}  // namespace pelora::testing

#endif
