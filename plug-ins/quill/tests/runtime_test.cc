// The script runtime through quill's open, dispatch and close: the state's globals and sandbox,
// the package searcher, the module_* contract with documents passed as pointers, error paths,
// the trust gate for package scripts and the searcher's confinement.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "pelora/pelon.h"
#include "pelora/pelora_lib.h"
#include "quill_annotator.h"
#include "quill_test_support.h"
#include "testing/log_capture.h"

namespace {

using pelora::testing::LogCapture;
using pelora::testing::TempDir;
using quill_test::Eval;
using quill_test::FfiHeader;
using quill_test::Form;
using quill_test::Package;
using quill_test::Print;
// The status the tests expect from a call whose script function raised, is missing or returned
// something quill refuses.
constexpr int kInternal = PELORA_E_PLUGIN_INTERNAL;

// The lines quill itself logged (the core adds its own for folder packages).
std::vector<pelora::testing::LogLine> QuillLines(const LogCapture &log) {
  // Folder packages add lines of the core's own, so a check for exactly one line holds in every
  // form only after this filter by tag.
  std::vector<pelora::testing::LogLine> out;
  for (const auto &l : log.lines())
    if (l.tag == "quill") out.push_back(l);
  return out;
}

// Scripts leave marker files to show that they ran. F_OK asks only whether the path exists, not
// whether it can be read.
bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// A launcher that records what it sees, requires the package module util during set-up and
// answers process with a response built through FFI.
std::string Launcher() {
  // The two top-level requires run while the package is still registered; "late" is required only
  // from module_process, after set-up. Members of the request pick the path: "fail" raises a
  // string and "throw_table" a table, both before a response is allocated, so neither leaves a
  // document behind. The require of "late" sits in a pcall, so that request is still answered
  // normally.
  return std::string(FfiHeader()) + R"lua(
local C = ffi.C
util_value = require("util").value
dotted_value = require("a.b").value
function module_open(cfg) opened = cfg end
function module_startup(p) startups = (startups or 0) + 1; return ffi.cast("void *", p) end
function module_process(req)
  local r = ffi.cast("pelon_t *", req)
  if C.pelon_get_object_item(r, "fail") ~= nil then error("asked to fail") end
  if C.pelon_get_object_item(r, "throw_table") ~= nil then error({}) end
  if C.pelon_get_object_item(r, "late") ~= nil then
    late_ok, late_err = pcall(require, "late")
  end
  local resp = C.pelon_create_object()
  C.pelpi_resp(r, resp)
  C.pelon_add_item_to_object(resp, "runtime", C.pelon_create_string(__pelora_runtime))
  return resp
end
)lua";
}

// Every test of this fixture runs once for each package form. It holds one instance at a time in
// handle_, which TearDown closes.
class Runtime : public ::testing::TestWithParam<Form> {
 protected:
  // The library has to be up before any package is loaded or instance opened. Because this is an
  // ASSERT, a failure here skips the test body.
  void SetUp() override { ASSERT_EQ(pelora_init("quilltest"), 0); }
  // The instance is closed before the library goes down, while dir_ and its package files still
  // exist. A test that opened nothing, or closed its handle itself, leaves NULL here, which
  // quill_close accepts.
  void TearDown() override {
    quill::quill_close(handle_);
    handle_ = nullptr;
    pelora_deinit();
  }
  // The counter gives each package its own name, pkg1, pkg2 and so on, so a test that builds
  // several in one directory does not mix their files.
  std::unique_ptr<Package> Make(std::map<std::string, std::string> files) {
    return std::make_unique<Package>(dir_, "pkg" + std::to_string(++count_), GetParam(),
                                     std::move(files));
  }
  // Callers may swap the launcher but keep the three modules that the default one requires.
  std::unique_ptr<Package> Standard(const std::string &launcher = Launcher()) {
    return Make({{"public/launcher.lua", launcher},
                 {"public/util.lua", "return {value = 'from package'}"},
                 {"public/a.b.lua", "return {value = 'dotted'}"},
                 {"public/late.lua", "return {}"}});
  }
  // Returns the instance's Lua state, or nullptr when the open was refused. The state belongs to
  // the instance and must not be used after quill_close. handle_ is overwritten without closing
  // what it held, so a test may open again only after a refused open or a close.
  lua_State *Open(const std::string &config) {
    handle_ = quill::quill_open(nullptr, config.c_str());
    if (!handle_) return nullptr;
    return static_cast<quill_instance *>(handle_)->vm;
  }

