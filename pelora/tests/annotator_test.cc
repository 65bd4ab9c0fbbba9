// The annotator front end over the test annotators (plugins/annotator_plugin.cc), with the
// recording aspect asp_a installed so that every pointcut shows up in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/aspect_test_support.h"
#include "frontend_test_support.h"
#include "pelora.h"

namespace {

using pelora::testing::aspect_records;
using pelora::testing::Doc;
using pelora::testing::LogCapture;
using pelora::testing::set_aspect_variables;
using pelora::testing::text_of;
using Strings = std::vector<std::string>;

// The tests compare whole response texts, so member order and spacing count here as well.
const char kInvalid[] = R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null})";
const char kIgnoreSingle[] =
    "[annotator_process] Ignore PELPI response that not contains 'id' field. Refer to PELPI.\n";
const char kIgnoreBatch[] =
    "[annotator_process_batch] Ignore PELPI response that not contains 'id' field. Refer to "
    "PELPI.\n";

std::string recorder_file() { return std::string(PELORA_TEST_PLUGIN_DIR) + "/asp_a.plp"; }

// Sets up the front end with the recorder for each test and captures the log. Tests compare the
// filtered log from trace() with the exact calls they expect, so anything logged before the part
// under test has to be cleared first.
class Annotator : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before pelora_init, so that the aspect is installed by the time the first annotator
    // opens.
    set_aspect_variables("asp_a", nullptr);
    ASSERT_EQ(pelora_init("frontend"), 0);
    ASSERT_EQ(pelora_plugin_exist("asp_a"), 1);
    // Drops what initialisation logged, so a trace begins with the test's own calls.
    log.clear();
  }
  void TearDown() override {
    // The front end goes down first; only then are the variables reset for the next test.
    pelora_deinit();
    set_aspect_variables(nullptr, nullptr);
  }
  // Clears the log after opening, so traces start behind the open. Tests that look at the open
  // itself call pelora_annotator_open directly.
  pelora_annotator_t *open(const char *name = "ta_echo", const char *config = "cfg") {
    pelora_annotator_t *h = pelora_annotator_open(name, config);
    log.clear();
    return h;
  }
  // The pointcuts ("asp_a <name>.<operation> <phase>") and the plug-in's calls, in order.
  Strings trace() const {
    Strings out;
    for (const auto &l : log.lines()) {
      if (l.tag == "ta") out.push_back(l.text);
      // Strips the leading "handle " from the recorder's lines; lines under other tags are left
      // out of the trace.
      if (l.tag == "asp") out.push_back(l.text.substr(strlen("handle ")));
    }
    return out;
  }
  LogCapture log;
};

TEST_F(Annotator, OpenProcessAndCloseRunBetweenPointcutsOnTheHandle) {
  // Opened without the helper, because the trace below includes the open.
  pelora_annotator_t *h = pelora_annotator_open("ta_echo", "cfg");
  ASSERT_NE(h, nullptr);
  Doc request(R"({"id": 1, "value": "v", "status": 3})"), response;
  // The 3 comes from the request's "status" member: the plug-in's return value reaches the caller
  // unchanged.
  EXPECT_EQ(pelora_annotator_process(h, request.get(), response.out()), 3);
  EXPECT_EQ(text_of(response.get()), R"({"id":1,"echo":"v"})");
  // Close resets h, so its value is kept to compare with the recorded object address. It is never
  // dereferenced after the close.
  pelora_annotator_t *kept = h;
  pelora_annotator_close(&h);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(trace(), (Strings{"asp_a ta_echo.open B\n", "open ta_echo [cfg]\n",
                              "asp_a ta_echo.open E\n", "asp_a ta_echo.process B\n",
                              "process ta_echo {\"id\":1,\"value\":\"v\",\"status\":3}\n",
                              "asp_a ta_echo.process E\n", "asp_a ta_echo.close B\n",
                              "close ta_echo after 1 process calls\n", "asp_a ta_echo.close E\n"}));
  std::vector<pelora_pointcut_t> records = aspect_records(recorder_file());
  // Three operations, open, process and close, with a B and an E record each. This is an ASSERT
  // because the loop below relies on the records.
  ASSERT_EQ(records.size(), 6u);
  for (const auto &r : records) {
    EXPECT_EQ(r.object, reinterpret_cast<uintptr_t>(kept));
    EXPECT_EQ(r.kind, 't');
    EXPECT_STREQ(r.name, "ta_echo");
  }
}

