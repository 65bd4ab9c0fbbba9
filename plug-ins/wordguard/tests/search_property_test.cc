// The production search (memory of visited states, explicit stack, indexed transitions) against
// a reference written straight from the rules: recursive, no memory, every transition tried.
#include <gtest/gtest.h>

#include <random>

#include "char_equivalence.h"
#include "engine_fixture.h"

namespace wordguard {
namespace {

using Groups = std::map<std::string, std::map<int32_t, keyword_hit>>;

// Checks the engine's search against a slow reference on many random keyword sets and texts. The
// reference walks the engine's own states from each text position, gathers hits by group and
// start, and then joins overlapping ones; both the groups and the joined list must equal what
// detect produces. Two further tests look at single steps: fuzzy_next against a scan of all
// transitions, and useful_next against fuzzy_next. match has to run for the start positions before
// merged is called, and the engine and text must outlive the struct, which only refers to them.
struct reference_search {
  const wordguard_engine &engine;
  const std::u16string &text;
  // The inner map is ordered by start, which merged relies on when it joins neighbours in one
  // pass.
  Groups groups;

  // p is the index of the next unread unit and n the number of units consumed, so a match began at
  // p - n and ends at p - 1. After two single steps from index 2, p is 4 and n is 2, giving 2 to
  // 3. A null state stands for the root, which reports nothing.
  void match(int32_t p, const match_state *state, int32_t n) {
    if (state) {
      for (int32_t k : state->outputs()) {
        const std::u16string &w = engine.keywords()[k];
        // A one-unit keyword counts only when the text holds that very unit: 中 is not reported for
        // 钟, nor for a spelled reading.
        if (w.size() == 1 && w[0] != text[p - 1]) continue;
        const auto [type, subtype] = engine.type_of(w);
        // emplace keeps the first hit for a start and drops later ones, so the order of the walk
        // matters. With 中 and 中国 in one group and the text 中国, 中 is met first and stays as 0 to 0.
        groups[group_key(type, subtype)].emplace(
            p - n, keyword_hit{w, type, subtype, p - n, p - 1, w, k, 1.0f});
      }
    }
    // Comes after the outputs, so a keyword that ends on the last unit is still reported.
    if (p == static_cast<int32_t>(text.size())) return;
    const match_state *from = state ? state : engine.root();
    for (const auto &[code, next] : from->transitions()) {
      int32_t spelled = -1;
      // A true result uses up one unit. A false one with spelled set means that several units of
      // the text spell the character, and both p and n move by that many.
      if (char_equivalent(text[p], code, p, text, &spelled)) {
        match(p + 1, next, n + 1);
      } else if (spelled != -1) {
        match(p + spelled, next, n + spelled);
      }
    }
  }

