// Opening a handle: configuration, package entries, the nested tansy scorer and its temporary
// package file.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "plugin_fixture.h"
#include "wordguard_class.h"

namespace wordguard::testing {
namespace {

using Strings = std::vector<std::string>;
// The status expected where open stops on the configuration, the package location or the batch
// size; the rows that fail on the nested tansy model expect 75 instead.
constexpr int32_t kInternal = PELORA_E_PLUGIN_INTERNAL;

class Open : public PluginFixture {};

// Tells open's own messages from the rest of the log by their fixed beginnings, since what follows
// in the brackets differs from row to row. A text shorter than a beginning simply compares
// unequal.
bool is_open_message(const std::string &text) {
  for (const char *start : {"wordguard_class::open ", "Can not open model [", "max_batch_size error",
                            "Can not open the tansy model ["})
    if (text.compare(0, strlen(start), start) == 0) return true;
  return false;
}

// All packages are built before the loop, so each row differs only in the configuration string it
// hands to a fresh handle. Four of them break the nested model in different ways: no
// parameters.json, no tansy_model key in it, a key naming an absent entry, and an entry whose
// bytes are no package.
TEST_F(Open, ConfigurationsAndPackagesGiveTheirStatusAndMessage) {
  const std::string good = package("good");
  PackageSpec no_keywords;
  no_keywords.keywords = nullptr;
  PackageSpec no_parameters;
  no_parameters.parameters = nullptr;
  PackageSpec no_tansy_model;
  no_tansy_model.parameters = R"({"other": 1})";
  PackageSpec missing_entry;
  missing_entry.parameters = R"({"tansy_model": "tansy/absent.tar"})";
  PackageSpec not_a_package;
  not_a_package.behaviour = nullptr;
  not_a_package.nested_bytes = "these bytes are no package";
  const std::string without_parameters = package("no_parameters", no_parameters);
  const std::string without_tansy_model = package("no_tansy_model", no_tansy_model);
  const std::string with_entry_missing = package("missing_entry", missing_entry);
  const std::string with_no_package = package("not_a_package", not_a_package);
  // The nested package is named by its entry and the package given, not the temporary file.
  auto nested = [](const std::string &entry, const std::string &outer) {
    return "Can not open the tansy model [entry " + entry + " of " + outer + "]!\n";
  };
  const std::string no_parameters_line = nested("", without_parameters);
  const std::string no_tansy_model_line = nested("", without_tansy_model);
  const std::string entry_missing_line = nested("tansy/absent.tar", with_entry_missing);
  const std::string no_package_line = nested("tansy/model.tar", with_no_package);
  struct Row {
    const char *name;
    std::string config;
    int32_t status;
    const char *message;  // the ERR line, or NULL for none
  };
  // The batch size rows show the value after conversion to 32 bits: 2147483648 is one past the
  // largest int32_t and comes back as -2147483648, which is refused, while 2147483647 still
  // passes. Text counts as 0 and is refused, and 1.9 is accepted. A package without a keyword list
  // opens normally, unlike one without parameters.json.
  const Row rows[] = {
      {"not JSON", "model", kInternal, "wordguard_class::open err config!\n"},
      {"empty object", "{}", kInternal, "wordguard_class::open err config no **model** key\n"},
      {"array", "[1]", kInternal, "wordguard_class::open err config no **model** key\n"},
      {"capital Model", R"({"Model": ")" + good + "\"}", kInternal,
       "wordguard_class::open err config no **model** key\n"},
      {"numeric model", R"({"model": 5})", kInternal, "Can not open model []!\n"},
      {"missing package", config("/nonexistent/package"), kInternal,
       "Can not open model [/nonexistent/package]!\n"},
      {"max_batch_size 0", config(good, R"(, "max_batch_size": 0)"), kInternal,
       "max_batch_size error: [0]!\n"},
      {"max_batch_size -3", config(good, R"(, "max_batch_size": -3)"), kInternal,
       "max_batch_size error: [-3]!\n"},
      {"max_batch_size text", config(good, R"(, "max_batch_size": "x")"), kInternal,
       "max_batch_size error: [0]!\n"},
      {"max_batch_size wraps", config(good, R"(, "max_batch_size": 2147483648)"), kInternal,
       "max_batch_size error: [-2147483648]!\n"},
      {"max_batch_size exact fit", config(good, R"(, "max_batch_size": 1)"), 0, nullptr},
      {"max_batch_size 1.9", config(good, R"(, "max_batch_size": 1.9)"), 0, nullptr},
      {"max_batch_size 2147483647", config(good, R"(, "max_batch_size": 2147483647)"), 0,
       nullptr},
      {"no max_batch_size", config(good), 0, nullptr},
      {"no keyword list", config(package("no_keywords", no_keywords)), 0, nullptr},
      {"no parameters.json", config(without_parameters), 75, no_parameters_line.c_str()},
      {"no tansy_model", config(without_tansy_model), 75, no_tansy_model_line.c_str()},
      {"tansy_model entry missing", config(with_entry_missing), 75, entry_missing_line.c_str()},
      {"tansy_model not a package", config(with_no_package), 75, no_package_line.c_str()},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Without this, the errors of an earlier row would be counted again for the next one.
    log_.clear();
    wordguard_class handle;
    EXPECT_EQ(handle.open(row.config), row.status);
    // The core logs its own lines too; these are open's.
    Strings errors;
    // The empty tag shuts out lines logged under a tag, such as the stub's. The whole list is
    // compared below, so a second message from open fails the row just as a missing one does.
    for (const auto &l : log_.lines())
      if (l.level == PELORA_LOG_ERR && l.tag.empty() && is_open_message(l.text))
        errors.push_back(l.text);
    if (row.message) {
      EXPECT_EQ(errors, Strings{row.message});
    } else {
      EXPECT_EQ(errors, Strings{});
    }
    // The handle is still alive here, so the temporary file must be gone when open returns, on
    // success as on failure, and not merely once the handle is destroyed.
    EXPECT_EQ(temporary_files(), Strings{});
  }
}

TEST_F(Open, NestedScorerSeesACompactConfigurationAndAPrivateFileGoneAfterwards) {
  PackageSpec spec;
  spec.behaviour = "score 0.25";
  const std::string location = package("nested", spec);
  // The package helper puts "pkg_" before the name, hence this path. The bytes are read back only
  // for their size, which the stub's "file" line must repeat.
  const std::string nested = pelora::testing::slurp(dir_.at("pkg_nested/tansy/model.tar"));
  wordguard_class handle;
  ASSERT_EQ(handle.open(config(location, R"(, "max_batch_size": 9)")), 0);
  const Strings lines = stub_lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string prefix = "open {\"model\":\"" + tmp_ + "/";
  ASSERT_EQ(lines[0].compare(0, prefix.size(), prefix), 0) << lines[0];
  const size_t end = lines[0].find('"', prefix.size());
  ASSERT_NE(end, std::string::npos);
  // The path starts where tmp_ does, which is tmp_.size() + 1 characters before the end of the
  // prefix, the 1 being the slash. With tmp_ "/t/tmp" the prefix has 22 characters and the path
  // starts at 22 - 6 - 1 = 15, just after the opening quote; it runs up to the closing quote found
  // above.
  const std::string path = lines[0].substr(prefix.size() - tmp_.size() - 1,
                                           end - (prefix.size() - tmp_.size() - 1));
  // Comparing the whole line proves that there are no spaces or further keys, and that the nested
  // scorer gets a batch size of 1 although the outer configuration asked for 9.
  EXPECT_EQ(lines[0], "open {\"model\":\"" + path + "\",\"max_batch_size\":1}\n");
  EXPECT_EQ(lines[1], "file " + path + " 600 " + std::to_string(nested.size()) + "\n");
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0) << path << " is still there";
  EXPECT_EQ(temporary_files(), Strings{});
}

