/*
 * Builds small engines from keyword lists, runs detect on short texts and compares the hits, the
 * confidence and the scorer's request with written-out expectations. A detection collects hits in
 * groups() under a "type_subtype" key and then the start offset, keeping the first hit found for a
 * start; overlapping hits of a group are merged into what detect returns and hits() repeats.
 * Offsets count UTF-16 code units of the decoded text, and the end is inclusive. Later tests take
 * the scoring request and the score reader alone, then run long homophone texts on a small thread
 * stack.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "engine_fixture.h"
#include "testing/log_capture.h"

namespace wordguard {
namespace {

using testing::fixed_scorer;
using testing::hit_row;
using testing::keyword_row;
using testing::make_engine;
using testing::rows_of;
using Hits = std::vector<hit_row>;

// One row of the table below. A keyword given without numbers has type 1 and sub type 0, which is
// why {"ab"} is expected back as 1, 0.
struct DetectCase {
  const char *name;
  std::vector<keyword_row> keywords;
  std::string text;
  Hits hits;
};

// Hits come out group by group, in the byte order of the group keys and not by position or number:
// types 10, 1 and 2 give "10_0", "1_0", "2_0", since '0' (0x30) sorts before '_' (0x5F).
TEST(Detection, Table) {
  // Merging needs a shared unit: "ab" at 0..1 and "bc" at 1..2 share unit 1 and become "abc" at
  // 0..2, while 0..1 and 2..3 only touch and stay two hits. Spelled readings count letter by
  // letter, so "zhongguo" is zhong at 0..4 plus guo at 5..7. A suffix keyword is reported from
  // where the search began, so "b" of group 2 yields "ab" at 0..1.
  const std::vector<DetectCase> cases = {
      {"empty content", {{"中国", 1, 2}}, "", {}},
      {"exact", {{"中国", 1, 2}}, "我爱中国", {{"中国", 1, 2, 2, 3}}},
      {"homophone", {{"中国", 1, 2}}, "我爱钟国", {{"钟国", 1, 2, 2, 3}}},
      {"spelled reading", {{"中国", 1, 2}}, "zhong国", {{"zhong国", 1, 2, 0, 5}}},
      {"both spelled", {{"中国", 1, 2}}, "zhongguo!", {{"zhongguo", 1, 2, 0, 7}}},
      {"capitals spell nothing", {{"中国", 1, 2}}, "ZHONG国", {}},
      {"dictionary variant", {{"乙丙", 1, 2}}, "甲丙", {{"甲丙", 1, 2, 0, 1}}},
      {"reverse variant", {{"甲丙", 1, 2}}, "乙丙", {{"乙丙", 1, 2, 0, 1}}},
      {"one unit keyword, exact", {{"中"}}, "中", {{"中", 1, 0, 0, 0}}},
      {"one unit keyword, homophone", {{"中"}}, "钟", {}},
      {"one unit keyword, spelled", {{"中"}}, "zhong", {}},
      {"dictionary pairs a letter", {{"钟x"}}, "zx", {{"zx", 1, 0, 0, 1}}},
      // z stands for 钟 through the dictionary, so 钟's spelling is not tried there.
      {"an equivalent unit is not also spelled", {{"钟x"}}, "zhongx", {}},
      {"case-sensitive latin", {{"abc"}}, "ABC", {}},
      {"first hit of a start wins", {{"ab"}, {"abc"}}, "abc", {{"ab", 1, 0, 0, 1}}},
      {"other groups keep theirs", {{"ab", 1}, {"abc", 2}}, "abc",
       {{"ab", 1, 0, 0, 1}, {"abc", 2, 0, 0, 2}}},
      {"overlapping hits merge", {{"ab"}, {"bc"}}, "abc", {{"abc", 1, 0, 0, 2}}},
      {"touching hits stay apart", {{"ab"}, {"cd"}}, "abcd",
       {{"ab", 1, 0, 0, 1}, {"cd", 1, 0, 2, 3}}},
      {"a suffix keyword of another group", {{"ab", 1}, {"b", 2}}, "ab",
       {{"ab", 1, 0, 0, 1}, {"ab", 2, 0, 0, 1}}},
      {"group keys in byte order", {{"x", 2}, {"y", 10}, {"z", 1}}, "xyz",
       {{"y", 10, 0, 1, 1}, {"z", 1, 0, 2, 2}, {"x", 2, 0, 0, 0}}},
      {"negative types", {{"x", -1, -2}}, "x", {{"x", -1, -2, 0, 0}}},
      {"above U+FFFF shifts by two", {{"中国", 1, 2}}, "\xF0\x9F\x98\x80中国",
       {{"中国", 1, 2, 2, 3}}},
      {"keyword above U+FFFF", {{"\xF0\x9F\x98\x80!"}}, "a\xF0\x9F\x98\x80!",
       {{"\xF0\x9F\x98\x80!", 1, 0, 1, 3}}},
      {"a run of a's", {{"aa"}}, "aaaaaaa", {{"aaaaaaa", 1, 0, 0, 6}}},
      {"inherited transition", {{"abd"}, {"bc"}}, "abc", {{"abc", 1, 0, 0, 2}}},
  };
  for (const DetectCase &c : cases) {
    SCOPED_TRACE(c.name);
    pelora::testing::LogCapture log;
    auto engine = make_engine(c.keywords);
    auto scorer = std::make_shared<fixed_scorer>(0, 0.25f);
    engine->set_scorer(scorer);
    // Starts at a value the scorer does not return, so reading 0.25 afterwards proves that detect
    // wrote it.
    float confidence = 1.0f;
    EXPECT_EQ(rows_of(engine->detect(c.text, &confidence)), c.hits);
    EXPECT_EQ(rows_of(engine->hits()), c.hits);
    EXPECT_EQ(scorer->requests.size(), 1u);  // scoring runs for every content
    EXPECT_FLOAT_EQ(confidence, 0.25f);
  }
}

// Content that is not UTF-8 is searched with every ill-formed sequence read as one U+FFFD: the
// keywords around it are found at offsets of the decoded text, one warning per content.
TEST(Detection, IllFormedSequencesReadAsOneReplacementEach) {
  // Three code units long, so a single U+FFFD in front moves the hit to 1..3 however many bad
  // bytes it replaced.
  const std::string kw = "加微信";
  struct Case {
    const char *name;
    std::string text;
    Hits hits;
    // Number of ill-formed sequences the warning must name; 0 means that no warning may appear.
    size_t replaced;
  } cases[] = {
      {"a byte that starts nothing", "\xFF" + kw, {{kw, 1, 0, 1, 3}}, 1},
      {"a lone continuation byte", "\x80" + kw, {{kw, 1, 0, 1, 3}}, 1},
      {"a truncated 4-byte sequence", "\xF0\x9F\x98" + kw, {{kw, 1, 0, 1, 3}}, 1},
      {"an overlong 2-byte form", "\xC0\xAF" + kw, {{kw, 1, 0, 1, 3}}, 1},
      {"an overlong 3-byte form", "\xE0\x80\xAF" + kw, {{kw, 1, 0, 1, 3}}, 1},
      {"an encoded surrogate", "\xED\xA0\x80" + kw, {{kw, 1, 0, 1, 3}}, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80" + kw, {{kw, 1, 0, 1, 3}}, 1},
      {"a lead byte cut by the keyword", "\xE5" + kw + "\xFF", {{kw, 1, 0, 1, 3}}, 2},
      {"two bad bytes, then a pair above U+FFFF", "a\xFF\xFE\xF0\x9F\x98\x80" + kw,
       {{kw, 1, 0, 5, 7}}, 2},
      {"a bad byte inside the keyword breaks it", "加\xFF微信", {}, 1},
      {"well-formed text warns of nothing", "我" + kw, {{kw, 1, 0, 1, 3}}, 0},
  };
  // In the row with two bad bytes, "a" is unit 0, the two U+FFFD are 1 and 2, the surrogate pair
  // is 3 and 4, and the keyword follows at 5..7. In the cut lead byte row, E5 is followed by
  // another E5, which is no continuation byte, so only the first is replaced and the keyword stays
  // whole.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    pelora::testing::LogCapture log;
    auto engine = make_engine({{kw}});
    float confidence = 1.0f;
    EXPECT_EQ(rows_of(engine->detect(c.text, &confidence)), c.hits);
    // This test sets no scorer, so 0.5 comes from the setup make_engine did; a failed scoring
    // would have left 1.0.
    EXPECT_FLOAT_EQ(confidence, 0.5f);
    size_t warnings = 0;
    for (const auto &l : log.lines()) {
      EXPECT_NE(l.level, PELORA_LOG_ERR) << l.text;
      if (l.level == PELORA_LOG_WRN) {
        ++warnings;
        EXPECT_EQ(l.text, "content is not valid UTF-8: " + std::to_string(c.replaced) +
                              " ill-formed sequences read as U+FFFD\n");
      }
    }
    // The sequences of a content share one warning: the row with 2 replacements still logs a
    // single line.
    EXPECT_EQ(warnings, c.replaced ? 1u : 0u);
  }
}

// The scorer reads the text the search reads: each ill-formed sequence as U+FFFD (EF BF BD), so
// a repaired text gets the scorer's own score; valid UTF-8 goes to it as received.
TEST(Detection, TheScorerReadsTheTextAsSearched) {
  const std::string kw = "加微信", fffd = "\xEF\xBF\xBD";
  const struct {
    const char *name;
    std::string content, scored;
  } cases[] = {
      {"a byte that starts nothing", "\xFF" + kw, fffd + kw},
      {"a truncated sequence at the end", kw + "\xE5\x8A", kw + fffd},
      {"two sequences, a pair above U+FFFF kept", "\xC0\xAF\xF0\x9F\x98\x80\x80",
       fffd + "\xF0\x9F\x98\x80" + fffd},
      {"valid text as received", "我" + kw + "\xEF\xBF\xBD", "我" + kw + "\xEF\xBF\xBD"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pelora::testing::LogCapture log;
    auto engine = make_engine({{kw}});
    auto scorer = std::make_shared<fixed_scorer>(0, 0.25f);
    engine->set_scorer(scorer);
    float confidence = 1.0f;
    engine->detect(c.content, &confidence);
    ASSERT_EQ(scorer->requests.size(), 1u);
    // Compared as whole request strings, so a difference in the member order or escaping fails
    // here as well as one in the text.
    EXPECT_EQ(scorer->requests[0], scoring_request(c.scored));
    EXPECT_FLOAT_EQ(confidence, 0.25f);
  }
}

// The search from one start can pass into states of keywords that begin later; its hits still
// start where it began.
TEST(Detection, InheritedTransitionsReportFromTheStart) {
  // From start 0 the search reaches the state for "ab", which has no c of its own but takes over
  // the one of its suffix "b". It lands in "bc" and records that keyword with start 0; the search
  // from 1 finds it again with start 1.
  auto e = make_engine({{"abd"}, {"bc"}});
  float confidence = 1.0f;
  e->detect("abc", &confidence);
  const auto &group = e->groups().at("1_0");
  ASSERT_EQ(group.size(), 2u);
  EXPECT_EQ(group.at(0).keyword, u"bc");
  EXPECT_EQ(group.at(0).end, 2);
  EXPECT_EQ(group.at(1).keyword, u"bc");
  EXPECT_EQ(group.at(1).end, 2);
}

// A group keeps one hit per start, so the order in which the search visits matches decides the
// keyword and the end that remain. A change of that order shows up here even where merged hits
// would hide it.
TEST(Detection, FirstHitOfAGroupWins) {
  const struct {
    const char *name;
    std::vector<keyword_row> keywords;
    std::string text;
    std::u16string kept;  // keyword of the hit that starts at 0
    int32_t end;
  } cases[] = {
      // Outputs of one state in order: the longest keyword first.
      {"outputs in order", {{"abc"}, {"bc"}, {"c"}}, "abc", u"abc", 2},
      // Transitions in order of code unit: 中 (U+4E2D) before 钟 (U+949F), whatever the text.
      {"transition order, exact text", {{"钟a"}, {"中a"}}, "中a", u"中a", 1},
      {"transition order, homophone text", {{"钟a"}, {"中a"}}, "钟a", u"中a", 1},
      // Depth first: the whole search through the first step precedes the second.
      {"depth first", {{"中ab"}, {"钟a"}}, "钟ab", u"中ab", 2},
      // Steps in transition order: the letter z (U+007A) before 中, its spelling.
      {"letter before spelling", {{"z"}, {"中x"}}, "zhongx", u"z", 0},
  };
  // Depth first, traced on "钟ab": 中 is tried first as a homophone and followed to the end of 中ab
  // at 2 before 钟a, ending at 1, is looked at. Going level by level would keep end 1 instead.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto e = make_engine(c.keywords);
    float confidence = 1.0f;
    e->detect(c.text, &confidence);
    const auto &group = e->groups().at("1_0");
    ASSERT_TRUE(group.count(0));
    EXPECT_EQ(group.at(0).keyword, c.kept);
    EXPECT_EQ(group.at(0).end, c.end);
  }
}

// One search step from a given state and length, as the search itself makes it; calls that no
// search makes (a state after nothing consumed, positions outside the text) do nothing.
TEST(Detection, MatchFromAGivenState) {
  auto e = make_engine({{"ab"}, {"b", 2}});
  const std::u16string text = u"ab";
  const match_state *a = nullptr;
  // Picks the state after "a" from the root's transitions, so that match can be entered in the
  // middle of a search.
  for (const auto &[code, next] : e->root()->transitions())
    if (code == u'a') a = next;
  ASSERT_NE(a, nullptr);
  // The arguments are the text, the position to read next, the state reached and the number of
  // units consumed. The start of a hit is position minus length, so the two must agree with each
  // other and with the state.
  e->match(text, 0, a, 0);
  e->match(text, 3, nullptr, 0);
  e->match(text, -1, nullptr, 0);
  // Two units consumed before position 1 would put the start at -1.
  e->match(text, 1, a, 2);
  e->match(text, 1, nullptr, 1);
  EXPECT_TRUE(e->groups().empty());
  // The one consistent call: start 1 - 1 = 0, and reading b completes "ab". That state also
  // outputs its suffix "b", which is filed under group 2 with start 0 too.
  e->match(text, 1, a, 1);
  ASSERT_EQ(e->groups().size(), 2u);
  EXPECT_EQ(e->groups().at("1_0").at(0).keyword, u"ab");
  EXPECT_EQ(e->groups().at("1_0").at(0).end, 1);
  EXPECT_EQ(e->groups().at("2_0").at(0).keyword, u"b");
}

TEST(Detection, HitsOfTheLatestDetectionStay) {
  auto e = make_engine({{"ab"}});
  float confidence = 1.0f;
  e->detect("xab", &confidence);
  e->detect("ab ab", &confidence);
  // The hit of "xab" at 1..2 must be gone: each detection replaces the results of the one before,
  // also when it finds nothing.
  EXPECT_EQ(rows_of(e->hits()), (Hits{{"ab", 1, 0, 0, 1}, {"ab", 1, 0, 3, 4}}));
  e->detect("none", &confidence);
  EXPECT_TRUE(e->hits().empty());
  EXPECT_TRUE(e->groups().empty());
}

// The quote needs escaping and FF is not UTF-8; both must survive building and parsing. Repair of
// bad bytes belongs to detect, not to scoring_request.
TEST(Scoring, RequestCarriesTheContentAsReceived) {
  const std::string content = "zh\"ong\xFF";
  pelon_t *doc = pelon_parse(scoring_request(content).c_str());
  ASSERT_NE(doc, nullptr);
  const pelon_t *first = pelon_child(doc);
  EXPECT_STREQ(pelon_key(first), "id");
  EXPECT_EQ(pelon_get_int(first), 0);
  EXPECT_STREQ(pelon_key(pelon_next(first)), "targets");
  const pelon_t *targets = pelon_get_object_item(doc, "targets");
  ASSERT_EQ(pelon_array_size(targets), 1);
  const pelon_t *target = pelon_get_array_item(targets, 0);
  ASSERT_EQ(pelon_array_size(pelon_child(target)), 1);
  const pelon_t *lines = pelon_get_object_item(target, "textline");
  ASSERT_EQ(pelon_array_size(lines), 1);
  const pelon_t *line = pelon_get_array_item(lines, 0);
  EXPECT_STREQ(pelon_key(pelon_child(line)), "content");
  EXPECT_EQ(std::string(pelon_get_string(pelon_get_object_item(line, "content"))), content);
  const pelon_t *score = pelon_get_object_item(line, "score");
  // The value is whole, yet it has to be parsed as a double and not as an integer.
  EXPECT_TRUE(pelon_is_double(score));
  EXPECT_EQ(pelon_get_double(score), 1.0);
  pelon_deep_delete(&doc);
}

TEST(Scoring, OneSlotServesEveryTextAsItsOwnRequestWould) {
  scoring_slot slot;
  // Lengths go down and up again, so anything left over from the previous text would show in the
  // next request.
  for (const std::string content : {"zh\"ong\xFF", "", "\xE5\x8A\xA0\xE5\xBE\xAE\xE4\xBF\xA1", "a"}) {
    SCOPED_TRACE(content);
    const pelon_t *doc = slot.with_content(content);
    ASSERT_NE(doc, nullptr);
    // Only the printed text is released here; the document stays with the slot, which fills it
    // again in the next round.
    char *text = pelon_print(doc, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), scoring_request(content));
    pelon_free_string(&text);
  }
}

// The path is targets[0].textline[0].tansy_score. A missing step, an object where an array belongs
// or a score given as a string reads as 0, and so does a null document. Numbers are not clamped: 2
// stays 2.
TEST(Scoring, ScoreIsReadFromItsPath) {
  const struct {
    const char *response;
    float score;
  } cases[] = {
      {R"({"targets":[{"textline":[{"tansy_score":0.75}]}]})", 0.75f},
      {R"({"targets":[{"textline":[{"tansy_score":2}]}]})", 2.0f},
      {R"({"targets":[{"textline":[{"tansy_score":"0.75"}]}]})", 0.0f},
      {R"({"targets":[{"textline":[{}]}]})", 0.0f},
      {R"({"targets":[{"textline":[]}]})", 0.0f},
      {R"({"targets":[{"textline":{"tansy_score":1}}]})", 0.0f},
      {R"({"targets":[]})", 0.0f},
      {R"({"targets":{}})", 0.0f},
      {R"([])", 0.0f},
  };
  for (const auto &c : cases) {
    pelon_t *doc = pelon_parse(c.response);
    ASSERT_NE(doc, nullptr) << c.response;
    EXPECT_FLOAT_EQ(read_tansy_score(doc), c.score) << c.response;
    pelon_deep_delete(&doc);
  }
  EXPECT_EQ(read_tansy_score(nullptr), 0.0f);
}

TEST(Scoring, AFailedCallLeavesTheConfidenceAndKeepsTheHits) {
  const struct {
    std::shared_ptr<text_scorer> scorer;
    int32_t status;
  } cases[] = {
      {std::make_shared<fixed_scorer>(7, 0.5f), 7},
      {std::make_shared<fixed_scorer>(-3, 0.5f), -3},
      {nullptr, no_scorer_status},
  };
  for (const auto &c : cases) {
    pelora::testing::LogCapture log;
    auto e = make_engine({{"ab"}});
    e->set_scorer(c.scorer);
    float confidence = 1.0f;
    EXPECT_EQ(rows_of(e->detect("ab", &confidence)), (Hits{{"ab", 1, 0, 0, 1}}));
    // The caller's value stays, not the 0.5 the failing scorer carries, so callers must set the
    // confidence before they call detect.
    EXPECT_EQ(confidence, 1.0f);
    EXPECT_EQ(e->scorer_status(), c.status);
    EXPECT_TRUE(log.has(PELORA_LOG_ERR, "tansy process error: " + std::to_string(c.status) + "\n"));
  }
}

// Four homophone keywords over one long run: every start reaches the end of the text.
std::vector<keyword_hit> detect_homophone_run(wordguard_engine &e, int characters) {
  std::string text;
  for (int i = 0; i < characters; ++i) text += "中";
  float confidence = 1.0f;
  return e.detect(text, &confidence);
}

// Runs detect_homophone_run on a thread whose stack is 64 KiB.
std::vector<keyword_hit> on_small_stack(wordguard_engine &e, int characters) {
  // A thread function takes a single pointer, so this carries the arguments in and the hits out.
  // It lives in the caller's frame, which must therefore outlast the thread.
  struct Job {
    wordguard_engine *engine;
    int characters;
    std::vector<keyword_hit> hits;
  } job{&e, characters, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Must be set before the thread is created. For 2000 characters, 64 KiB leaves about 32 bytes
  // each, so a search spending a sizeable call frame per character would overflow.
  EXPECT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
  pthread_t thread;
  EXPECT_EQ(pthread_create(
                &thread, &attr,
                [](void *arg) -> void * {
                  auto *j = static_cast<Job *>(arg);
                  j->hits = detect_homophone_run(*j->engine, j->characters);
                  return nullptr;
                },
                &job),
            0);
  // Waits for the thread to finish writing job.hits before they are returned.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return job.hits;
}

TEST(Detection, HomophoneRunOnASmallStack) {
  // 中 and 钟 are homophones, so each character can be matched through either transition and the
  // number of paths doubles with every step. Trying them one by one would not finish for 2000
  // characters.
  auto e = make_engine({{"中中"}, {"中钟"}, {"钟中"}, {"钟钟"}});
  EXPECT_EQ(rows_of(detect_homophone_run(*e, 2000)).size(), 1u);
  const std::vector<keyword_hit> hits = on_small_stack(*e, 2000);
  // Neighbouring starts give hits that overlap by one unit, 0..1, 1..2 and so on up to 1998..1999,
  // so the whole run merges into one.
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].start, 0);
  EXPECT_EQ(hits[0].end, 1999);
  EXPECT_EQ(hits[0].text.size(), 2000u);
}

// With a keyword of another group that is never found, no start is settled early and every
// search runs to the end of the text: deep, on the same small stack.
TEST(Detection, UnsettledHomophoneRunOnASmallStack) {
  // The text holds no x, so the group of type 2 gets no hit at any start and the search cannot
  // stop once type 1 has its own.
  auto e = make_engine({{"中中"}, {"中钟"}, {"钟中"}, {"钟钟"}, {"中中x", 2}});
  const std::vector<keyword_hit> hits = on_small_stack(*e, 600);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].start, 0);
  EXPECT_EQ(hits[0].end, 599);
  EXPECT_EQ(hits[0].type, 1);
}

}  // namespace
}  // namespace wordguard
