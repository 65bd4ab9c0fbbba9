// Processing: requests, the nested scoring call and the response.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frontend_test_support.h"
#include "plugin_fixture.h"
#include "wordguard_class.h"

namespace wordguard::testing {
namespace {

using pelora::testing::Doc;
using pelora::testing::text_of;
using Strings = std::vector<std::string>;
// Sends requests straight to a wordguard_class object and compares the status and the compact
// response text. A test first calls open(), which builds a package from a keyword list and a
// behaviour line for the stub scorer, and then run(), which makes one process call and turns its
// outcome into text. One opened handle serves several requests in a row. What the nested scorer
// received is read back from the log lines the stub writes.
constexpr int32_t kInternal = PELORA_E_PLUGIN_INTERNAL;

class Process : public PluginFixture {
 protected:
  // The nested annotator closes before the environment goes.
  void TearDown() override {
    // Members are destroyed only after TearDown, so without this reset the handle would outlive
    // the base fixture's clean-up.
    handle_.reset();
    PluginFixture::TearDown();
  }
  // A handle whose nested scorer behaves as given (stub_tansy.cc).
  void open(const char *behaviour, const char *keywords = kChinaKeyword) {
    // Behaviour and keywords travel inside the package: the stub reads its behaviour entry once,
    // when the nested scorer is opened, so it stays fixed for the handle's life.
    PackageSpec spec;
    spec.behaviour = behaviour;
    spec.keywords = keywords;
    // A failing ASSERT in a helper returns from the helper only, while the calling test goes on.
    ASSERT_EQ(handle_->open(config(package("p", spec))), 0);
    // Drops what opening logged, so tests can count the lines of their own calls.
    log_.clear();
  }
  // Status and compact response ("NULL" for none, "untouched" when left alone).
  std::pair<int32_t, std::string> run(const pelon_t *request) {
    // A real document serves as the mark: if the pointer still equals it after the call, process
    // did not touch its output, which differs from writing NULL.
    pelon_t *sentinel = pelon_create_null();
    pelon_t *response = sentinel;
    const int32_t status = handle_->process(request, &response);
    std::string text = response == sentinel ? "untouched" : text_of(response);
    // Only a replaced response belongs to this function; the sentinel is deleted once, on its own,
    // below.
    if (response != sentinel) pelon_deep_delete(&response);
    pelon_deep_delete(&sentinel);
    return {status, text};
  }
  // The temporary Doc lives until the end of the full expression, so the request stays valid
  // during the call.
  std::pair<int32_t, std::string> run(const char *request) { return run(Doc(request).get()); }