  // Hits must share a unit to be joined: 0 to 2 and 2 to 4 become 0 to 4, while 3 to 3 after 0 to
  // 2 stays separate. No group is empty, since match creates one only when adding a hit, so
  // reading its first element is valid.
  std::vector<keyword_hit> merged() const {
    std::vector<keyword_hit> out;
    for (const auto &[key, group] : groups) {
      int32_t s = -1, e = -1;
      const keyword_hit &first = group.begin()->second;
      auto close = [&] {
        // A joined range can cover several keywords, so it carries an empty word and the index -1.
        out.push_back({text.substr(s, e - s + 1), first.type, first.subtype, s, e, u"", -1, 1.0f});
      };
      for (const auto &[start, hit] : group) {
        if (s >= 0 && hit.start <= e) {
          // max keeps a contained hit from shortening the range: 0 to 5 followed by 1 to 2 stays 0
          // to 5.
          e = std::max(e, hit.end);
          continue;
        }
        if (s >= 0) close();
        s = hit.start;
        e = hit.end;
      }
      // The loop closes a range only when the next one starts, so the last is still open here.
      close();
    }
    return out;
  }
};

// Gives readable failure messages but leaves out fields such as the keyword index, so the tests
// compare the maps themselves as well.
std::string describe(const Groups &groups) {
  std::string out;
  for (const auto &[key, group] : groups)
    for (const auto &[start, h] : group)
      out += key + ":" + wide_to_utf8(h.keyword) + "@" + std::to_string(h.start) + ".." +
             std::to_string(h.end) + " ";
  return out;
}

TEST(SearchProperty, MatchesTheReference) {
  // The fixed seed makes each run repeat the same cases, so a reported case number can be
  // reproduced.
  std::mt19937 rng(20261217);
  // Homophones, a dictionary pair (and z, paired with 钟), pinyin letters, other letters, a
  // character above U+FFFF.
  const std::vector<std::string> alphabet = {"中", "钟", "重", "甲", "乙", "国", "z", "h", "o",
                                             "n", "g", "c", "x", "a", "\xF0\x9F\x98\x80"};
  const std::vector<std::string> chunks = {"zhong", "chong", "zhon", "guo"};
  const std::vector<std::string> fillers = {"种", "众", "终", "衷", "肿", "仲", "冲", "虫"};
  auto pick = [&](const std::vector<std::string> &v) { return v[rng() % v.size()]; };
  int indexed_cases = 0;
  for (int c = 0; c < 2000; ++c) {
    std::vector<testing::keyword_row> rows;
    const int count = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) {
      std::string w;
      for (int j = 1 + static_cast<int>(rng() % 3); j > 0; --j) w += pick(alphabet);
      // With so few types many hits fall into the same group, which gives the joining step
      // overlaps to work on.
      rows.push_back({w, rng() % 3 == 0 ? 10 : 1 + static_cast<int>(rng() % 2), 0});
    }
    // Enough first characters that the root's transitions are indexed.
    const bool wide = c % 25 == 0;
    if (wide) {
      for (int i = 0; i < 80; ++i) {
        const char32_t han = 0x4E00 + static_cast<char32_t>(rng() % 300);
        std::u16string first(1, static_cast<char16_t>(han));
        rows.push_back({wide_to_utf8(first) + (rng() % 2 ? pick(fillers) : pick(alphabet)), 1, 0});
      }
      for (const std::string &f : fillers) rows.push_back({f + pick(alphabet), 2, 0});
    }
    std::string text;
    // Zero to 14 pieces, so the empty text is covered too.
    for (int j = static_cast<int>(rng() % 15); j > 0; --j)
      text += rng() % 5 == 0 ? pick(chunks) : rng() % 4 == 0 ? pick(fillers) : pick(alphabet);

    auto engine = testing::make_engine(rows);
    if (wide) {
      // Without this check the comparison could pass while never using the indexed transitions.
      ASSERT_TRUE(engine->root()->indexed());
      ++indexed_cases;
    }
    float confidence = 1.0f;
    const std::vector<keyword_hit> hits = engine->detect(text, &confidence);
    // Hit positions count UTF-16 units, so the reference works on the wide text.
    const std::u16string wide_text = utf8_to_wide(text);
    reference_search ref{*engine, wide_text, {}};
    for (int32_t i = 0; i < static_cast<int32_t>(wide_text.size()); ++i) ref.match(i, nullptr, 0);
    // groups() holds the result of the detect call above. The text form is compared first because
    // its failure message can be read.
    ASSERT_EQ(describe(engine->groups()), describe(ref.groups)) << "case " << c << ": " << text;
    ASSERT_TRUE(engine->groups() == ref.groups) << "case " << c;
    ASSERT_TRUE(hits == ref.merged()) << "case " << c << ": " << text;
  }
  // Every 25th of the 2000 cases is wide, which makes 80.
  EXPECT_EQ(indexed_cases, 80);
}

// The indexed step gives the steps of the plain scan, in its order, for every unit and place.
TEST(SearchProperty, IndexedStepsEqualTheScan) {
  std::vector<testing::keyword_row> rows;
  for (char32_t han = 0x4E00; han < 0x4E00 + 200; ++han)
    rows.push_back({wide_to_utf8(std::u16string(1, static_cast<char16_t>(han))) + "x"});
  for (const char *w : {"中x", "钟x", "重x", "甲x", "乙x", "zx", "ax", "行x", "興x", "还x"})
    rows.push_back({w});
  auto engine = testing::make_engine(rows);
  const match_state *root = engine->root();
  ASSERT_TRUE(root->indexed());
  const std::u16string texts[] = {u"zhongx", u"xingxin", u"hangx", u"haix", u"huan", u"yi",
                                  u"ding", u"a", u"z"};
  std::vector<fuzzy_step> steps;
  for (const std::u16string &t : texts) {
    for (int32_t p = 0; p < static_cast<int32_t>(t.size()); ++p) {
      // Tries the text's own unit and then five Han characters in its place, among them 中 and 钟,
      // so both letters and characters are looked up at each position.
      for (int32_t c : {static_cast<int32_t>(t[p]), 0x4E2D, 0x949F, 0x4E59, 0x7532, 0x4E00}) {
        std::u16string text = t;
        text[p] = static_cast<char16_t>(c);
        // The vector is reused between rounds and must start empty, or old steps would be counted.
        steps.clear();
        root->fuzzy_next(c, p, 0, text, steps);
        std::vector<fuzzy_step> scan;
        for (const auto &[code, next] : root->transitions()) {
          int32_t s = -1;
          if (char_equivalent(c, code, p, text, &s)) {
            // The starting length passed to fuzzy_next is 0, so length equals advance in the
            // expected steps.
            scan.push_back({1, 1, next});
          } else if (s != -1) {
            scan.push_back({s, s, next});
          }
        }
        // Has to be fatal: the loop below indexes both vectors by the size of scan.
        ASSERT_EQ(steps.size(), scan.size()) << std::hex << c << " at " << p;
        for (size_t i = 0; i < scan.size(); ++i) {
          EXPECT_EQ(steps[i].advance, scan[i].advance);
          EXPECT_EQ(steps[i].length, scan[i].length);
          EXPECT_EQ(steps[i].next, scan[i].next);
        }
      }
    }
  }
}

}  // namespace
}  // namespace wordguard

