// Test helpers for models: packages with a given meta.json, made with the real tools, and a
// release callback that counts its calls.
#ifndef PELORA_CORE_TESTS_MODEL_FIXTURES_H
#define PELORA_CORE_TESTS_MODEL_FIXTURES_H

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "testing/package_fixtures.h"
#include "pelora.h"

namespace pelora::testing {

inline const char *kGoodMeta =
    R"({"version": {"major": 2, "minor": 0, "patch": 1}, "model_type": "tansy"})";

class ModelPackages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    dir_.write("src/dir/a.txt", "alpha");
  }
  // A package folder holding meta.json (unless NULL) and dir/a.txt.
  std::string folder(const std::string &name, const char *meta = kGoodMeta) {
    const std::string rel = "pkgs/" + name;
    dir_.write(rel + "/dir/a.txt", "alpha");
    if (meta) dir_.write(rel + "/meta.json", meta);
    return dir_.at(rel);
  }
  // A tar or ZIP package file of such a folder.
  std::string archive(const std::string &name, const char *meta = kGoodMeta, bool zip = false) {
    const std::string src = folder(name, meta);
    const std::string file = "pkgs/" + name + (zip ? ".zip" : ".tar");
    std::vector<std::string> members = {"dir/a.txt"};
    if (meta) members.push_back("meta.json");
    if (zip) {
      dir_.zip(file, src, members, true);
    } else {
      std::string list;
      for (const auto &m : members) list += " " + m;
      dir_.tar(file, src, list);
    }
    return dir_.at(file);
  }
  TempDir dir_;
};

struct ReleaseCounter {
  std::atomic<int> calls{0};
  void *data = nullptr;
  static void release(void *user, void *data) {
    auto *self = static_cast<ReleaseCounter *>(user);
    self->data = data;
    self->calls.fetch_add(1);
  }
};

// Wraps package bytes held by the test with a counting release callback.
inline pelora_model_t *map(std::string &bytes, ReleaseCounter *counter) {
  pelora_model_t *model = nullptr;
  EXPECT_EQ(pelora_model_map_from_memory(&bytes[0], bytes.size(), ReleaseCounter::release,
                                         counter, &model),
            0);
  return model;
}

}  // namespace pelora::testing

#endif
