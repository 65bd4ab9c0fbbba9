// PELPI response helpers and the request check, compiled straight into the test together with
// the document model, so the internal check can be called with handles made here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annotator_internal.h"
#include "frontend_test_support.h"
#include "pelora/pelpi.h"
#include "testing/log_capture.h"

namespace {

using pelora::testing::Doc;
using pelora::testing::LogCapture;
using pelora::testing::text_of;

// Every member below the root carries a constant key.
bool keys_are_const(const pelon_t *item) {
  // Also called where no response was built, so the loop relies on pelon_child giving null for a
  // null item. The answer is then true.
  for (const pelon_t *c = pelon_child(item); c; c = pelon_next(c)) {
    // Items without a key, such as array elements, are not judged themselves, but the recursion
    // below still checks the members inside them.
    if (pelon_key(c) && !(c->type & PELON_KEY_IS_CONST)) return false;
    if (!keys_are_const(c)) return false;
  }
  return true;
}

TEST(PelpiResp, CopiesTheIdOfTheRequest) {
  struct Case {
    const char *request;
    const char *response;
  };
  // The id may be of any type here, even an object, because copying does not judge it; that is
  // left to pelpi_validate_request. The bare String "id" has the right text but no member of that
  // name, so nothing is added.
  const Case cases[] = {
      {R"({"id": 7, "x": 1})", R"({"r":1,"id":7})"},
      {R"({"id": "abc"})", R"({"r":1,"id":"abc"})"},
      {R"({"id": {"deep": [1, 2]}})", R"({"r":1,"id":{"deep":[1,2]}})"},
      {R"({"x": 1})", R"({"r":1})"},
      {R"({"ID": 1})", R"({"r":1})"},  // exact key
      {R"("id")", R"({"r":1})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    Doc request(c.request), response(R"({"r": 1})");
    pelpi_resp(request.get(), response.get());
    EXPECT_EQ(text_of(response.get()), c.response);
    const pelon_t *id = pelon_get_object_item(response.get(), "id");
    // Rows without an id in the request have nothing to check here. Whether the member should
    // exist was already settled by comparing the text.
    if (id) {
      EXPECT_TRUE(id->type & PELON_KEY_IS_CONST);
    }
    // A full copy: the request can go first.
    request.out();
    // An id that borrowed its text or children from the request, such as "abc" or the nested
    // [1,2], would show up here.
    EXPECT_EQ(text_of(response.get()), c.response);
  }
  // There is nothing to compare: the call passes by returning.
  pelpi_resp(nullptr, nullptr);
}

TEST(PelpiError, AddsErrorThenIdWithConstantKeys) {
  Doc request(R"({"id": 3})"), response(pelon_create_object());
  LogCapture log;
  // The message item is handed over. The test keeps no pointer to it, and it goes away together
  // with the response.
  pelpi_error_ex(request.get(), response.get(), -32601, pelon_create_string("Method not found"));
  EXPECT_EQ(text_of(response.get()), R"({"error":{"code":-32601,"message":"Method not found"},"id":3})");
  // -32601 lies between -32700 and -32000, so the range warning must not appear.
  EXPECT_TRUE(log.lines().empty());
  const pelon_t *id = pelon_get_object_item(response.get(), "id");
  const pelon_t *error = pelon_get_object_item(response.get(), "error");
  ASSERT_TRUE(id && error);
  EXPECT_TRUE(keys_are_const(response.get()));
  // One constant text per key, shared by every response.
  Doc second(pelon_create_object());
  pelpi_error(request.get(), second.get(), -32601, "again");
  // EXPECT_EQ on two char pointers compares addresses and not characters, which is the point here:
  // both responses have to use the same key storage, not merely equal text.
  EXPECT_EQ(pelon_key(pelon_get_object_item(second.get(), "id")), pelon_key(id));
  EXPECT_EQ(pelon_key(pelon_get_object_item(second.get(), "error")), pelon_key(error));
}

TEST(PelpiError, CodeOutsideTheRangeWarnsOnceAndIsUsedAllTheSame) {
  struct Case {
    int code;
    bool warns;
  };
  // Both ends of the range and the first code beyond each are tried: -32700 and -32000 stay quiet,
  // -32701 and -31999 warn. -1 and 0 stand for codes far outside.
  const Case cases[] = {{-32700, false}, {-32000, false}, {-32701, true}, {-31999, true},
                        {-1, true},      {0, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    LogCapture log;
    Doc response(pelon_create_object());
    pelpi_error(nullptr, response.get(), c.code, "m");
    // With a null request there is no id to copy, so "error" is the only member, and a code
    // outside the range appears in it unchanged.
    EXPECT_EQ(text_of(response.get()),
              "{\"error\":{\"code\":" + std::to_string(c.code) + ",\"message\":\"m\"}}");
    if (c.warns) {
      // The count is needed besides has(), which would be content with a line that was logged
      // twice.
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_TRUE(log.has(PELORA_LOG_WRN, "[pelpi_error_ex] PELPI error code is not in valid range!\n"));
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST(PelpiError, MessageIsCopiedOrTakenOverAndNothingLeaksWithoutResponse) {
  std::string text = "changing";
  Doc response(pelon_create_object());
  pelpi_error(nullptr, response.get(), -32603, text.c_str());
  // The caller's buffer is changed after the call, so the text expected below proves that the
  // response holds its own copy.
  text[0] = 'X';
  EXPECT_EQ(text_of(response.get()), R"({"error":{"code":-32603,"message":"changing"}})");

  // Not a String: any document may be the message.
  Doc other(pelon_create_object());
  // The parsed object itself becomes the message and belongs to the response from here on, so the
  // test does not delete it.
  pelpi_error_ex(nullptr, other.get(), -32603, pelon_parse(R"({"detail": [1]})"));
  EXPECT_EQ(text_of(other.get()), R"({"error":{"code":-32603,"message":{"detail":[1]}}})");

  // The sanitizer build fails on a leaked message.
  pelpi_error(nullptr, nullptr, -32603, "nothing");
  // Ownership passes even though there is no response to put the item in, so the callee has to
  // delete it.
  pelpi_error_ex(nullptr, nullptr, -32603, pelon_create_string("taken over"));
}

// Handles for the check: a plug-in record with or without a table with a process operation.
int fake_process(void *, const pelon_t *, pelon_t **) { return 0; }
// The entries are positional: fake_process must stay in the place of the process operation if the
// table's fields are ever reordered.
const pelora_annotator_ops_t kWithProcess = {nullptr, nullptr, nullptr, nullptr,
                                             nullptr, fake_process, nullptr, nullptr};
// Empty braces set every operation to null, but the table itself exists. kTableless below is the
// other case, a record with no table at all.
const pelora_annotator_ops_t kWithoutProcess = {};
const pelora_plugin_t kGood = {"good", PELORA_PLUGIN_ANNOTATOR, nullptr, nullptr,
                               nullptr, nullptr, &kWithProcess};
const pelora_plugin_t kBare = {"bare", PELORA_PLUGIN_ANNOTATOR, nullptr, nullptr,
                               nullptr, nullptr, &kWithoutProcess};
const pelora_plugin_t kTableless = {"tableless", PELORA_PLUGIN_ANNOTATOR, nullptr, nullptr,
                                    nullptr, nullptr, nullptr};

TEST(PelpiValidate, OutcomesAndTheirErrorResponses) {
  // The incomplete handles differ in what they lack: the process operation, the whole table or the
  // plug-in record. All three must end in -1000, so the check has to look at the record and the
  // table before reading through them.
  pelora_annotator_t good{&kGood, nullptr, nullptr}, bare{&kBare, nullptr, nullptr},
      tableless{&kTableless, nullptr, nullptr}, recordless{nullptr, nullptr, nullptr};
  // One text serves for an unusable id, a request that is not an object and no request at all. The
  // id is null because there is none that could be repeated.
  const char *invalid = R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null})";
  struct Case {
    const pelora_annotator_t *handle;
    const char *request;  // NULL: no request
    int result;
    const char *response;  // NULL: none built
  };
  // A request without an id is valid. If its handle is then refused, the error carries no "id"
  // member, unlike the invalid requests, where the member is present and null.
  const Case cases[] = {
      {&good, R"({"id": 1})", 0, nullptr},
      {&good, R"({"id": 1.5})", 0, nullptr},
      {&good, R"({"id": "s"})", 0, nullptr},
      {&good, R"({"targets": []})", 0, nullptr},
      {&good, R"({"id": true})", -1, invalid},
      {&good, R"({"id": null})", -1, invalid},
      {&good, R"({"id": [1]})", -1, invalid},
      {&good, R"("text")", -1, invalid},
      {&good, "[]", -1, invalid},
      {&good, nullptr, -1, invalid},
      // The request is checked before the handle.
      {nullptr, R"({"id": false})", -1, invalid},
      {nullptr, R"({"id": 4})", -2, R"({"error":{"code":-32602,"message":"Invalid Request"},"id":4})"},
      {nullptr, R"({"x": 1})", -2, R"({"error":{"code":-32602,"message":"Invalid Request"}})"},
      {&bare, R"({"id": "q"})", -1000,
       R"({"error":{"code":-32602,"message":"Unsupported invoke"},"id":"q"})"},
      {&tableless, R"({"id": 5})", -1000,
       R"({"error":{"code":-32602,"message":"Unsupported invoke"},"id":5})"},
      {&tableless, R"({})", -1000, R"({"error":{"code":-32602,"message":"Unsupported invoke"}})"},
      {&recordless, R"({"id": 6})", -1000,
       R"({"error":{"code":-32602,"message":"Unsupported invoke"},"id":6})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request ? c.request : "(null)");
    Doc request(c.request), response;
    EXPECT_EQ(pelora::pelpi_validate_request(c.handle, request.get(), response.out()), c.result);
    // text_of gives "NULL" when there is no document, so a row that expects no response fails if
    // one was built.
    EXPECT_EQ(text_of(response.get()), c.response ? c.response : "NULL");
    EXPECT_TRUE(keys_are_const(response.get()));
    // Without an out pointer the result is the same and nothing is built.
    EXPECT_EQ(pelora::pelpi_validate_request(c.handle, request.get(), nullptr), c.result);
  }
}

TEST(PelpiValidate, LogsWhyARequestIsRefused) {
  struct Case {
    const char *request;
    int level;
    const char *line;
  };
  // The input quoted in a message is the document printed again, not the original text, so [1, 2]
  // is expected as [1,2] without the space.
  const Case cases[] = {
      {nullptr, PELORA_LOG_ERR, "NULL PELPI request is invalid!\n"},
      {R"("abc")", PELORA_LOG_ERR, "Malformed PELPI request, not a JSON object. Input: \"abc\".\n"},
      {R"([1, 2])", PELORA_LOG_ERR, "Malformed PELPI request, not a JSON object. Input: [1,2].\n"},
      {R"({"id": true, "a": 1})", PELORA_LOG_ERR,
       "Invalid PELPI request id, neither a integer nor string. Input: {\"id\":true,\"a\":1}.\n"},
      {R"({"a": 1})", PELORA_LOG_TRC, "PELPI request without id, process as a notification.\n"},
  };
  pelora_annotator_t good{&kGood, nullptr, nullptr};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    Doc request(c.request);
    LogCapture log;
    // The line for a request without an id is logged at TRC, so a higher threshold would leave the
    // last row with nothing captured.
    pelora_log_set_level(PELORA_LOG_TRC);
    // No response is asked for, which shows that the log line does not depend on one being built.
    pelora::pelpi_validate_request(&good, request.get(), nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.has(c.level, c.line));
  }
  LogCapture log;
  Doc request(R"({"id": 1})");
  // The request is valid here, so the check gets past it and the line has to come from the null
  // handle.
  pelora::pelpi_validate_request(nullptr, request.get(), nullptr);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Invalid annotator handle.\n"));
}

}  // namespace