namespace wordguard {
namespace {

// The search enters only the steps useful_next keeps: every step whose target reports or can
// step on must be among them, in fuzzy_next order.
TEST(SearchProperty, UsefulStepsKeepEveryStepThatCanAct) {
  std::mt19937 rng(3);
  std::vector<testing::keyword_row> rows;
  const std::u16string seconds = u"中钟国甲乙zx😀";
  for (char32_t han = 0x4E00; han < 0x4E00 + 200; ++han) {
    std::u16string w(1, static_cast<char16_t>(han));
    // Picks one UTF-16 unit, so the emoji contributes half of its surrogate pair at a time.
    w += seconds[rng() % seconds.size()];
    rows.push_back({wide_to_utf8(w)});
  }
  for (const char *w : {"中", "钟国", "重中", "甲乙", "乙", "z", "zx", "行国", "興x", "还"})
    rows.push_back({w});
  auto engine = testing::make_engine(rows);
  const match_state *root = engine->root();
  ASSERT_TRUE(root->indexed());
  const std::u16string pool = u"中钟重国甲乙行興还一丁zhongxingaix😀";
  for (int i = 0; i < 3000; ++i) {
    std::u16string text;
    for (int j = 1 + static_cast<int>(rng() % 6); j > 0; --j) text += pool[rng() % pool.size()];
    std::vector<uint64_t> summaries;
    // One summary per text unit, at the same index; useful_next gets both and must see them in
    // step.
    for (char16_t c : text) summaries.push_back(text_summary(c));
    const int32_t p = static_cast<int32_t>(rng() % text.size());
    std::vector<fuzzy_step> all, useful, probe;
    root->fuzzy_next(text[p], p, 0, text, all);
    root->useful_next(p, 0, text, summaries, useful);
    // Walks useful alongside all, moving on only at an equal step, which checks membership and
    // order in one pass.
    size_t at = 0;
    for (const fuzzy_step &s : all) {
      const int32_t q = p + s.advance;
      probe.clear();
      // A step may end exactly at the end of the text, where no next unit exists; probe then stays
      // empty and only a terminal target acts.
      if (q < static_cast<int32_t>(text.size())) s.next->fuzzy_next(text[q], q, s.length, text, probe);
      const bool acts = s.next->terminal() || !probe.empty();
      const bool kept = at < useful.size() && useful[at].next == s.next &&
                        useful[at].advance == s.advance && useful[at].length == s.length;
      if (kept) ++at;
      // One-sided on purpose: useful_next may keep a step that leads nowhere, but may not drop one
      // that acts.
      ASSERT_TRUE(kept || !acts) << wide_to_utf8(text) << " at " << p;
    }
    // A leftover means that useful holds a step unknown to fuzzy_next or out of order: for A, B, C
    // against C, A the walk stops at 1 of 2.
    ASSERT_EQ(at, useful.size()) << wide_to_utf8(text) << " at " << p;
  }
}

}  // namespace
}  // namespace wordguard

