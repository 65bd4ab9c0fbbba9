// quill.plp through the annotator front end: the record and schemas, scripted instances (a Lua
// annotator reaching the kit through FFI), hand-over to the model type's annotator, the failure
// table, the trust gate and the pointcuts around the calls.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pelora/pelon.h"
#include "pelora/pelora_annotator.h"
#include "pelora/pelora_lib.h"
#include "pelora/pelora_plugin.h"
#include "quill_test_support.h"
#include "testing/aspect_test_support.h"
#include "testing/log_capture.h"

namespace {

using pelora::testing::LogCapture;
using pelora::testing::TempDir;
using quill_test::FfiHeader;
using quill_test::Form;
using quill_test::Meta;
using quill_test::Package;
using quill_test::Print;

// Lines come back in capture order and keep their trailing newline, which is why the expected
// texts below end in \n.
std::vector<std::string> Tagged(const LogCapture &log, const std::string &tag) {
  std::vector<std::string> out;
  for (const auto &l : log.lines())
    if (l.tag == tag) out.push_back(l.text);
  return out;
}

// A Lua annotator: echoes "id", counts "targets" and upper-cases each target's "content".
std::string EchoLauncher() {
  // Tests compare the printed response as text, so the order of insertion matters: pelpi_resp runs
  // first, then "count", then "targets". A NULL pointer from FFI compares equal to nil, so a
  // request without "targets" counts 0. There is deliberately no module_startup; the first test
  // relies on that.
  return std::string(FfiHeader()) + R"lua(
local C = ffi.C
local util = require("util")
function module_open(cfg) end
function module_process(req)
  local r = ffi.cast("pelon_t *", req)
  local resp = C.pelon_create_object()
  C.pelpi_resp(r, resp)
  local targets = C.pelon_get_object_item(r, "targets")
  local n = targets ~= nil and C.pelon_array_size(targets) or 0
  C.pelon_add_item_to_object(resp, "count", C.pelon_create_int(n))
  local out = C.pelon_create_array()
  for i = 0, n - 1 do
    local content = C.pelon_get_object_item(C.pelon_get_array_item(targets, i), "content")
    local item = C.pelon_create_object()
    C.pelon_add_item_to_object(item, "content",
                               C.pelon_create_string(util.upper(ffi.string(C.pelon_get_string(content)))))
    C.pelon_add_item_to_array(out, item)
  end
  C.pelon_add_item_to_object(resp, "targets", out)
  return resp
end
function module_close() end
)lua";
}
// Loaded by require through the package searcher, so any upper-cased answer also shows that
// modules are found. string.upper leaves digits and spaces alone: "Mixed 1" becomes "MIXED 1".
const char kUtil[] = "return {upper = string.upper}";

// Each TEST_P body runs once per package form. A test stores its instance in handle_ and leaves
// closing to TearDown, unless it needs to see what the close does.
class QuillPlugin : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override { ASSERT_EQ(pelora_init("quilltest"), 0); }
  // The instance is closed before the library goes down, also when an ASSERT ended the test early.
  // handle_ is still null here if no open succeeded.
  void TearDown() override {
    pelora_annotator_close(&handle_);
    pelora_deinit();
  }
  // The counter gives each package of a test its own name (pkg1, pkg2 and so on), so several can
  // live side by side in dir_.
  std::unique_ptr<Package> Make(std::map<std::string, std::string> files) {
    return std::make_unique<Package>(dir_, "pkg" + std::to_string(++count_), GetParam(),
                                     std::move(files));
  }
  std::unique_ptr<Package> Scripted() {
    return Make({{"public/launcher.lua", EchoLauncher()}, {"public/util.lua", kUtil}});
  }
  std::unique_ptr<Package> Delegating(const std::string &type) {
    return Make({{"meta.json", Meta(type)}, {"public/other.txt", "x"}});
  }
  // Processes a request text; the status, and the response as compact text.
  std::pair<int, std::string> Process(const char *request_text) {
    pelon_t *request = pelon_parse(request_text);
    pelon_t *response = nullptr;
    // Status and response are kept apart because a call may give both: a delegate can answer a
    // nonzero status together with a document.
    const int status = pelora_annotator_process(handle_, request, &response);
    std::string text = response ? Print(response) : "(none)";
    // Request and response are freed separately, which holds only while they are distinct
    // documents; quill_call_module therefore copies a request that a script hands back.
    pelon_deep_delete(&response);
    pelon_deep_delete(&request);
    return {status, text};
  }

  TempDir dir_;
  pelora_annotator_t *handle_ = nullptr;
  int count_ = 0;
};

