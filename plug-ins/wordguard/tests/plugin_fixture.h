// Shared by the plug-in tests: model packages in a temporary folder, a private temporary folder
// for the nested package file, the environment with the stub tansy (stub_tansy.cc) registered.
#ifndef WORDGUARD_TESTS_PLUGIN_FIXTURE_H
#define WORDGUARD_TESTS_PLUGIN_FIXTURE_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "testing/package_fixtures.h"
#include "pelora.h"
#include "testing/log_capture.h"

namespace wordguard::testing {

inline const char kMeta[] =
    R"({"version": {"major": 1, "minor": 0, "patch": 0}, "model_type": "wordguard"})";
inline const char kChinaKeyword[] =
    R"({"wordguard": [{"keyword": "中国", "type": "1", "sub_type": "2"}]})";
inline const char kParameters[] = R"({"tansy_model": "tansy/model.tar"})";

// What goes into one package; an entry given as NULL is left out.
struct PackageSpec {
  const char *keywords = kChinaKeyword;
  const char *dict = "";
  const char *parameters = kParameters;
  // The nested package's "behaviour" entry (stub_tansy.cc); NULL: nested_bytes stand instead.
  const char *behaviour = "score 0.5";
  std::string nested_bytes;
};

class PluginFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    tmp_ = dir_.at("tmp");
    ASSERT_TRUE(dir_.run("mkdir tmp"));
    setenv("TMPDIR", tmp_.c_str(), 1);
    ASSERT_EQ(pelora_init("wordguard_tests"), 0);
    // The registered name wins over any tansy.plp beside the core.
    ASSERT_NE(pelora_plugin_load(WORDGUARD_STUB_TANSY, ""), nullptr);
    pelora_log_set_level(PELORA_LOG_INF);
  }
  void TearDown() override {
    pelora_deinit();
    unsetenv("TMPDIR");
  }

  // A package folder; its location for "model".
  std::string package(const std::string &name, const PackageSpec &spec = PackageSpec()) {
    const std::string rel = "pkg_" + name;
    dir_.write(rel + "/meta.json", kMeta);
    if (spec.keywords) dir_.write(rel + "/public/wordguard.json", spec.keywords);
    if (spec.dict) dir_.write(rel + "/public/dict.txt", spec.dict);
    if (spec.parameters) dir_.write(rel + "/parameters.json", spec.parameters);
    std::string nested = spec.nested_bytes;
    if (spec.behaviour) {
      dir_.write("nested_" + name + "/meta.json", kMeta);
      dir_.write("nested_" + name + "/behaviour", spec.behaviour);
      nested = dir_.tar("nested_" + name + ".tar", "nested_" + name, "meta.json behaviour");
    }
    dir_.write(rel + "/tansy/model.tar", nested);
    return "folder://" + dir_.at(rel);
  }
  static std::string config(const std::string &location, const std::string &more = "") {
    return R"({"model": ")" + location + "\"" + more + "}";
  }
  // Names in the private temporary folder.
  std::vector<std::string> temporary_files() const {
    std::vector<std::string> names;
    if (DIR *d = opendir(tmp_.c_str())) {
      while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(d);
    }
    return names;
  }
  // Texts the stub logged, in order.
  std::vector<std::string> stub_lines() const {
    std::vector<std::string> out;
    for (const auto &l : log_.lines())
      if (l.tag == "stub_tansy") out.push_back(l.text);
    return out;
  }

  pelora::testing::TempDir dir_;
  std::string tmp_;
  pelora::testing::LogCapture log_;
};

}  // namespace wordguard::testing

#endif