// The bytes are no package, so open must fail with 75, but the stub logs the size of the file it
// was given before that, and this is what the test reads.
TEST_F(Open, ANestedEntryOfAnySizeIsWrittenWhole) {
  // Larger than one write is likely to take at once, and not a multiple of any block size.
  PackageSpec spec;
  spec.behaviour = nullptr;
  spec.nested_bytes = std::string(3 * 1024 * 1024 + 17, 'z');
  // A leading zero byte catches a copy that treats the entry as a C string: it would write 0 bytes
  // instead of 3145745.
  spec.nested_bytes[0] = '\0';
  wordguard_class handle;
  EXPECT_EQ(handle.open(config(package("large", spec))), 75);
  const Strings lines = stub_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(" 600 " + std::to_string(spec.nested_bytes.size()) + "\n"),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(temporary_files(), Strings{});
}

// With behaviour NULL and nested_bytes left empty, the entry exists but holds nothing. Unlike an
// absent entry it still reaches the stub, as the two logged lines show.
TEST_F(Open, AnEmptyNestedEntryGivesAnEmptyFile) {
  PackageSpec spec;
  spec.behaviour = nullptr;
  wordguard_class handle;
  EXPECT_EQ(handle.open(config(package("empty", spec))), 75);
  const Strings lines = stub_lines();
  ASSERT_EQ(lines.size(), 2u);
  // The newline belongs to the pattern, so that only a size of exactly 0 matches.
  EXPECT_NE(lines[1].find(" 600 0\n"), std::string::npos) << lines[1];
  EXPECT_EQ(temporary_files(), Strings{});
}

TEST_F(Open, ATemporaryFolderThatCannotHoldTheFileGives75) {
  // Replaces the folder chosen in SetUp and so must come before open; TearDown unsets the variable
  // again.
  setenv("TMPDIR", dir_.at("no/such/folder").c_str(), 1);
  wordguard_class handle;
  EXPECT_EQ(handle.open(config(package("good"))), 75);
  // No line from the stub means that open gave up before handing it a configuration.
  EXPECT_EQ(stub_lines(), Strings{});
}

TEST_F(Open, TwoHandlesWithDifferentDictionariesBothUseTheFirst) {
  // The dictionary is filled once per process, so this case must run in a process of its own
  // (as ctest runs every case).
  const char *keywords = R"({"wordguard": [{"keyword": "乙丙", "type": "1", "sub_type": "1"}]})";
  // The keyword is 乙丙, and each dictionary offers another variant of 乙: 甲 in the first, 戊 in the
  // second. A hit on 甲丙 or on 戊丙 therefore tells which dictionary is in use.
  PackageSpec first;
  first.keywords = keywords;
  first.dict = "甲\t乙\n";
  PackageSpec second;
  second.keywords = keywords;
  second.dict = "戊\t乙\n";
  wordguard_class a, b;
  // The order matters: a has to open first for its dictionary to be the one that stays.
  ASSERT_EQ(a.open(config(package("first", first))), 0);
  ASSERT_EQ(b.open(config(package("second", second))), 0);
  for (wordguard_class *h : {&a, &b}) {
    float confidence = 1.0f;
    EXPECT_EQ(h->engine()->detect("甲丙", &confidence).size(), 1u);
    EXPECT_EQ(h->engine()->detect("戊丙", &confidence).size(), 0u);
  }
}

}  // namespace
}  // namespace wordguard::testing