  std::unique_ptr<wordguard_class> handle_ = std::make_unique<wordguard_class>();
};

TEST_F(Process, RequestsGiveTheirResponses) {
  open("score 0.5",
       R"({"wordguard": [{"keyword": "中国", "type": "1", "sub_type": "2"},
                         {"keyword": "𝄞中", "type": "3", "sub_type": "4"}]})");
  const char *refused = "untouched";
  struct Row {
    const char *name;
    const char *request;
    int32_t status;
    const char *response;
  };
  // Positions count UTF-16 units: in 我𝄞x中国 the 𝄞 takes units 1 and 2 and x takes 3, so 中国 covers 4
  // to 5. A content_id goes through 32 bits: 4294967297 is 2^32 + 1 and becomes 1, 2147483648
  // becomes -2147483648, 2.9 is cut to 2 and a text gives 0. A target of the wrong kind still gets
  // its entry, so the response has one entry per target.
  const Row rows[] = {
      {"no targets", R"({"id": 7, "targets": []})", 0, R"({"id":7,"targets":[]})"},
      {"no id", R"({"targets": []})", 0, R"({"targets":[]})"},
      {"text id copied", R"({"id": "q", "targets": []})", 0, R"({"id":"q","targets":[]})"},
      {"targets missing", R"({"id": 1})", kInternal, refused},
      {"targets an object", R"({"id": 1, "targets": {}})", kInternal, refused},
      {"Targets spelled with a capital", R"({"id": 1, "Targets": []})", kInternal, refused},
      {"request an array", R"([{"id": 1, "targets": []}])", kInternal, refused},
      {"hit", R"({"id": 1, "targets": [{"content": "我爱中国", "content_id": 3}]})", 0,
       R"({"id":1,"targets":[{"content_id":3,"confidence":0.5,"data":[{"text":"中国","type":1,"subtype":2,"start":2,"end":3,"confidence":1}]}]})"},
      {"character above U+FFFF shifts by 2",
       R"({"id": 1, "targets": [{"content": "我𝄞x中国"}]})", 0,
       R"({"id":1,"targets":[{"content_id":0,"confidence":0.5,"data":[{"text":"中国","type":1,"subtype":2,"start":4,"end":5,"confidence":1}]}]})"},
      {"hit holding a character above U+FFFF", R"({"id": 1, "targets": [{"content": "a𝄞中"}]})",
       0,
       R"({"id":1,"targets":[{"content_id":0,"confidence":0.5,"data":[{"text":"𝄞中","type":3,"subtype":4,"start":1,"end":3,"confidence":1}]}]})"},
      {"content_id wraps", R"({"id": 1, "targets": [{"content_id": 4294967297}]})", 0,
       R"({"id":1,"targets":[{"content_id":1,"confidence":0.5,"data":[]}]})"},
      {"content_id cut", R"({"id": 1, "targets": [{"content_id": 2.9}]})", 0,
       R"({"id":1,"targets":[{"content_id":2,"confidence":0.5,"data":[]}]})"},
      {"content_id text", R"({"id": 1, "targets": [{"content_id": "5"}]})", 0,
       R"({"id":1,"targets":[{"content_id":0,"confidence":0.5,"data":[]}]})"},
      {"content_id 2147483648", R"({"id": 1, "targets": [{"content_id": 2147483648}]})", 0,
       R"({"id":1,"targets":[{"content_id":-2147483648,"confidence":0.5,"data":[]}]})"},
      {"content not a text", R"({"id": 1, "targets": [{"content": 12, "content_id": 4}]})", 0,
       R"({"id":1,"targets":[{"content_id":4,"confidence":0.5,"data":[]}]})"},
      {"target not an object", R"({"id": 1, "targets": [5, {"content": "中国"}]})", 0,
       R"({"id":1,"targets":[{"content_id":0,"confidence":0.5,"data":[]},{"content_id":0,"confidence":0.5,"data":[{"text":"中国","type":1,"subtype":2,"start":0,"end":1,"confidence":1}]}]})"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs an empty log, because the last check also demands that accepted requests do
    // not log the error.
    log_.clear();
    const auto got = run(row.request);
    EXPECT_EQ(got.first, row.status);
    EXPECT_EQ(got.second, row.response);
    EXPECT_EQ(log_.has(PELORA_LOG_ERR, "input is error\n"), row.status != 0);
  }
}

TEST_F(Process, NullArgumentsAreRefusedQuietly) {
  open("score 0.5");
  // The cast picks the document overload; a bare nullptr would fit both overloads of run.
  EXPECT_EQ(run(static_cast<const pelon_t *>(nullptr)).first, kInternal);
  Doc request(R"({"id": 1, "targets": []})");
  // Called directly because run always passes a place for the response.
  EXPECT_EQ(handle_->process(request.get(), nullptr), kInternal);
  // The stub logs each process call, so an empty log also shows that the scorer was not reached.
  EXPECT_EQ(log_.lines().size(), 0u);
}

TEST_F(Process, TheRequestIsReadThroughACopy) {
  open("score 0.5");
  Doc request(R"({"id": 1, "targets": [{"content": "中国"}]})");
  const std::string before = text_of(request.get());
  run(request.get());
  EXPECT_EQ(text_of(request.get()), before);
}

TEST_F(Process, TheScorerGetsOneTextlinePerContentAsSearched) {
  open("score 0.5");
  // Not UTF-8: scored and searched with the bad byte read as one U+FFFD.
  pelon_t *target = pelon_create_object();
  // Built item by item so that the raw byte 0xFF gets in without passing through the JSON parser.
  pelon_add_item_to_object(target, "content", pelon_create_string("\xff中国"));
  pelon_t *targets = pelon_create_array();
  pelon_add_item_to_array(targets, target);
  Doc request(pelon_create_object());
  pelon_add_item_to_object(request.get(), "id", pelon_create_int(2));
  // target and targets are not deleted here: once added they belong to the tree that request
  // releases.
  pelon_add_item_to_object(request.get(), "targets", targets);
  // The bad byte becomes one character at position 0, so 中国 is reported at 1 to 2.
  EXPECT_EQ(run(request.get()),
            std::make_pair(0, std::string(
                R"({"id":2,"targets":[{"content_id":0,"confidence":0.5,"data":[{"text":"中国",)"
                R"("type":1,"subtype":2,"start":1,"end":2,"confidence":1}]}]})")));
  // The second target has no content, yet it is scored too, with an empty text.
  EXPECT_EQ(run(R"({"id": 1, "targets": [{"content": "我爱中国"}, {}]})").first, 0);
  // Three targets in two requests make three scorer calls. Each carries id 0, not the id of the
  // outer request.
  EXPECT_EQ(stub_lines(),
            (Strings{"process {\"id\":0,\"targets\":[{\"textline\":[{\"content\":"
                     "\"\xef\xbf\xbd中国\",\"score\":1}]}]}\n",
                     "process {\"id\":0,\"targets\":[{\"textline\":[{\"content\":\"我爱中国\","
                     "\"score\":1}]}]}\n",
                     "process {\"id\":0,\"targets\":[{\"textline\":[{\"content\":\"\","
                     "\"score\":1}]}]}\n"}));
}

TEST_F(Process, ScoresComeBackAsFloats) {
  open("score 0.1");
  pelon_t *response = nullptr;
  Doc request(R"({"id": 1, "targets": [{"content": "中国"}]})");
  ASSERT_EQ(handle_->process(request.get(), &response), 0);
  // Takes ownership of the response; confidence below points into it, so owned must live until the
  // last check.
  Doc owned(response);
  const pelon_t *confidence = pelon_get_object_item(
      pelon_get_array_item(pelon_get_object_item(response, "targets"), 0), "confidence");
  // 0.1 stored as a float and widened to double is 0.10000000149011612, so the exact comparison
  // shows that the score passed through a float.
  EXPECT_EQ(pelon_get_double(confidence), 0.10000000149011612);
}

TEST_F(Process, AFailingScorerGivesConfidenceOneAndItsStatusLogged) {
  open("fail 9");
  // A scorer failure does not fail the request: the status stays 0, the keyword hits are still
  // reported and each confidence falls back to 1.
  EXPECT_EQ(
      run(R"({"id": 1, "targets": [{"content": "中国"}, {"content": "x"}]})"),
      std::make_pair(0, std::string(
          R"({"id":1,"targets":[{"content_id":0,"confidence":1,"data":[{"text":"中国","type":1,"subtype":2,"start":0,"end":1,"confidence":1}]},{"content_id":0,"confidence":1,"data":[]}]})")));
  Strings errors;
  for (const auto &l : log_.lines())
    if (l.level == PELORA_LOG_ERR && l.tag.empty()) errors.push_back(l.text);
  // One message per target, because each target makes its own scorer call.
  EXPECT_EQ(errors, (Strings{"tansy process error: 9\n", "tansy process error: 9\n"}));
}

TEST_F(Process, AResponseWithoutAScoreGivesConfidenceZero) {
  open("none");
  // The scorer succeeded here but its answer lacks tansy_score, which gives 0 rather than the 1 of
  // a failed call.
  EXPECT_EQ(run(R"({"id": 1, "targets": [{"content": "x"}]})"),
            std::make_pair(0, std::string(
                R"({"id":1,"targets":[{"content_id":0,"confidence":0,"data":[]}]})")));
}

}  // namespace
}  // namespace wordguard::testing