  TempDir dir_;
  void *handle_ = nullptr;
  int count_ = 0;
};

TEST_P(Runtime, GlobalsSandboxAndOpenArgument) {
  auto pkg = Standard();
  // The id comes from loading the package separately, so the checks below compare the state's
  // globals with a value that quill did not supply.
  const std::string oid = pkg->oid();
  lua_State *L = Open(pkg->TrustedConfig(R"("lua_extra": {"k": [1, 2]})"));
  ASSERT_NE(L, nullptr);
  // Each entry is evaluated as an expression: the os functions must be gone from a table that
  // still exists, while io is missing as a whole.
  for (const char *removed : {"os.execute", "os.exit", "os.remove", "os.rename", "os.setlocale",
                              "os.tmpname", "io"})
    EXPECT_EQ(Eval(L, removed), "nil") << removed;
  EXPECT_EQ(Eval(L, "type(os.time())"), "number");
  EXPECT_EQ(Eval(L, "type(os.getenv)"), "function");
  EXPECT_EQ(Eval(L, "type(require('ffi').cdef)"), "function");
  EXPECT_EQ(Eval(L, "type(debug.traceback)"), "function");
  EXPECT_EQ(Eval(L, "__pelora_runtime"), "quill");
  EXPECT_EQ(Eval(L, "__pelora_private_model_oid"), "moid://" + oid);
  // Lua patterns have no repeat count, so rep(64) spells out 64 hex digit classes. The two anchors
  // make the id exactly that long.
  EXPECT_EQ(Eval(L, "__pelora_private_model_oid:match('^moid://' .. ('%x'):rep(64) .. '$') ~= nil"),
            "true");
  // Slot 1 of package.loaders is Lua's preload lookup. In slot 2 quill's searcher is asked next,
  // ahead of any loader in a later slot.
  EXPECT_EQ(Eval(L, "package.loaders[2] == pelora_loader"), "true");
  EXPECT_EQ(Eval(L, "type(__pelora_private_handle)"), "userdata");
  // Package modules are found while set-up runs; a dot in a name stays a dot.
  EXPECT_EQ(Eval(L, "util_value"), "from package");
  EXPECT_EQ(Eval(L, "dotted_value"), "dotted");
  // "model" names the registered package; every other member as the caller wrote it.
  EXPECT_EQ(Eval(L, "opened"), R"({"model":"moid://)" + oid + R"(","trusted":[")" + oid +
                                   R"("],"lua_extra":{"k":[1,2]}})");
  // The registration lasted only while set-up ran.
  EXPECT_EQ(pelora_model_unregister(oid.c_str()), -7);
}

TEST_P(Runtime, DocumentsPassAsPointers) {
  auto pkg = Standard();
  ASSERT_NE(Open(pkg->TrustedConfig()), nullptr);
  // "targets" is in the request but not in the expected response, which shows that the response is
  // a new document and not the request with a member added.
  pelon_t *request = pelon_parse(R"({"id": 42, "targets": []})");
  pelon_t *response = nullptr;
  EXPECT_EQ(quill::quill_process(handle_, request, &response), 0);
  EXPECT_EQ(Print(response), R"({"id":42,"runtime":"quill"})");
  pelon_deep_delete(&response);

  // The input pointer comes back as it went in; NULL included.
  pelon_t *out = nullptr;
  EXPECT_EQ(quill::quill_startup(handle_, request, &out), 0);
  EXPECT_EQ(out, request);
  // Starting from a non-null value makes the NULL written by the next call visible.
  out = request;
  EXPECT_EQ(quill::quill_startup(handle_, nullptr, &out), 0);
  EXPECT_EQ(out, nullptr);
  // No output address: the call runs and nothing is written.
  EXPECT_EQ(quill::quill_startup(handle_, request, nullptr), 0);
  // Three calls were made, and the one without an output address counts too: the script ran
  // although its result had nowhere to go.
  EXPECT_EQ(Eval(static_cast<quill_instance *>(handle_)->vm, "startups"), "3");
  // After the first startup call out was only another name for request, so the document is deleted
  // once, here.
  pelon_deep_delete(&request);
}

