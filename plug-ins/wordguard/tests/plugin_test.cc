// wordguard.plp through the core: identity, record, schemas, the slots' NULL handling, and the
// convenience wrapper over it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "frontend_test_support.h"
#include "plugin_fixture.h"
#include "pelora/pelora_wrapper.h"

namespace wordguard::testing {
namespace {

using pelora::testing::Doc;
using pelora::testing::text_of;
using Strings = std::vector<std::string>;

// Checks the built plug-in from outside, through the core's C functions, the slots of its
// registered record and the C++ wrapper. SetUp loads the plug-in file through the core and keeps
// the record it returns; a second handle on the same library then reaches exported functions by
// name. Tests that judge log output clear the log just before the calls they watch, so messages
// from loading or opening do not count. The wrapper tests run on the same set-up and compare what
// the wrapper reports with the core's own answers.
class Plugin : public PluginFixture {
 protected:
  void SetUp() override {
    PluginFixture::SetUp();
    record_ = pelora_plugin_load(WORDGUARD_PLUGIN_FILE, "");
    // A fatal failure in SetUp keeps the test body from running, so the tests use record_ and lib_
    // without checking them again.
    ASSERT_NE(record_, nullptr);
    // The core opened the file already; this only finds it.
    lib_ = dlopen(WORDGUARD_PLUGIN_FILE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped early, so lib_ may still be null. The dlopen above
    // took a reference of its own, and this gives back just that one.
    if (lib_) dlclose(lib_);
    PluginFixture::TearDown();
  }
  template <typename F>
  F symbol(const char *name) {
    // The caller supplies the whole function pointer type and nothing checks it against the
    // exported function. An unknown name gives NULL.
    return reinterpret_cast<F>(dlsym(lib_, name));
  }
  const pelora_annotator_ops_t *ops() const {
    // The cast holds only for an annotator record, which RecordAndIdentity checks through the type
    // field.
    return static_cast<const pelora_annotator_ops_t *>(record_->ops);
  }

  // Borrowed from the core; the fixture does not release it.
  pelora_plugin_t *record_ = nullptr;
  void *lib_ = nullptr;
};

TEST_F(Plugin, RecordAndIdentity) {
  EXPECT_STREQ(record_->name, "wordguard");
  EXPECT_EQ(record_->type, PELORA_PLUGIN_ANNOTATOR);
  EXPECT_STREQ(pelora_plugin_version("wordguard"), "1.5.14");
  // The build's revision, as every component of it carries.
  EXPECT_STREQ(pelora_plugin_revision("wordguard"), pelora_revision());
  EXPECT_STREQ(symbol<const char *(*)()>("__plugin_name")(), "wordguard");

  auto reg = symbol<pelora_plugin_t *(*)()>("register_plugin_wordguard");
  ASSERT_NE(reg, nullptr);
  pelora_plugin_t *first = reg();
  pelora_plugin_t copy;
  // A byte copy of the record after the first call shows whether the second registration changes
  // anything: the address and each byte must stay the same.
  memcpy(&copy, first, sizeof copy);
  EXPECT_EQ(reg(), first);
  EXPECT_EQ(memcmp(&copy, first, sizeof copy), 0);
  // Starts at index 9, the terminator of the name, and runs to the end of the array, so leftover
  // bytes behind the name would fail.
  for (size_t i = strlen("wordguard"); i < sizeof first->name; ++i)
    ASSERT_EQ(first->name[i], '\0') << i;
}

TEST_F(Plugin, BannerLines) {
  const std::string revision = pelora_plugin_revision("wordguard");
  std::istringstream in(symbol<const char *(*)()>("wordguard_meta")());
  Strings lines;
  // getline adds no entry after a final newline, so the empty fourteenth line needs a newline of
  // its own.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "PELORA 1.5.14");
  EXPECT_FALSE(lines[1].empty());
  const Strings labels = {"",  "Component    : wordguard 1.5.14", "Revision     : " + revision,
                          "",  "System       : ", "Architecture : ", "C compiler   : ",
                          "C++ compiler : ", "Build Config : ", "", "Contact      : ", ""};
  // labels[i] describes lines[i + 2], since the first two lines are checked above: 12 labels and 2
  // lines make the 14.
  for (size_t i = 0; i < labels.size(); ++i) {
    SCOPED_TRACE(i + 2);
    const std::string &line = lines[i + 2];
    EXPECT_EQ(line.compare(0, labels[i].size(), labels[i]), 0) << line;
    // A label alone is followed by its value; the other lines stand whole.
    if (labels[i].size() > 2 && labels[i].compare(labels[i].size() - 2, 2, ": ") == 0) {
      EXPECT_GT(line.size(), labels[i].size()) << line;
    } else {
      EXPECT_EQ(line, labels[i]);
    }
  }
}

TEST_F(Plugin, SchemaTexts) {
  const char *config = pelora_annotator_get_config_schema("wordguard");
  ASSERT_NE(config, nullptr);
  const std::string text = config;
  EXPECT_EQ(text.front(), '\n');
  EXPECT_EQ(text.back(), '\n');
  // Compared in compact form after parsing, so the layout inside the schema is free; only the
  // newlines at both ends are fixed.
  EXPECT_EQ(text_of(Doc(config).get()),
            R"({"type":"object","properties":{"model":{"type":"string"},)"
            R"("max_batch_size":{"type":"number","minimum":1}},"required":["model"]})");
  EXPECT_STREQ(pelora_annotator_get_params_schema("wordguard"), "\n        {}\n");
  EXPECT_STREQ(pelora_annotator_get_result_schema("wordguard"), "\n        {}\n");
}

TEST_F(Plugin, SlotsRefuseNullHandles) {
  const int internal = PELORA_E_PLUGIN_INTERNAL;
  Doc request(R"({"id": 1, "targets": []})");
  pelon_t *out = nullptr;
  log_.clear();
  EXPECT_EQ(ops()->startup(nullptr, nullptr, &out), internal);
  EXPECT_EQ(ops()->terminate(nullptr, nullptr, &out), internal);
  EXPECT_EQ(ops()->process(nullptr, request.get(), &out), internal);
  // None of the three refused calls may write to the output pointer.
  EXPECT_EQ(out, nullptr);
  ops()->close(nullptr);
  EXPECT_EQ(log_.lines().size(), 0u);

  // open is the one slot here that reports its null argument, so it comes after the check that the
  // others logged nothing.
  EXPECT_EQ(ops()->open(nullptr, nullptr), nullptr);
  Strings errors;
  for (const auto &l : log_.lines())
    if (l.level == PELORA_LOG_ERR && l.tag.empty()) errors.push_back(l.text);
  EXPECT_EQ(errors, Strings{"err wordguard_open param is (null)!\n"});
}

TEST_F(Plugin, OpensProcessesAndClosesThroughTheFrontEnd) {
  // The second argument of config is raw JSON text for further members, which is why it brings its
  // own comma.
  pelora_annotator_t *h =
      pelora_annotator_open("wordguard", config(package("good"), R"(, "max_batch_size": 4)").c_str());
  ASSERT_NE(h, nullptr);
  // Whatever open writes to disk must be gone when it returns, not only after close.
  EXPECT_EQ(temporary_files(), Strings{});
  pelon_t *result = nullptr;
  EXPECT_EQ(pelora_annotator_startup(h, nullptr, &result), 0);
  EXPECT_EQ(pelora_annotator_terminate(h, nullptr, &result), 0);
  Doc request(R"({"id": 5, "targets": [{"content": "我爱中国", "content_id": 8}]})");
  Doc response;
  EXPECT_EQ(pelora_annotator_process(h, request.get(), response.out()), 0);
  // Positions are zero-based and the end is inclusive: in 我爱中国 the keyword 中国 covers 2 to 3.
  EXPECT_EQ(text_of(response.get()),
            R"({"id":5,"targets":[{"content_id":8,"confidence":0.5,"data":[{"text":"中国","type":1,"subtype":2,"start":2,"end":3,"confidence":1}]}]})");
  log_.clear();
  pelora_annotator_close(&h);
  // Closing the outer handle must close the nested scorer exactly once.
  EXPECT_EQ(stub_lines(), Strings{"close\n"});
}

TEST_F(Plugin, ANestedScorerThatDoesNotOpenLeavesNoHandle) {
  PackageSpec spec;
  spec.parameters = "{}";
  EXPECT_EQ(pelora_annotator_open("wordguard", config(package("bad", spec)).c_str()), nullptr);
  // The failing path has to clean up its temporary files as well.
  EXPECT_EQ(temporary_files(), Strings{});
}

class Wrapper : public Plugin {};

TEST_F(Wrapper, AnnotatorKeepsItsStatusAndSharesItsHandle) {
  Pelora::Annotator none("no_such_annotator", "{}");
  // A failed open does not throw: the object keeps the status, has no handle and gives empty
  // strings.
  EXPECT_EQ(none.Status(), 75);
  EXPECT_EQ(none.Handle(), nullptr);
  EXPECT_EQ(none.Version(), "");
  EXPECT_EQ(none.Revision(), "");

  Pelora::Annotator wg("wordguard", config(package("good")));
  ASSERT_NE(wg.Handle(), nullptr);
  EXPECT_EQ(wg.Status(), 0);
  EXPECT_EQ(wg.Version(), "1.5.14");
  EXPECT_EQ(wg.Revision(), pelora_plugin_revision("wordguard"));
  // Status follows the latest call: this request lacks targets and is refused, and the good one
  // after it sets the status back to 0.
  EXPECT_FALSE(wg.Process(Doc(R"({"id": 1})").get()).IsValid());
  EXPECT_EQ(wg.Status(), PELORA_E_PLUGIN_INTERNAL);
  Pelora::PelonDoc response = wg.Process(Pelora::PelonDoc::Parse(R"({"id": 1, "targets": []})"));
  EXPECT_EQ(wg.Status(), 0);
  EXPECT_EQ(response.Print(false), R"({"id":1,"targets":[]})");

  log_.clear();
  {
    Pelora::Annotator copy = wg;
    EXPECT_EQ(copy.Handle(), wg.Handle());
    Pelora::Annotator moved = std::move(copy);
    // Reads the moved-from object on purpose: a move must hand over the handle and leave the
    // source without one.
    EXPECT_EQ(copy.Handle(), nullptr);
    EXPECT_EQ(moved.Handle(), wg.Handle());
    EXPECT_EQ(moved.Name(), "wordguard");
  }
  EXPECT_EQ(stub_lines(), Strings{});  // wg still holds the handle
  // The assigned object has no handle, so the single close comes from wg giving up the last share
  // of the old one.
  wg = Pelora::Annotator("no_such_annotator", "{}");
  EXPECT_EQ(stub_lines(), Strings{"close\n"});
}

TEST_F(Wrapper, LoadPluginFindsWhatTheFileRegistered) {
  // Loading the same file again returns the record that SetUp got, not a second one.
  EXPECT_EQ(Pelora::LoadPlugin(WORDGUARD_PLUGIN_FILE, ""), record_);
  EXPECT_EQ(Pelora::LoadPlugin(dir_.at("missing.plp"), ""), nullptr);
}

TEST_F(Wrapper, ModelRefReadsEntriesWhole) {
  const std::string location = package("m");
  Pelora::ModelRef model(location);
  ASSERT_TRUE(model);
  EXPECT_EQ(model.ReadFile("parameters.json"), kParameters);
  // A missing entry reads as an empty string, so this call alone cannot tell it from an empty
  // entry.
  EXPECT_EQ(model.ReadFile("absent"), "");
  Pelora::ModelRef copy = model;
  EXPECT_EQ(copy.Get(), model.Get());
  EXPECT_FALSE(Pelora::ModelRef(dir_.at("nothing")));
}

}  // namespace
}  // namespace wordguard::testing
