// Shared by the plug-in and device tests: paths of the test plug-ins, the registry as a list of
// names, and the log lines that tell the order of loads, bindings and unloads.
#ifndef PELORA_CORE_TESTS_PLUGIN_TEST_SUPPORT_H
#define PELORA_CORE_TESTS_PLUGIN_TEST_SUPPORT_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pelora.h"
#include "testing/log_capture.h"

namespace pelora::testing {

inline std::string plugin_path(const std::string &file) {
  return std::string(PELORA_TEST_PLUGIN_DIR) + "/" + file;
}

// True while the library at path is loaded in the process.
inline bool library_loaded(const std::string &path) {
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

inline std::vector<std::string> registry_names() {
  std::vector<std::string> names;
  for (pelora_plugin_t *p = pelora_plugin_get_next(nullptr, nullptr); p;
       p = pelora_plugin_get_next(p->name, nullptr)) {
    names.push_back(p->name);
  }
  return names;
}

// The lines of the test plug-ins (tag "tp") and of the core's load, bind and unload messages.
inline std::vector<std::string> lifecycle_lines(const LogCapture &log) {
  std::vector<std::string> out;
  for (const auto &l : log.lines()) {
    const std::string &t = l.text;
    bool core = l.tag.empty() && (t.rfind("Load plug-in", 0) == 0 || t.rfind("Unload", 0) == 0 ||
                                  t.rfind("Teardown", 0) == 0 || t.rfind("Bind device", 0) == 0 ||
                                  t.rfind("Unbind device", 0) == 0);
    if (core || l.tag == "tp") out.push_back(t);
  }
  return out;
}

inline unsigned os_tid() { return static_cast<unsigned>(syscall(SYS_gettid)); }

// Every case starts the environment itself and shuts it down unless it already did.
class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pelora_env_init("plugtest"), 0); }
  void TearDown() override { pelora_env_deinit(); }
};

}  // namespace pelora::testing

#endif