TEST_P(Runtime, FailingCallsLeaveOutputAndStateAsTheyWere) {
  auto pkg = Standard();
  lua_State *L = Open(pkg->TrustedConfig());
  ASSERT_NE(L, nullptr);
  // The stack height before any call. A failing call must pop its error value and whatever it
  // pushed, or the height creeps up.
  const int top = lua_gettop(L);
  pelon_t *failing = pelon_parse(R"({"id": 1, "fail": true})");
  // A made-up address that is only compared, never followed. If it is still there after a call,
  // the call did not write its output.
  pelon_t *sentinel = reinterpret_cast<pelon_t *>(0x1234);
  // Repeating the failure shows that nothing piles up: one slot left behind per call would be
  // caught in the first round, and the later rounds check that the state stays usable.
  for (int i = 0; i < 200; ++i) {
    // A fresh capture in each round, so the count of one line below belongs to a single call.
    LogCapture log;
    pelon_t *response = sentinel;
    ASSERT_EQ(quill::quill_process(handle_, failing, &response), kInternal);
    ASSERT_EQ(response, sentinel);
    ASSERT_EQ(lua_gettop(L), top);
    if (i == 0) {
      const auto lines = QuillLines(log);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, PELORA_LOG_ERR);
      EXPECT_NE(lines[0].text.find("quill module_process failed "), std::string::npos);
      EXPECT_NE(lines[0].text.find("asked to fail"), std::string::npos);
    }
  }
  // After 200 errors the same state still answers an ordinary request.
  pelon_t *fine = pelon_parse(R"({"id": 2})");
  pelon_t *response = nullptr;
  EXPECT_EQ(quill::quill_process(handle_, fine, &response), 0);
  EXPECT_EQ(Print(response), R"({"id":2,"runtime":"quill"})");
  pelon_deep_delete(&response);

  // An error value without text is named by its type.
  {
    LogCapture log;
    pelon_t *table = pelon_parse(R"({"throw_table": 1})");
    EXPECT_EQ(quill::quill_process(handle_, table, &response), kInternal);
    EXPECT_TRUE(log.has(PELORA_LOG_ERR,
                        "quill module_process failed (error object is a table value)\n"));
    pelon_deep_delete(&table);
  }
  // A missing function is a call of nil.
  {
    LogCapture log;
    // Launcher() defines no module_terminate, so the lookup yields nil and the call itself raises.
    EXPECT_EQ(quill::quill_terminate(handle_, nullptr, &response), kInternal);
    EXPECT_TRUE(log.contains("quill module_terminate failed "));
    EXPECT_TRUE(log.contains("nil"));
  }
  pelon_deep_delete(&failing);
  pelon_deep_delete(&fine);
}

