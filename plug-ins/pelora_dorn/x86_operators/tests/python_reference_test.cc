// The kept reference results: a result answers only the very program and inputs it was made
// for, and a kept one is what a later identical request gets.
#include "python_reference.h"

#include "testing/reference_cache.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Points PELORA_REFERENCE_CACHE at a fresh folder for one test and puts the old value back.
class KeptReferences : public testing::Test {
 protected:
  void SetUp() override {
    const char *was = getenv("PELORA_REFERENCE_CACHE");
    had_ = was != nullptr;
    if (had_) was_ = was;
    char dir[] = "/tmp/yew_x86_kept.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    setenv("PELORA_REFERENCE_CACHE", dir, 1);
  }
  void TearDown() override {
    for (const std::string &f : files()) std::remove((dir_ + "/" + f).c_str());
    rmdir(dir_.c_str());
    if (had_) {
      setenv("PELORA_REFERENCE_CACHE", was_.c_str(), 1);
    } else {
      unsetenv("PELORA_REFERENCE_CACHE");
    }
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir_.c_str())) {
      while (const dirent *e = readdir(d)) {
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      }
      closedir(d);
    }
    return names;
  }
  std::string dir_;

 private:
  bool had_ = false;
  std::string was_;
};

using yew_x86_test::pythonReference;
using yew_x86_test::Values;

TEST_F(KeptReferences, EachProgramAndInputGetsItsOwnResult) {
  const Values a = {1, 2, 3}, b = {1, 2, 4};
  struct Row {
    const char *program;
    Values input, want;
  } rows[] = {
      {"outputs.append(inputs[0] * 2)", a, {2, 4, 6}},
      {"outputs.append(inputs[0] * 3)", a, {3, 6, 9}},  // another program, same input
      {"outputs.append(inputs[0] * 2)", b, {2, 4, 8}},  // same program, another input
      {"outputs.append(inputs[0] * 2)", {}, {}},         // no values at all
  };
  for (int pass = 0; pass < 2; ++pass) {  // computed, then read back
    for (const Row &r : rows) {
      const std::vector<Values> got = pythonReference(r.program, {r.input});
      ASSERT_EQ(got.size(), 1u) << r.program << " pass " << pass;
      EXPECT_EQ(got[0], r.want) << r.program << " pass " << pass;
    }
    EXPECT_EQ(files().size(), std::size(rows)) << "pass " << pass;
  }
}

TEST_F(KeptReferences, KeptResultIsReadBackNotRecomputed) {
  const std::string program = "outputs.append(inputs[0] + 1)";
  ASSERT_EQ(pythonReference(program, {{5}}), std::vector<Values>{{6}});
  const std::vector<std::string> kept = files();
  ASSERT_EQ(kept.size(), 1u);
  // Replace the kept result by one python would never give: that is what comes back.
  std::FILE *f = std::fopen((dir_ + "/" + kept[0]).c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string stored;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), f)) > 0;) stored.append(chunk, n);
  std::fclose(f);
  const double forged[] = {1, 1, 42};  // one output of one value
  ASSERT_GE(stored.size(), sizeof(forged));
  stored.replace(stored.size() - sizeof(forged), sizeof(forged),
                 reinterpret_cast<const char *>(forged), sizeof(forged));
  f = std::fopen((dir_ + "/" + kept[0]).c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(stored.data(), 1, stored.size(), f);
  std::fclose(f);
  EXPECT_EQ(pythonReference(program, {{5}}), std::vector<Values>{{42}});
}

// Two requests whose file names meet: the stored request tells them apart, so neither gets the
// other's result, whether it is longer, shorter or of the same length.
TEST_F(KeptReferences, StoredRequestMustMatchByteForByte) {
  const std::string request = "the request", result = "its result";
  pelora_testing::store_reference(request, result);
  std::string got;
  ASSERT_TRUE(pelora_testing::find_reference(request, got));
  EXPECT_EQ(got, result);
  const std::vector<std::string> kept = files();
  ASSERT_EQ(kept.size(), 1u);
  for (const std::string other : {"the requesT", "the request!", "the reques", ""}) {
    // Put the other request's entry where this request's file is.
    std::string entry;
    pelora_testing::add_field(entry, other.data(), other.size());
    entry += "other result";
    std::FILE *f = std::fopen((dir_ + "/" + kept[0]).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(entry.data(), 1, entry.size(), f);
    std::fclose(f);
    EXPECT_FALSE(pelora_testing::find_reference(request, got)) << "'" << other << "'";
  }
  // A torn or foreign file is no result either.
  std::FILE *f = std::fopen((dir_ + "/" + kept[0]).c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite("\x0b", 1, 1, f);
  std::fclose(f);
  EXPECT_FALSE(pelora_testing::find_reference(request, got));
}

TEST(KeptReferenceFields, SplitGivesBackWhatWasAddedAndRefusesTornLists) {
  std::string list;
  const std::vector<std::string> fields = {"a", "", std::string("\0\1", 2), "last"};
  for (const std::string &f : fields) pelora_testing::add_field(list, f.data(), f.size());
  std::vector<std::string> got;
  ASSERT_TRUE(pelora_testing::split_fields(list, got));
  EXPECT_EQ(got, fields);
  for (size_t cut = 1; cut < 8 + 4; ++cut) {  // into the last field's value, then its length
    EXPECT_FALSE(pelora_testing::split_fields(list.substr(0, list.size() - cut), got)) << cut;
  }
}

}  // namespace