// An annotator unloaded under an open handle only leaves the registry: its code stays for the
// handle and goes with its close.
TEST_F(Annotator, UnloadUnderAnOpenHandleWaitsForItsClose) {
  pelora_annotator_t *h = open();
  ASSERT_NE(h, nullptr);
  pelora_plugin_unload("ta_echo");
  Doc request(R"({"id": 1, "value": "v"})"), response;
  EXPECT_EQ(pelora_annotator_process(h, request.get(), response.out()), 0);
  EXPECT_EQ(text_of(response.get()), R"({"id":1,"echo":"v"})");
  const std::string file = std::string(PELORA_TEST_PLUGIN_DIR) + "/ta_echo.plp";
  // Checked after a successful call and before the close, which shows that the open handle is what
  // keeps the file loaded.
  EXPECT_TRUE(pelora::testing::plugin_file_loaded(file));
  pelora_annotator_close(&h);
  // Closing the last handle completes the unload that was asked for earlier.
  EXPECT_FALSE(pelora::testing::plugin_file_loaded(file));
  EXPECT_EQ(pelora_plugin_exist("ta_echo"), 0);
}

// Code that reads the handle as documented calls the plug-in's table with the plug-in's own
// handle; the record stays readable while the handle lives, also after an unload.
TEST_F(Annotator, HandleBeginsWithTheRecordAndThePluginsHandle) {
  pelora_annotator_t *h = open();
  ASSERT_NE(h, nullptr);
  const pelora::testing::FrontEndHandle *fe = pelora::testing::front_end(h);
  EXPECT_EQ(fe->plugin, pelora_plugin_find("ta_echo", nullptr));
  const auto *ops = static_cast<const pelora_annotator_ops_t *>(fe->plugin->ops);
  Doc request(R"({"id": 1, "value": "v"})"), response;
  // Calls the plug-in's table directly, past the front end, so the trace shows the process line
  // without pointcuts around it.
  ASSERT_EQ(ops->process(fe->handle, request.get(), response.out()), 0);
  EXPECT_EQ(text_of(response.get()), R"({"id":1,"echo":"v"})");
  pelora_plugin_unload("ta_echo");
  // The unload has taken the plug-in from the registry, yet its record and table still work
  // through the open handle.
  EXPECT_STREQ(fe->plugin->name, "ta_echo");
  ASSERT_EQ(ops->process(fe->handle, request.get(), response.out()), 0);
  // The front end's close reaches the same plug-in handle: it counts both direct calls.
  pelora_annotator_close(&h);
  EXPECT_EQ(trace(), (Strings{"process ta_echo {\"id\":1,\"value\":\"v\"}\n",
                              "process ta_echo {\"id\":1,\"value\":\"v\"}\n",
                              "asp_a ta_echo.close B\n", "close ta_echo after 2 process calls\n",
                              "asp_a ta_echo.close E\n"}));
}

// Each row is a request with its expected status, its response text and whether the plug-in sees
// it. Number and string ids are accepted and a missing id makes a notification; any other id, or a
// request that is not an object, is answered with kInvalid before the plug-in is called. "NULL" is
// the text expected when there is no response.
TEST_F(Annotator, SingleRequests) {
  struct Case {
    const char *request;  // NULL: no request
    int status;
    const char *response;
    bool reaches_plugin;
    bool dropped;  // the plug-in's answer had no "id"
  };
  const Case cases[] = {
      {R"({"id": 7, "value": 1})", 0, R"({"id":7,"echo":1})", true, false},
      {R"({"id": "s"})", 0, R"({"id":"s"})", true, false},
      {R"({"id": 2.5})", 0, R"({"id":2.5})", true, false},
      {R"({"id": 4, "status": -4})", -4, R"({"id":4})", true, false},
      // A notification reaches the plug-in; its answer carries no "id" and is dropped.
      {R"({"value": 1, "status": 2})", 2, "NULL", true, true},
      // No answer at all counts as one without "id".
      {R"({"id": 5, "reply": "none"})", 0, "NULL", true, true},
      {R"({"id": true})", -1, kInvalid, false, false},
      {R"({"id": null})", -1, kInvalid, false, false},
      {R"({"id": {"n": 1}})", -1, kInvalid, false, false},
      {R"("abc")", -1, kInvalid, false, false},
      {"[]", -1, kInvalid, false, false},
      {nullptr, -1, kInvalid, false, false},
  };
  pelora_annotator_t *h = open();
  ASSERT_NE(h, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request ? c.request : "(null)");
    // Cleared for each row, so that the trace and the dropped message belong to this request
    // alone.
    log.clear();
    Doc request(c.request), response;
    EXPECT_EQ(pelora_annotator_process(h, request.get(), response.out()), c.status);
    EXPECT_EQ(text_of(response.get()), c.response);
    Strings t = trace();
    if (c.reaches_plugin) {
      // Stops the test here on a wrong count, since the next lines index the trace.
      ASSERT_EQ(t.size(), 3u);
      EXPECT_EQ(t[0], "asp_a ta_echo.process B\n");
      // Finding the prefix at position 0 means the line starts with it; the request text after it
      // differs from row to row.
      EXPECT_EQ(t[1].rfind("process ta_echo ", 0), 0u);
      EXPECT_EQ(t[2], "asp_a ta_echo.process E\n");
    } else {
      EXPECT_TRUE(t.empty());
    }
    // Works in both directions: the message must be there when an answer was dropped and absent
    // when not.
    EXPECT_EQ(log.has(PELORA_LOG_INF, kIgnoreSingle), c.dropped);
    // Without a response address the result is the same (and nothing leaks).
    EXPECT_EQ(pelora_annotator_process(h, request.get(), nullptr), c.status);
  }
  pelora_annotator_close(&h);
}