TEST_P(Runtime, ResultsWithoutPointer) {
  // Three kinds of result that are not a pointer: nil, a Lua number and a struct held by value.
  // Only nil is accepted, and it stands for NULL.
  auto pkg = Make({{"public/launcher.lua", R"lua(
local ffi = require("ffi")
function module_open() end
function module_startup() return nil end
function module_process() return 7 end
function module_terminate() return ffi.new("struct { int a; int b; }") end
)lua"}});
  ASSERT_NE(Open(pkg->TrustedConfig()), nullptr);
  pelon_t *sentinel = reinterpret_cast<pelon_t *>(0x1234);
  // out starts as the sentinel, so finding NULL afterwards proves that startup wrote it.
  pelon_t *out = sentinel;
  EXPECT_EQ(quill::quill_startup(handle_, nullptr, &out), 0);
  EXPECT_EQ(out, nullptr);
  for (auto call : {quill::quill_process, quill::quill_terminate}) {
    LogCapture log;
    out = sentinel;
    EXPECT_EQ(call(handle_, nullptr, &out), kInternal);
    EXPECT_EQ(out, sentinel);
    // The wording depends on the call: process demands a response document, while terminate asks
    // only for a pointer.
    EXPECT_TRUE(log.contains(call == quill::quill_process ? "not a response document"
                                                           : "not a pointer"));
  }
}

// The front end takes process's result over and frees it: only a readable document root of a
// pelon_t pointer passes, and the request handed back comes as a copy of its own.
TEST_P(Runtime, ProcessResultIsAResponseDocument) {
  // The request's "mode" selects what module_process returns. A mode without a branch, such as
  // "fresh", falls through to a newly built response.
  auto pkg = Make({{"public/launcher.lua", std::string(FfiHeader()) + R"lua(
local C = ffi.C
function module_open() end
function module_process(req)
  local r = ffi.cast("pelon_t *", req)
  local mode = ffi.string(C.pelon_get_string(C.pelon_get_object_item(r, "mode")))
  if mode == "int" then return ffi.new("int", 5) end
  if mode == "odd address" then return ffi.cast("pelon_t *", 5) end
  if mode == "unmapped" then return ffi.cast("pelon_t *", 4096) end
  if mode == "void" then return ffi.cast("void *", req) end
  if mode == "member" then return C.pelon_get_object_item(r, "mode") end
  if mode == "handle" then return __pelora_private_handle end
  if mode == "request" then return r end
  if mode == "request userdata" then return req end
  local resp = C.pelon_create_object()
  C.pelpi_resp(r, resp)
  return resp
end
)lua"}});
  ASSERT_NE(Open(pkg->TrustedConfig()), nullptr);
  pelon_t *sentinel = reinterpret_cast<pelon_t *>(0x1234);
  // Each mode breaks a different condition: "int" is not a pointer, 5 is a misaligned address,
  // 4096 is aligned but not readable, "void" is the right address under the wrong type, "member"
  // is a real pelon_t that is not a root, and "handle" is another userdata.
  for (const char *mode :
       {"int", "odd address", "unmapped", "void", "member", "handle"}) {
    LogCapture log;
    pelon_t *request = pelon_parse((std::string(R"({"id": 1, "mode": ")") + mode + "\"}").c_str());
    pelon_t *out = sentinel;
    EXPECT_EQ(quill::quill_process(handle_, request, &out), kInternal) << mode;
    EXPECT_EQ(out, sentinel) << mode;
    EXPECT_TRUE(log.contains("quill module_process failed its result is a ")) << mode;
    EXPECT_TRUE(log.contains("value, not a response document\n")) << mode;
    // For "void" and "member" the refused pointer leads into this request, so quill must not free
    // a result it refuses; the request is still the test's to delete.
    pelon_deep_delete(&request);
  }
  // The same document comes back in two guises: as a pelon_t pointer, and as the argument just as
  // the script received it. Both are accepted, and both must be copied.
  for (const char *mode : {"request", "request userdata"}) {
    pelon_t *request = pelon_parse((std::string(R"({"id": 2, "mode": ")") + mode + "\"}").c_str());
    pelon_t *out = nullptr;
    EXPECT_EQ(quill::quill_process(handle_, request, &out), 0) << mode;
    EXPECT_NE(out, request) << mode;
    EXPECT_EQ(Print(out), Print(request)) << mode;
    pelon_deep_delete(&out);  // both are freed: under the sanitizer a shared one fails here
    pelon_deep_delete(&request);
  }
  pelon_t *request = pelon_parse(R"({"id": 3, "mode": "fresh"})");
  pelon_t *out = nullptr;
  EXPECT_EQ(quill::quill_process(handle_, request, &out), 0);
  // "mode" is missing here, unlike in the two copies above, because this response was built by the
  // script and carries over only the id.
  EXPECT_EQ(Print(out), R"({"id":3})");
  pelon_deep_delete(&out);
  pelon_deep_delete(&request);
}

TEST_P(Runtime, SetUpFailuresOpenNothing) {
  // The launchers fail at successive stages: one does not parse, one raises while its chunk runs,
  // one runs but defines no module_open, and two have a module_open that raises, with text and
  // with a table. The last is a precompiled chunk, refused before it runs.
  struct Case {
    const char *launcher;
    const char *message;  // a fragment of the one ERR line
  } cases[] = {
      {"this is not lua", "[string \"this is not lua\"]"},
      {"error('launcher broke')", "launcher broke"},
      {"x = 1", "quill open failed "},
      {"function module_open() error('no open') end", "quill open failed "},
      {"function module_open() error({}) end",
       "quill open failed (error object is a table value)\n"},
      // Precompiled chunks are refused.
      {"\x1bLJ\x02", "wrong mode"},
  };
  for (const Case &c : cases) {
    auto pkg = Make({{"public/launcher.lua", c.launcher}});
    const std::string oid = pkg->oid();
    LogCapture log;
    // The package is trusted, so the refusal comes from the launcher and not from the trust gate.
    EXPECT_EQ(Open(pkg->TrustedConfig()), nullptr) << c.launcher;
    const auto lines = QuillLines(log);
    ASSERT_EQ(lines.size(), 1u) << c.launcher;
    EXPECT_EQ(lines[0].level, PELORA_LOG_ERR);
    EXPECT_NE(lines[0].text.find(c.message), std::string::npos) << lines[0].text;
    // A set-up that fails halfway must also withdraw the package's registration; unregister
    // answers as it does after a successful open.
    EXPECT_EQ(pelora_model_unregister(oid.c_str()), -7) << c.launcher;
  }
}

TEST_P(Runtime, CloseRunsModuleCloseAndSurvivesItsError) {
  const std::string marker = dir_.at("closed");
  // The script creates the marker through FFI because io is not available to it. It does so before
  // raising, so the marker shows that module_close ran and the log shows that its error was
  // caught.
  auto pkg = Make({{"public/launcher.lua", std::string(FfiHeader()) +
                                               "function module_open() end\n"
                                               "function module_close()\n"
                                               "  ffi.C.fclose(ffi.C.fopen('" + marker +
                                               "', 'w'))\n"
                                               "  error('close broke')\n"
                                               "end\n"}});
  ASSERT_NE(Open(pkg->TrustedConfig()), nullptr);
  LogCapture log;
  quill::quill_close(handle_);
  // Cleared so that TearDown does not close the same instance again.
  handle_ = nullptr;
  EXPECT_TRUE(Exists(marker));
  // An error in module_close is logged under "quill process failed", without the function's name.
  EXPECT_TRUE(log.contains("quill process failed "));
  EXPECT_TRUE(log.contains("close broke"));
  quill::quill_close(nullptr);
}

TEST_P(Runtime, LateRequireOfAPackageModuleFallsThrough) {
  auto pkg = Standard();
  lua_State *L = Open(pkg->TrustedConfig());
  ASSERT_NE(L, nullptr);
  LogCapture log;
  pelon_t *request = pelon_parse(R"({"late": 1})");
  pelon_t *response = nullptr;
  // The status is 0 because the launcher catches the failed require itself and goes on to build a
  // response.
  EXPECT_EQ(quill::quill_process(handle_, request, &response), 0);
  pelon_deep_delete(&response);
  pelon_deep_delete(&request);
  // public/late.lua is in the package, but after set-up the searcher can no longer reach it. It
  // logs this line and lets require try its remaining loaders, which end in Lua's own "not found"
  // error.
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "cannot load package: late\n"));
  EXPECT_EQ(Eval(L, "late_ok"), "false");
  EXPECT_NE(Eval(L, "late_err").find("module 'late' not found"), std::string::npos);
}

// Package scripts run only with the package's id in "trusted"; the launcher would leave a marker.
TEST_P(Runtime, TrustGate) {
  // The marker is written by the launcher's top-level code, so it would appear even if module_open
  // were never called.
  const std::string marker = dir_.at("ran");
  auto pkg = Make({{"public/launcher.lua", std::string(FfiHeader()) +
                                               "ffi.C.fclose(ffi.C.fopen('" + marker +
                                               "', 'w'))\nfunction module_open() end\n"}});
  const std::string oid = pkg->oid();
  std::string upper = oid;
  for (char &c : upper) c = static_cast<char>(toupper(c));
  const std::string untrusted = "quill: package " + oid +
                                " is not trusted to run scripts; list its object id in "
                                "\"trusted\"\n";
  const std::string malformed = "quill: \"trusted\" must be an array of object ids\n";
  // 64 hex digits, so it passes the format check, but it names some other package.
  const std::string other(64, 'a');
  // Well-formed lists without this id get the untrusted message. The malformed ones are an
  // upper-case id, ids of 63 and 65 digits, a plain string in place of an array, and a list whose
  // second element is a number. That last one is refused although its first element is the right
  // id.
  struct Case {
    std::string extra;
    std::string message;
  } refused[] = {
      {"", untrusted},
      {R"("trusted": [])", untrusted},
      {R"("trusted": [")" + other + "\"]", untrusted},
      {R"("trusted": [")" + upper + "\"]", malformed},
      {R"("trusted": [")" + oid.substr(1) + "\"]", malformed},
      {R"("trusted": [")" + oid + "0\"]", malformed},
      {R"("trusted": ")" + oid + "\"", malformed},
      {R"("trusted": [")" + oid + R"(", 5])", malformed},
  };
  for (const Case &c : refused) {
    LogCapture log;
    EXPECT_EQ(Open(pkg->Config(c.extra)), nullptr) << c.extra;
    EXPECT_TRUE(log.has(PELORA_LOG_ERR, c.message)) << c.extra;
    EXPECT_FALSE(Exists(marker)) << c.extra;
    EXPECT_EQ(pelora_model_unregister(oid.c_str()), -7);
  }
  // The right id stands second, so the whole list is searched and not just its first entry.
  ASSERT_NE(Open(pkg->Config(R"("trusted": [")" + other + R"(", ")" + oid + "\"]")), nullptr);
  // The marker does appear once the package is trusted, which gives the absence checks above their
  // meaning.
  EXPECT_TRUE(Exists(marker));
}

