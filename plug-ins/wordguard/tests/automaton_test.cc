#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace wordguard {
namespace {

using testing::make_engine;

// The state reached from the root along the keyword's exact transitions.
const match_state *walk(const wordguard_engine &e, const std::u16string &path) {
  const match_state *s = e.root();
  for (char16_t c : path) {
    const match_state *next = nullptr;
    for (const auto &[code, target] : s->transitions())
      if (code == c) next = target;
    if (!next) return nullptr;
    s = next;
  }
  return s;
}

using Outputs = std::vector<int32_t>;

TEST(Automaton, OutputsAndStatesFollowTheKeywords) {
  {
    SCOPED_TRACE("the same text twice");
    auto e = make_engine({{"ab", 1, 1}, {"ab", 2, 5}});
    EXPECT_EQ(walk(*e, u"ab")->outputs(), (Outputs{0, 1}));
    EXPECT_EQ(e->type_of(u"ab"), (std::pair<int32_t, int32_t>{2, 5}));
    EXPECT_EQ(e->keywords().size(), 2u);
  }
  {
    SCOPED_TRACE("suffix outputs in order");
    auto e = make_engine({{"abc"}, {"bc"}, {"c"}});
    EXPECT_EQ(walk(*e, u"abc")->outputs(), (Outputs{0, 1, 2}));
    EXPECT_EQ(walk(*e, u"bc")->outputs(), (Outputs{1, 2}));
    EXPECT_TRUE(walk(*e, u"abc")->terminal());
    EXPECT_FALSE(walk(*e, u"ab")->terminal());
  }
  {
    SCOPED_TRACE("only the empty keyword");
    auto e = make_engine({{""}});
    EXPECT_EQ(e->root()->outputs(), (Outputs{0}));
    EXPECT_TRUE(e->root()->transitions().empty());
    float confidence = 1.0f;
    EXPECT_TRUE(e->detect("any text", &confidence).empty());
  }
  {
    SCOPED_TRACE("no keywords");
    auto e = make_engine({});
    EXPECT_TRUE(e->root()->outputs().empty());
    EXPECT_TRUE(e->root()->transitions().empty());
    EXPECT_EQ(e->root()->min_code(), 0xFFFF);
    EXPECT_EQ(e->root()->max_code(), 0);
  }
  {
    SCOPED_TRACE("a shared prefix");
    auto e = make_engine({{"ab"}, {"abc"}});
    EXPECT_EQ(e->state_count(), 4);
    EXPECT_EQ(walk(*e, u"ab")->outputs(), (Outputs{0}));
    EXPECT_EQ(walk(*e, u"abc")->outputs(), (Outputs{1}));
  }
  {
    SCOPED_TRACE("depth counts UTF-16 units");
    auto e = make_engine({{"\xF0\xA0\x80\x80"}});  // U+20000
    EXPECT_EQ(e->state_count(), 3);
    EXPECT_EQ(walk(*e, u"\U00020000")->outputs(), (Outputs{0}));
  }
  {
    SCOPED_TRACE("invalid UTF-8 becomes the empty keyword");
    auto e = make_engine({{"a\xFF", 4, 4}, {"b"}});
    EXPECT_EQ(e->keywords()[0], u"");
    EXPECT_EQ(e->type_of(u""), (std::pair<int32_t, int32_t>{4, 4}));
    EXPECT_EQ(e->root()->outputs(), (Outputs{0}));
  }
}

TEST(Automaton, TransitionsInheritAlongTheFailureChain) {
  auto e = make_engine({{"abd"}, {"bc"}});
  const match_state *ab = walk(*e, u"ab");
  ASSERT_NE(ab, nullptr);
  ASSERT_EQ(ab->transitions().size(), 2u);
  EXPECT_EQ(ab->transitions()[0].first, u'c');
  EXPECT_EQ(ab->transitions()[0].second, walk(*e, u"bc"));
  EXPECT_EQ(ab->transitions()[1].first, u'd');
  EXPECT_EQ(ab->transitions()[1].second, walk(*e, u"abd"));
  EXPECT_EQ(ab->min_code(), u'c');
  EXPECT_EQ(ab->max_code(), u'd');
  EXPECT_TRUE(ab->has_transition(u'c'));
  EXPECT_FALSE(ab->has_transition(u'b'));
  // The root's state keeps only the root's children.
  EXPECT_EQ(e->root()->transitions().size(), 2u);

  auto loop = make_engine({{"aa"}});
  const match_state *aa = walk(*loop, u"aa");
  ASSERT_EQ(aa->transitions().size(), 1u);
  EXPECT_EQ(aa->transitions()[0].second, aa);
}

TEST(Automaton, TypeTextsReadAsDecimals) {
  const struct {
    const char *text;
    int32_t value;
  } cases[] = {
      {"12", 12},          {" \t\n12x", 12},    {"-3", -3},          {"+4", 4},
      {"abc", 0},          {"", 0},             {nullptr, 0},        {"- 3", 0},
      {"2147483647", INT32_MAX},  {"2147483648", INT32_MAX},  {"99999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN}, {"-2147483649", INT32_MIN}, {"007", 7},
  };
  for (const auto &c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << (c.text ? c.text : "NULL");
  wordguard_engine e(testing::kDict);
  e.add_keyword("k", nullptr, " 9");
  EXPECT_EQ(e.type_of(u"k"), (std::pair<int32_t, int32_t>{0, 9}));
  EXPECT_EQ(group_key(3, 12), "3_12");
  EXPECT_EQ(group_key(-1, -20), "-1_-20");
}

}  // namespace
}  // namespace wordguard