namespace wordguard {
namespace {

// States with enough transitions to be looked up by token pairs, the root and deeper ones,
// against the plain reference: one-unit keywords (whose targets report at once), dictionary
// pairs, letters before and after spelled readings, Latin keywords and a character above
// U+FFFF, so every kind of lookup key and the judgement of the step after next are met.
TEST(SearchProperty, WideStatesMatchTheReference) {
  std::mt19937 rng(7);
  std::vector<std::u16string> han;
  for (char16_t c = 0x4E00; c < 0x4E00 + 90; ++c) han.push_back(std::u16string(1, c));
  const std::vector<std::u16string> extra = {u"中", u"钟", u"重", u"冲", u"种", u"甲", u"乙",
                                             u"z",  u"a",  u"x",  u"😀"};
  const std::vector<std::u16string> spelled = {u"zhong", u"chong", u"yi",  u"ding",
                                               u"qi",    u"zhang", u"shang", u"wan"};
  std::vector<std::u16string> pool = han;
  pool.insert(pool.end(), extra.begin(), extra.end());
  auto pick = [&](const std::vector<std::u16string> &v) { return v[rng() % v.size()]; };
  auto type = [&] { return rng() % 4 == 0 ? 10 : 1 + static_cast<int>(rng() % 2); };
  int wide_below_root = 0;
  for (int c = 0; c < 150; ++c) {
    std::vector<testing::keyword_row> rows;
    // The root and the state of 中 (or of 钟) get well over the indexing threshold.
    for (int i = 0; i < 200; ++i) rows.push_back({wide_to_utf8(pick(pool) + pick(pool)), type(), 0});
    const std::u16string hub = rng() % 2 ? u"中" : u"钟";
    // These keywords share their first character, so the state below the root gets many
    // transitions of its own.
    for (int i = 0; i < 160; ++i) {
      std::u16string w = hub + pick(pool);
      if (rng() % 3 == 0) w += pick(pool);
      rows.push_back({wide_to_utf8(w), type(), 0});
    }
    for (int i = 0; i < 4; ++i) rows.push_back({wide_to_utf8(pick(extra)), type(), 0});
    rows.push_back({"zx", type(), 0});
    rows.push_back({"ab", type(), 0});
    auto engine = testing::make_engine(rows);
    ASSERT_TRUE(engine->root()->indexed());
    // Counts the cases in which the hub's state is itself indexed; the final check demands it for
    // all 150.
    for (const auto &[code, next] : engine->root()->transitions())
      if (code == hub[0] && next->indexed()) ++wide_below_root;

    for (int t = 0; t < 12; ++t) {
      std::u16string text;
      for (int j = 1 + static_cast<int>(rng() % 9); j > 0; --j) {
        const unsigned r = rng() % 8;
        // Of eight equal chances one gives a spelled reading, one the hub, one an extra and five
        // the pool.
        text += r == 0 ? pick(spelled) : r == 1 ? hub : r == 2 ? pick(extra) : pick(pool);
      }
      float confidence = 1.0f;
      // detect takes UTF-8 while the reference reads text directly. Pieces are added whole, so no
      // surrogate pair is split and both see the same units.
      const std::string narrow = wide_to_utf8(text);
      const std::vector<keyword_hit> hits = engine->detect(narrow, &confidence);
      reference_search ref{*engine, text, {}};
      for (int32_t i = 0; i < static_cast<int32_t>(text.size()); ++i) ref.match(i, nullptr, 0);
      ASSERT_EQ(describe(engine->groups()), describe(ref.groups))
          << "case " << c << "." << t << ": " << narrow;
      ASSERT_TRUE(engine->groups() == ref.groups) << "case " << c << "." << t;
      ASSERT_TRUE(hits == ref.merged()) << "case " << c << "." << t << ": " << narrow;
    }
  }
  EXPECT_EQ(wide_below_root, 150);
}

}  // namespace
}  // namespace wordguard