TEST_P(QuillPlugin, ScriptedAnnotatorAnswersThroughTheFrontEnd) {
  auto pkg = Scripted();
  handle_ = pelora_annotator_open("quill", pkg->TrustedConfig().c_str());
  ASSERT_NE(handle_, nullptr);
  // Repeated calls go to the same Lua state, so a call that left it unusable would show in the
  // next round.
  for (int i = 0; i < 3; ++i) {
    auto [status, text] =
        Process(R"({"id": 9, "targets": [{"content": "abc"}, {"content": "Mixed 1"}]})");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, R"({"id":9,"count":2,"targets":[{"content":"ABC"},{"content":"MIXED 1"}]})");
  }
  // No startup function in the script: the call fails and the instance goes on.
  LogCapture log;
  pelon_t *out = nullptr;
  // The missing global reads as nil, and calling nil fails inside lua_pcall. quill_call_module
  // then returns before it writes the output, so out stays null.
  EXPECT_EQ(pelora_annotator_startup(handle_, nullptr, &out), PELORA_E_PLUGIN_INTERNAL);
  EXPECT_EQ(out, nullptr);
  const auto lines = Tagged(log, "quill");
  ASSERT_EQ(lines.size(), 1u);
  // Only the prefix is compared; the rest of the line is Lua's own error wording.
  EXPECT_EQ(lines[0].rfind("quill module_startup failed ", 0), 0u) << lines[0];
  EXPECT_EQ(Process(R"({"id": 1, "targets": []})").second, R"({"id":1,"count":0,"targets":[]})");
}

TEST_P(QuillPlugin, LuaRootOverridesThePackageLauncher) {
  // This launcher throws as soon as it is loaded, so the open below can succeed only if the script
  // of lua_root ran instead.
  auto pkg = Make({{"public/launcher.lua", "error('the package launcher ran')"}});
  dir_.write("root/launcher.lua", EchoLauncher());
  dir_.write("root/util.lua", "return {upper = function(s) return 'root:' .. s end}");
  // Config rather than TrustedConfig: with lua_root set, quill_setup skips the check of "trusted".
  // The "root:" prefix in the answer shows that required modules come from the root as well.
  handle_ = pelora_annotator_open(
      "quill", pkg->Config(R"("lua_root": ")" + dir_.at("root") + "\"").c_str());
  ASSERT_NE(handle_, nullptr);
  EXPECT_EQ(Process(R"({"id": 2, "targets": [{"content": "a"}]})").second,
            R"({"id":2,"count":1,"targets":[{"content":"root:a"}]})");
}

TEST_P(QuillPlugin, HandsOverToTheModelTypesAnnotator) {
  auto pkg = Delegating("ta_echo");
  // Whatever "trusted" holds: a launcher-less package runs no script of its own.
  const std::string config = pkg->Config(R"("trusted": 5, "lua_root": ")" + dir_.at("none") +
                                         R"(", "other": [1, "two"])");
  LogCapture log;
  handle_ = pelora_annotator_open("quill", config.c_str());
  ASSERT_NE(handle_, nullptr);
  ASSERT_FALSE(Tagged(log, "ta").empty());
  EXPECT_EQ(Tagged(log, "ta")[0], "open ta_echo [" + config + "]\n");

  // The delegate takes its status from the request; 6 arrives together with the response, so a
  // nonzero status does not drop the document.
  EXPECT_EQ(Process(R"({"id": 3, "value": [1], "status": 6})"),
            (std::pair<int, std::string>{6, R"({"id":3,"echo":[1]})"}));
  pelon_t *input = pelon_parse(R"({"k": 1})");
  pelon_t *out = nullptr;
  EXPECT_EQ(pelora_annotator_startup(handle_, input, &out), 7);
  EXPECT_EQ(Print(out), R"({"startup":{"k":1}})");
  pelon_deep_delete(&out);
  EXPECT_EQ(pelora_annotator_terminate(handle_, input, &out), 8);
  pelon_deep_delete(&input);
  // Closed here rather than in TearDown, so that the delegate's close line still falls into this
  // capture. Its count of 1 covers the process call only, not startup and terminate.
  pelora_annotator_close(&handle_);
  int closes = 0;
  for (const auto &line : Tagged(log, "ta")) closes += line == "close ta_echo after 1 process calls\n";
  EXPECT_EQ(closes, 1);
}