// The generator puts the form into each test's name, so a failure shows which kind of package it
// came from.
INSTANTIATE_TEST_SUITE_P(Forms, Runtime,
                         ::testing::Values(Form::folder, Form::tar, Form::zip),
                         [](const auto &info) { return quill_test::FormName(info.param); });

// Scripts of a lua_root folder: the application's own, run without trust, modules read only
// from inside the folder.
class LuaRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pelora_init("quilltest"), 0);
    // The package has its own launcher and util, so a test can tell which of the two sources was
    // used.
    pkg_ = std::make_unique<Package>(
        dir_, "pkg", Form::folder,
        std::map<std::string, std::string>{
            {"public/launcher.lua", "package_launcher = true\nfunction module_open() end\n"},
            {"public/util.lua", "return {value = 'from package'}"}});
    root_ = dir_.at("root");
    // try() turns the outcome of a require into text, "true:..." or "false:" and the error, so
    // Eval can return it without raising.
    dir_.write("root/launcher.lua", R"lua(
function module_open(cfg) opened = cfg end
function try(name)
  local ok, err = pcall(require, name)
  return tostring(ok) .. ":" .. tostring(err)
end
)lua");
    dir_.write("root/util.lua", "return {value = 'from root'}");
    dir_.write("root/sub/inner.lua", "return {value = 'inner'}");
    // Outside the root: each would set a global if it ever ran.
    dir_.write("x.lua", "escaped = true\nreturn {}");
    dir_.write("elsewhere/secret.lua", "escaped = true\nreturn {}");
    // The link's name is a valid module name inside the root; only its target lies outside.
    ASSERT_EQ(symlink(dir_.at("elsewhere/secret.lua").c_str(), (root_ + "/link.lua").c_str()), 0);
    // A FIFO without a writer would block a plain open for reading, so a reader that does not
    // guard against this hangs the test.
    ASSERT_EQ(mkfifo((root_ + "/fifo.lua").c_str(), 0600), 0);
  }
  void TearDown() override {
    quill::quill_close(handle_);
    pelora_deinit();
  }
  lua_State *Open() {
    // Config, not TrustedConfig: the open has to succeed without any "trusted" member.
    handle_ = quill::quill_open(nullptr, pkg_->Config(R"("lua_root": ")" + root_ + "\"").c_str());
    return handle_ ? static_cast<quill_instance *>(handle_)->vm : nullptr;
  }

  TempDir dir_;
  std::unique_ptr<Package> pkg_;
  std::string root_;
  void *handle_ = nullptr;
};