// Without a handle the front end still answers, with the request's own id, and a batch gets one
// error for each element. The code equals the one for a plug-in without process, but the message
// differs.
TEST_F(Annotator, NullHandleIsAnsweredWithUnsupportedInvokeCode) {
  Doc request(R"({"id": 9})"), response;
  EXPECT_EQ(pelora_annotator_process(nullptr, request.get(), response.out()), -1);
  EXPECT_EQ(text_of(response.get()), R"({"error":{"code":-32602,"message":"Invalid Request"},"id":9})");
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Invalid annotator handle.\n"));

  Doc batch(R"([{"id": 1}, {"id": "x"}])"), responses;
  EXPECT_EQ(pelora_annotator_process(nullptr, batch.get(), responses.out()), -1);
  EXPECT_EQ(text_of(responses.get()),
            R"([{"error":{"code":-32602,"message":"Invalid Request"},"id":1},)"
            R"({"error":{"code":-32602,"message":"Invalid Request"},"id":"x"}])");
  // No plug-in is involved, so neither its calls nor any pointcuts may appear.
  EXPECT_TRUE(trace().empty());
}

// ta_bare opens normally but has no process, so the front end writes the error answers itself.
TEST_F(Annotator, PluginWithoutProcessOrCloseIsAnsweredAndFreedWithoutPointcuts) {
  pelora_annotator_t *h = open("ta_bare");
  ASSERT_NE(h, nullptr);
  Doc request(R"({"id": 3})"), response;
  EXPECT_EQ(pelora_annotator_process(h, request.get(), response.out()), -1);
  EXPECT_EQ(text_of(response.get()),
            R"({"error":{"code":-32602,"message":"Unsupported invoke"},"id":3})");
  Doc batch(R"([{"id": 1}])"), responses;
  EXPECT_EQ(pelora_annotator_process(h, batch.get(), responses.out()), -1);
  EXPECT_EQ(text_of(responses.get()),
            R"([{"error":{"code":-32602,"message":"Unsupported invoke"},"id":1}])");
  Doc result;
  // The missing operations return -1000, which tells them apart from the -1 that a null handle
  // gets.
  EXPECT_EQ(pelora_annotator_startup(h, request.get(), result.out()), -1000);
  EXPECT_EQ(pelora_annotator_terminate(h, request.get(), result.out()), -1000);
  pelora_annotator_close(&h);
  EXPECT_EQ(h, nullptr);
  // Covers everything since the open, the close included: an operation the plug-in lacks raises no
  // pointcut either.
  EXPECT_TRUE(trace().empty());
}

TEST_F(Annotator, BatchAnswersInvalidElementsFirstThenThePluginsResponsesWithId) {
  pelora_annotator_t *h = open();
  ASSERT_NE(h, nullptr);
  // Five elements: ids 1 and "b" are valid, the one without id is a notification, and the id true
  // and the bare 7 are invalid.
  const char *text = R"([{"id": 1, "value": "a"}, {"id": true}, {"value": "n"}, {"id": "b"}, 7])";
  Doc request(text), response;
  std::string before = text_of(request.get());
  // The status is the plug-in's 0, although two elements were refused.
  EXPECT_EQ(pelora_annotator_process(h, request.get(), response.out()), 0);
  EXPECT_EQ(text_of(response.get()),
            std::string("[") + kInvalid + "," + kInvalid + R"(,{"id":1,"echo":"a"},{"id":"b"}])");
  // One call with the valid elements, no pointcut.
  EXPECT_EQ(trace(), (Strings{R"(process ta_echo [{"id":1,"value":"a"},{"value":"n"},{"id":"b"}])"
                              "\n"}));
  // The notification's answer and the stray one were dropped.
  size_t dropped = 0;
  for (const auto &t : log.texts()) dropped += t == kIgnoreBatch;
  // Compared by whole text and counted, because one message is expected for each dropped answer.
  EXPECT_EQ(dropped, 2u);
  // The front end passes on only the valid elements, but the caller's own request must stay as it
  // was.
  EXPECT_EQ(text_of(request.get()), before);

  // All answers dropped: NULL, still 0.
  Doc notifications(R"([{"value": 1}, {"value": 2}])");
  EXPECT_EQ(pelora_annotator_process(h, notifications.get(), response.out()), 0);
  // When no answer is left, the response is null and not an empty array.
  EXPECT_EQ(response.get(), nullptr);
  EXPECT_EQ(pelora_annotator_process(h, request.get(), nullptr), 0);
  pelora_annotator_close(&h);
}