TEST_P(QuillPlugin, ADelegateWithoutSlotsAnswersNotSupported) {
  auto pkg = Delegating("ta_bare");
  handle_ = pelora_annotator_open("quill", pkg->Config().c_str());
  ASSERT_NE(handle_, nullptr);
  pelon_t *out = nullptr;
  EXPECT_EQ(pelora_annotator_startup(handle_, nullptr, &out), PELORA_E_NOT_SUPPORTED);
  EXPECT_EQ(pelora_annotator_terminate(handle_, nullptr, &out), PELORA_E_NOT_SUPPORTED);
  EXPECT_EQ(Process(R"({"id": 1})").first, PELORA_E_NOT_SUPPORTED);
  EXPECT_EQ(out, nullptr);
}

// Each failed open leaves no instance and no registration of the package.
TEST_P(QuillPlugin, FailedOpens) {
  // These four have no launcher, so their opens hang on the model type alone. The type "quill"
  // would make the plug-in hand over to itself, and "../x" is a path rather than a plain name. All
  // four must fail without a line tagged "quill".
  auto missing_type = Delegating("no_such_annotator");
  auto device = Delegating("tp_device");
  auto self = Delegating("quill");
  auto path = Delegating("../x");
  auto untrusted = Scripted();
  // This launcher compiles and runs; the error comes later, from module_open. The script text
  // serves as its chunk name, hence the [string "..."]:1: in the expected message.
  auto broken = Make({{"public/launcher.lua", "function module_open() error('no') end"}});
  struct Case {
    std::string config;
    std::string message;  // the one "quill" line, or "" for none
    // The package whose registration is checked after the failure; null where the case has none to
    // check.
    const Package *pkg;
  } cases[] = {
      {"not json", "", nullptr},
      {"[1]", "no type and model found\n", nullptr},
      {"{}", "no type and model found\n", nullptr},
      {R"({"model": ")" + dir_.at("absent.tar") + "\"}",
       "cannot open model [" + dir_.at("absent.tar") + "]\n", nullptr},
      {R"({"model": 5})", "cannot open model []\n", nullptr},
      {missing_type->Config(), "", missing_type.get()},
      {device->Config(), "", device.get()},
      {self->Config(), "", self.get()},
      {path->Config(), "", path.get()},
      {untrusted->Config(),
       "quill: package " + untrusted->oid() +
           " is not trusted to run scripts; list its object id in \"trusted\"\n",
       untrusted.get()},
      {broken->TrustedConfig(), "quill open failed [string \"function module_open() error('no') "
                                "end\"]:1: no\n",
       broken.get()},
  };
  for (const Case &c : cases) {
    LogCapture log;
    EXPECT_EQ(pelora_annotator_open("quill", c.config.c_str()), nullptr) << c.config;
    const auto lines = Tagged(log, "quill");
    if (c.message.empty()) {
      EXPECT_TRUE(lines.empty()) << c.config << ": " << (lines.empty() ? "" : lines[0]);
    } else {
      // The whole list is compared, so a second line for the same failure would break the test
      // too.
      EXPECT_EQ(lines, std::vector<std::string>{c.message}) << c.config;
    }
    if (c.pkg) {
      // -7 is the answer for an id that is not registered. Had the failed open left its
      // registration behind, this call would remove it and return something else.
      EXPECT_EQ(pelora_model_unregister(c.pkg->oid().c_str()), -7) << c.config;
    }
  }
  EXPECT_EQ(pelora_annotator_open("quill", nullptr), nullptr);
}

TEST_P(QuillPlugin, TrustDecidesWhetherPackageScriptsRun) {
  auto pkg = Scripted();
  {
    // Both opens use the same package, so the "trusted" member is the only difference between
    // refusal and success.
    LogCapture log;
    EXPECT_EQ(pelora_annotator_open("quill", pkg->Config().c_str()), nullptr);
    EXPECT_TRUE(log.contains("is not trusted to run scripts"));
  }
  handle_ = pelora_annotator_open("quill", pkg->TrustedConfig().c_str());
  ASSERT_NE(handle_, nullptr);
  EXPECT_EQ(Process(R"({"id": 4, "targets": [{"content": "q"}]})").second,
            R"({"id":4,"count":1,"targets":[{"content":"Q"}]})");
}