TEST_F(LuaRoot, OverridesThePackageAndRunsUntrusted) {
  lua_State *L = Open();
  ASSERT_NE(L, nullptr);
  // The package's launcher would have set this global, so nil shows that it was replaced and not
  // run as well.
  EXPECT_EQ(Eval(L, "package_launcher"), "nil");
  EXPECT_EQ(Eval(L, "require('util').value"), "from root");
  EXPECT_NE(Eval(L, "opened").find("\"lua_root\":\"" + root_ + "\""), std::string::npos);
  // Found at any time, not only during set-up.
  dir_.write("root/later.lua", "return {value = 'later'}");
  EXPECT_EQ(Eval(L, "require('later').value"), "later");
}

TEST_F(LuaRoot, ModulesStayInsideTheRoot) {
  lua_State *L = Open();
  ASSERT_NE(L, nullptr);
  // 128 is the longest name allowed. With ".lua" both files stay well below usual file name
  // limits, so it is quill that turns the 129-character one away and not the file system.
  const std::string name128(128, 'm');
  const std::string name129(129, 'm');
  dir_.write("root/" + name128 + ".lua", "return {value = 'long'}");
  dir_.write("root/" + name129 + ".lua", "escaped = true\nreturn {}");
  EXPECT_EQ(Eval(L, "require('" + name128 + "').value"), "long");
  // "../x" leads to a file that exists, and "sub/inner" to one inside the root, yet any slash is
  // refused. "link" and "fifo" pass as names and fail only when the file is opened.
  for (const std::string &name :
       {std::string("../x"), std::string("/etc/x"), std::string("..x"), std::string(".x"),
        std::string("sub/inner"), name129, std::string("link"),
        std::string("fifo")}) {
    LogCapture log;
    const std::string result = Eval(L, "try('" + name + "')");
    // rfind with position 0 can match only at the start, so this tests for the prefix "false:".
    EXPECT_EQ(result.rfind("false:", 0), 0u) << name << ": " << result;
    EXPECT_NE(result.find("module '" + name + "' not found"), std::string::npos) << result;
    EXPECT_TRUE(log.has(PELORA_LOG_ERR, "cannot load package: " + name + "\n")) << name;
  }
  // The files outside the root and the 129-character module would each set this global, so nil
  // shows that none of them ran, whatever require reported.
  EXPECT_EQ(Eval(L, "escaped"), "nil");
}