// With no valid element left the plug-in is not called, and the status is -1 instead of its
// result. The response is still an array with one error per element.
TEST_F(Annotator, BatchWithoutValidElementFailsWithTheirErrors) {
  pelora_annotator_t *h = open();
  ASSERT_NE(h, nullptr);
  Doc request(R"([1, "x", {"id": []}])"), response;
  EXPECT_EQ(pelora_annotator_process(h, request.get(), response.out()), -1);
  EXPECT_EQ(text_of(response.get()), std::string("[") + kInvalid + "," + kInvalid + "," + kInvalid + "]");
  EXPECT_TRUE(trace().empty());
  EXPECT_EQ(pelora_annotator_process(h, request.get(), nullptr), -1);
  pelora_annotator_close(&h);
}

TEST_F(Annotator, OpenFailures) {
  // The plug-in's open refuses: the pointcuts were raised, the handle is gone.
  EXPECT_EQ(pelora_annotator_open("ta_echo", "fail"), nullptr);
  // The closing pointcut is raised even though the open failed, so B and E stay paired.
  EXPECT_EQ(trace(), (Strings{"asp_a ta_echo.open B\n", "open ta_echo [fail]\n",
                              "asp_a ta_echo.open E\n"}));
  log.clear();
  // Not an annotator, not there, no name: nothing is called.
  for (const char *name : {"tp_backend", "no_such_annotator", static_cast<const char *>(nullptr)}) {
    // All three names fail before any pointcut, which the empty trace below confirms.
    EXPECT_EQ(pelora_annotator_open(name, nullptr), nullptr);
  }
  EXPECT_TRUE(trace().empty());
  // A NULL configuration reaches the plug-in as it is.
  pelora_annotator_t *h = pelora_annotator_open("ta_echo", nullptr);
  ASSERT_NE(h, nullptr);
  // Looks at the plug-in's own log line, which prints a null configuration as (null).
  EXPECT_TRUE(log.has(PELORA_LOG_INF, "open ta_echo [(null)]\n"));
  pelora_annotator_close(&h);
}

// The values 7 and 8 and the result document come from the plug-in and must arrive unchanged.
TEST_F(Annotator, StartupAndTerminatePassThroughWithoutPointcuts) {
  pelora_annotator_t *h = open();
  ASSERT_NE(h, nullptr);
  Doc input(R"({"k": 1})"), result;
  EXPECT_EQ(pelora_annotator_startup(h, input.get(), result.out()), 7);
  EXPECT_EQ(text_of(result.get()), R"({"startup":{"k":1}})");
  EXPECT_EQ(pelora_annotator_terminate(h, input.get(), result.out()), 8);
  // Compared before the handle is closed, since the close would add pointcuts of its own.
  EXPECT_EQ(trace(), (Strings{"startup ta_echo\n", "terminate ta_echo\n"}));
  // A null handle gives -1 for both operations.
  EXPECT_EQ(pelora_annotator_startup(nullptr, input.get(), result.out()), -1);
  EXPECT_EQ(pelora_annotator_terminate(nullptr, input.get(), result.out()), -1);
  pelora_annotator_close(&h);
}

// The getters take a plug-in name and need no handle. A missing schema, a plug-in of another kind,
// an unknown name and a null name all give nullptr.
TEST_F(Annotator, SchemaGetters) {
  struct Case {
    const char *name;
    const char *config, *params, *result;
  };
  const Case cases[] = {
      {"ta_echo", "config-schema", "params-schema", "result-schema"},
      {"ta_bare", nullptr, nullptr, nullptr},
      {"tp_backend", nullptr, nullptr, nullptr},
      {"no_such_annotator", nullptr, nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    // An expected null matches only null, and got is tested before a string is built from it.
    auto same = [](const char *got, const char *want) {
      return want ? got && std::string(got) == want : got == nullptr;
    };
    EXPECT_TRUE(same(pelora_annotator_get_config_schema(c.name), c.config));
    EXPECT_TRUE(same(pelora_annotator_get_params_schema(c.name), c.params));
    EXPECT_TRUE(same(pelora_annotator_get_result_schema(c.name), c.result));
  }
  EXPECT_TRUE(trace().empty());
}

// Covers both empty forms: no address at all, and the address of a null handle.
TEST_F(Annotator, CloseOfNothingDoesNothing) {
  pelora_annotator_close(nullptr);
  pelora_annotator_t *h = nullptr;
  pelora_annotator_close(&h);
  EXPECT_TRUE(trace().empty());
}

}  // namespace