// No memory is lost across many failed and successful opens (LeakSanitizer in the sanitizer
// build), and every failure leaves the package unregistered.
TEST_P(QuillPlugin, ManyOpensLoseNothing) {
  auto good = Scripted();
  // An incomplete assignment fails to compile, at a point where quill_setup has already registered
  // the package and created the Lua state; its failure path has to undo both.
  auto bad = Make({{"public/launcher.lua", "x ="}});
  const std::string good_config = good->TrustedConfig();
  const std::string bad_config = bad->TrustedConfig();
  const std::string bad_oid = bad->oid();
  // Takes up the error line that each failing open logs.
  LogCapture quiet;
  for (int i = 0; i < 200; ++i) {
    // Failure and success alternate, so anything a failed open left behind would meet the next
    // good one.
    ASSERT_EQ(pelora_annotator_open("quill", bad_config.c_str()), nullptr);
    ASSERT_EQ(pelora_model_unregister(bad_oid.c_str()), -7);
    pelora_annotator_t *h = pelora_annotator_open("quill", good_config.c_str());
    ASSERT_NE(h, nullptr);
    pelora_annotator_close(&h);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, QuillPlugin,
                         ::testing::Values(Form::folder, Form::tar, Form::zip),
                         [](const auto &info) { return quill_test::FormName(info.param); });

TEST(QuillRecord, IdentityAndSchemas) {
  ASSERT_EQ(pelora_init("quilltest"), 0);
  const char *schema = pelora_annotator_get_config_schema("quill");
  // Checked apart from the text: the schema must be present and empty, not NULL.
  ASSERT_NE(schema, nullptr);
  EXPECT_STREQ(schema, "");
  EXPECT_STREQ(pelora_annotator_get_params_schema("quill"), "");
  EXPECT_STREQ(pelora_annotator_get_result_schema("quill"), "");
  EXPECT_EQ(pelora_plugin_get_type("quill"), PELORA_PLUGIN_ANNOTATOR);
  EXPECT_STREQ(pelora_plugin_version("quill"), "1.5.14");
  EXPECT_EQ(strlen(pelora_plugin_revision("quill")), 40u);
  pelora_deinit();
}

// The recording aspect sees 'B' and 'E' around open, process and close of a scripted instance.
TEST(QuillAspects, PointcutsAroundTheCalls) {
  // Set before pelora_init, and reset at the end so that the setting does not carry over to later
  // tests in the same process.
  pelora::testing::set_aspect_variables("asp_a", nullptr);
  LogCapture log;
  ASSERT_EQ(pelora_init("quilltest"), 0);
  {
    TempDir dir;
    Package pkg(dir, "p", Form::tar,
                {{"public/launcher.lua", EchoLauncher()}, {"public/util.lua", kUtil}});
    pelora_annotator_t *h = pelora_annotator_open("quill", pkg.TrustedConfig().c_str());
    ASSERT_NE(h, nullptr);
    pelon_t *request = pelon_parse(R"({"id": 1, "targets": []})");
    pelon_t *response = nullptr;
    EXPECT_EQ(pelora_annotator_process(h, request, &response), 0);
    pelon_deep_delete(&response);
    pelon_deep_delete(&request);
    pelora_annotator_close(&h);
  }
  pelora_deinit();
  pelora::testing::set_aspect_variables(nullptr, nullptr);
  std::vector<std::string> handled;
  for (const auto &line : pelora::testing::aspect_lines(log))
    if (line.rfind("handle ", 0) == 0) handled.push_back(line);
  // The exact list fixes order and pairing: each call's B is followed by its own E before the next
  // call begins. Startup and terminate are not called, so they have no entries.
  EXPECT_EQ(handled, (std::vector<std::string>{
                         "handle asp_a quill.open B\n", "handle asp_a quill.open E\n",
                         "handle asp_a quill.process B\n", "handle asp_a quill.process E\n",
                         "handle asp_a quill.close B\n", "handle asp_a quill.close E\n"}));
}

}  // namespace