TEST(ReadRoutines, DiskFilesAreRegularAndBounded) {
  TempDir dir;
  dir.write("small.lua", "return 1");
  ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
  // The limit is 16 << 20 = 16777216 bytes. A file of exactly that size is read whole; one byte
  // more yields an empty string, not a shortened text.
  for (auto [name, size, kept] : {std::tuple<const char *, off_t, bool>{"fit", 16 << 20, true},
                                  {"past", (16 << 20) + 1, false}}) {
    const int fd = open(dir.at(name).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate extends the new file to the wanted size with zero bytes, so the test need not
    // write 16 MiB itself.
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    EXPECT_EQ(quill::quill_read_disk_file(dir.at(name).c_str()).size(),
              kept ? static_cast<size_t>(size) : 0u)
        << name;
  }
  EXPECT_EQ(quill::quill_read_disk_file(dir.at("small.lua").c_str()), "return 1");
  EXPECT_EQ(quill::quill_read_disk_file(dir.at("fifo").c_str()), "");  // does not block
  // A directory, a missing file and a null path all read as empty, with no separate error to tell
  // them apart.
  EXPECT_EQ(quill::quill_read_disk_file(dir.path().c_str()), "");
  EXPECT_EQ(quill::quill_read_disk_file(dir.at("missing").c_str()), "");
  EXPECT_EQ(quill::quill_read_disk_file(nullptr), "");
}

TEST(ReadRoutines, PackageFilesByTheirRealSize) {
  ASSERT_EQ(pelora_init("quilltest"), 0);
  TempDir dir;
  // The explicit length keeps the bytes after the first NUL; built from the literal alone, the
  // string would be just "a".
  const std::string binary("a\0b\0c", 5);
  Package pkg(dir, "p", Form::tar, {{"public/bin.lua", binary}, {"public/empty.lua", ""}});
  pelora_model_t *model = nullptr;
  ASSERT_EQ(pelora_model_load(pkg.location().c_str(), &model), 0);
  EXPECT_EQ(quill::quill_read_package_file(model, "public/bin.lua"), binary);
  // An empty file and an absent one give the same result, so the caller cannot distinguish them.
  EXPECT_EQ(quill::quill_read_package_file(model, "public/empty.lua"), "");
  EXPECT_EQ(quill::quill_read_package_file(model, "public/none.lua"), "");
  EXPECT_EQ(quill::quill_read_package_file(nullptr, "public/bin.lua"), "");
  // The model is released while the library is still initialised.
  pelora_model_unload(&model);
  pelora_deinit();
}

TEST(ModuleNames, Table) {
  const std::string fit(128, 'a');
  const std::string past(129, 'a');
  // The name is a std::string so that the last row can carry a NUL. The check gets pointer and
  // length separately and must look at all three bytes, not stop after "a".
  struct Case {
    std::string name;
    bool allowed;
  } cases[] = {
      {"util", true},       {"a.b", true},      {"a-b_c.9", true},   {"_x", true},
      {"9", true},          {fit, true},        {past, false},       {"", false},
      {"../x", false},      {"a..b", false},    {"/etc/x", false},   {".x", false},
      {"-x", false},        {"a/b", false},     {"a b", false},      {"a\\b", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(quill::module_name_allowed(c.name.c_str(), c.name.size()), c.allowed) << c.name;
}

}  // namespace
