/*
 * Checks the keyword automaton that the engine builds: outputs, transitions, code ranges and state
 * numbering. Small hand-made keyword lists pin single rules, with states reached by walking
 * transitions from the root. A randomised test then compares whole automata, flattening the
 * engine's states into views by id and matching them against a slow reference build. Both sides
 * must number states alike for that comparison to work. Very long and deeply nested keywords
 * exercise the build's scale, and the last test covers the parsing of type numbers and the group
 * keys.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine_fixture.h"

namespace wordguard {
namespace {

using testing::keyword_row;
using testing::make_engine;

// The state reached from the root along the keyword's exact transitions.
const match_state *walk(const wordguard_engine &e, const std::u16string &path) {
  const match_state *s = e.root();
  // A step may use an inherited transition, so the end state can stand for a suffix of the path:
  // with the keywords abd and bc, walking abc ends on the state of bc. Null means that some unit
  // had no transition.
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
    // Both rows end on one node, which lists both indices, but types are stored by text, so the
    // second row's pair (2, 5) replaces the first.
    auto e = make_engine({{"ab", 1, 1}, {"ab", 2, 5}});
    EXPECT_EQ(walk(*e, u"ab")->outputs(), (Outputs{0, 1}));
    EXPECT_EQ(e->type_of(u"ab"), (std::pair<int32_t, int32_t>{2, 5}));
    EXPECT_EQ(e->keywords().size(), 2u);
  }
  {
    SCOPED_TRACE("suffix outputs in order");
    auto e = make_engine({{"abc"}, {"bc"}, {"c"}});
    // A state lists its own keyword first and then what its failure state holds: abc adds 0 and
    // inherits 1 and 2 from bc, which itself inherited 2 from c.
    EXPECT_EQ(walk(*e, u"abc")->outputs(), (Outputs{0, 1, 2}));
    EXPECT_EQ(walk(*e, u"bc")->outputs(), (Outputs{1, 2}));
    EXPECT_TRUE(walk(*e, u"abc")->terminal());
    EXPECT_FALSE(walk(*e, u"ab")->terminal());
  }
  {
    SCOPED_TRACE("only the empty keyword");
    auto e = make_engine({{""}});
    // An empty keyword ends on the root. A search from a start position pushes the root's steps
    // without reporting the root itself, and the build does not merge root outputs into other
    // states, so the keyword never yields a hit.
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
    // With no transitions the range stays inverted, minimum above maximum, so no code falls inside
    // it.
    EXPECT_EQ(e->root()->min_code(), 0xFFFF);
    EXPECT_EQ(e->root()->max_code(), 0);
  }
  {
    SCOPED_TRACE("a shared prefix");
    auto e = make_engine({{"ab"}, {"abc"}});
    // The root, a, ab and abc: the second keyword adds just one state to the first one's path.
    EXPECT_EQ(e->state_count(), 4);
    EXPECT_EQ(walk(*e, u"ab")->outputs(), (Outputs{0}));
    EXPECT_EQ(walk(*e, u"abc")->outputs(), (Outputs{1}));
  }
  {
    SCOPED_TRACE("depth counts UTF-16 units");
    auto e = make_engine({{"\xF0\xA0\x80\x80"}});  // U+20000
    // The character is a surrogate pair, so it takes two states after the root.
    EXPECT_EQ(e->state_count(), 3);
    EXPECT_EQ(walk(*e, u"\U00020000")->outputs(), (Outputs{0}));
  }
  {
    SCOPED_TRACE("invalid UTF-8 becomes the empty keyword");
    auto e = make_engine({{"a\xFF", 4, 4}, {"b"}});
    // The row keeps its index instead of being dropped, so b is still keyword 1. Keywords are
    // converted strictly, unlike searched content, where bad bytes become U+FFFD.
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
  // State ab fails to b, the prefix of bc, and so inherits c; its own child is d. The merge keeps
  // transitions in ascending code order, which puts the inherited one first here.
  EXPECT_EQ(ab->transitions()[0].first, u'c');
  EXPECT_EQ(ab->transitions()[0].second, walk(*e, u"bc"));
  EXPECT_EQ(ab->transitions()[1].first, u'd');
  EXPECT_EQ(ab->transitions()[1].second, walk(*e, u"abd"));
  EXPECT_EQ(ab->min_code(), u'c');
  EXPECT_EQ(ab->max_code(), u'd');
  EXPECT_TRUE(ab->has_transition(u'c'));
  // The root has a transition on b, but root transitions are not inherited; a detection starts a
  // fresh search at each position instead.
  EXPECT_FALSE(ab->has_transition(u'b'));
  // The root's state keeps only the root's children.
  EXPECT_EQ(e->root()->transitions().size(), 2u);

  auto loop = make_engine({{"aa"}});
  const match_state *aa = walk(*loop, u"aa");
  ASSERT_EQ(aa->transitions().size(), 1u);
  // State aa fails to a, whose transition on a leads to aa, so the inherited edge is a loop onto
  // the state itself.
  EXPECT_EQ(aa->transitions()[0].second, aa);
}

// A compiled state as ids: outputs, transitions (code, target state id), min and max code.
struct state_view {
  std::vector<int32_t> outputs;
  std::vector<std::pair<int32_t, int32_t>> transitions;
  int32_t min_code = 0xFFFF, max_code = 0;
  bool operator==(const state_view &o) const {
    return outputs == o.outputs && transitions == o.transitions && min_code == o.min_code &&
           max_code == o.max_code;
  }
};

// The build step by step as first written, every node walking its whole failure chain: slow
// (quadratic and worse), but plainly right. The engine's build must give the same states.
std::vector<state_view> literal_build(const std::vector<std::u16string> &keywords) {
  struct node {
    int32_t id = 0, depth = 0, code = 0;
    std::vector<int32_t> outputs;
    std::map<int32_t, size_t> children;
    // SIZE_MAX stands for no node. The root keeps it while failure links are computed, which ends
    // those walks after the root has been tried.
    size_t fail = SIZE_MAX, parent = SIZE_MAX;
  };
  std::vector<node> nodes(1);
  auto add_output = [](std::vector<int32_t> &to, int32_t k) {
    if (std::find(to.begin(), to.end(), k) == to.end()) to.push_back(k);
  };
  std::vector<std::vector<size_t>> by_depth;
  for (size_t i = 0; i < keywords.size(); ++i) {
    size_t at = 0;
    for (size_t j = 0; j < keywords[i].size(); ++j) {
      const int32_t c = keywords[i][j];
      auto it = nodes[at].children.find(c);
      if (it == nodes[at].children.end()) {
        // Nodes are referred to by index because this call may move the whole vector.
        nodes.emplace_back();
        nodes.back().parent = at;
        nodes.back().code = c;
        it = nodes[at].children.emplace(c, nodes.size() - 1).first;
      }
      at = it->second;
      // Depth 0 marks a node not yet listed, so shared prefixes enter by_depth once. Within a
      // level, nodes stay in creation order, as in the engine, which makes the ids comparable.
      if (nodes[at].depth == 0) {
        nodes[at].depth = static_cast<int32_t>(j + 1);
        if (by_depth.size() <= j) by_depth.resize(j + 1);
        by_depth[j].push_back(at);
      }
    }
    add_output(nodes[at].outputs, static_cast<int32_t>(i));
  }
  std::vector<size_t> order{0};
  for (const auto &level : by_depth) order.insert(order.end(), level.begin(), level.end());
  for (size_t p = 1; p < order.size(); ++p) {
    node &nd = nodes[order[p]];
    nd.id = static_cast<int32_t>(p);
    nd.fail = 0;
    for (size_t f = nodes[nd.parent].fail; f != SIZE_MAX; f = nodes[f].fail) {
      auto it = nodes[f].children.find(nd.code);
      if (it != nodes[f].children.end()) {
        nd.fail = it->second;
        for (int32_t k : nodes[it->second].outputs) add_output(nd.outputs, k);
        break;
      }
    }
  }
  // The walks below stop at index 0, so the root's own failure link must point there, giving it
  // nothing to inherit.
  nodes[0].fail = 0;
  std::vector<state_view> states(order.size());
  for (size_t n : order) {
    state_view &s = states[nodes[n].id];
    std::map<int32_t, int32_t> transitions;
    auto add = [&](int32_t code, size_t child) {
      // emplace keeps the first target given for a code, so a node's own children win over its
      // failure states, and nearer failure states win over farther ones.
      transitions.emplace(code, nodes[child].id);
      s.min_code = std::min(s.min_code, code);
      s.max_code = std::max(s.max_code, code);
    };
    for (const auto &[code, child] : nodes[n].children) add(code, child);
    for (int32_t k : nodes[n].outputs) add_output(s.outputs, k);
    for (size_t f = nodes[n].fail; f != 0; f = nodes[f].fail) {
      for (const auto &[code, child] : nodes[f].children) add(code, child);
      for (int32_t k : nodes[f].outputs) add_output(s.outputs, k);
    }
    s.transitions.assign(transitions.begin(), transitions.end());
  }
  return states;
}

// Every state of the engine by id, found from the root along the transitions.
std::vector<state_view> engine_states(const wordguard_engine &e) {
  std::vector<state_view> out(e.state_count());
  std::vector<bool> seen(out.size());
  std::vector<const match_state *> todo{e.root()};
  // The root has id 0. States are marked when queued, so loops and shared targets do not queue one
  // twice.
  seen[0] = true;
  while (!todo.empty()) {
    const match_state *s = todo.back();
    todo.pop_back();
    state_view &v = out[s->id()];
    v.outputs = s->outputs();
    v.min_code = s->min_code();
    v.max_code = s->max_code();
    EXPECT_EQ(s->terminal(), !s->outputs().empty()) << "state " << s->id();
    for (const auto &[code, next] : s->transitions()) {
      v.transitions.emplace_back(code, next->id());
      if (!seen[next->id()]) {
        seen[next->id()] = true;
        todo.push_back(next);
      }
    }
  }
  return out;
}

TEST(Automaton, BuildGivesTheStatesOfTheLiteralConstruction) {
  // Few distinct units, so keywords share prefixes and suffixes and chains run long; one
  // character outside the BMP (two units), and repeats of whole keywords.
  const char *const units[] = {"a", "b", "c", "\xE4\xB8\xAD", "\xF0\xA0\x80\x80"};
  // The fixed seed gives the same keyword lists on each run, so a reported round can be
  // reproduced.
  std::mt19937 rng(81);
  for (int round = 0; round < 300; ++round) {
    std::vector<keyword_row> rows;
    const int count = static_cast<int>(rng() % 24);
    for (int i = 0; i < count; ++i) {
      if (!rows.empty() && rng() % 8 == 0) {
        rows.push_back(rows[rng() % rows.size()]);
        continue;
      }
      std::string w;
      const int length = static_cast<int>(rng() % 9);
      // Every third round uses just a and b, which makes overlaps and long failure chains more
      // frequent.
      const int alphabet = round % 3 == 0 ? 2 : 5;
      for (int j = 0; j < length; ++j) w += units[rng() % alphabet];
      rows.push_back({w});
    }
    auto e = make_engine(rows);
    // The reference starts from the engine's converted keywords, so a mismatch points at the build
    // and not at the UTF-8 conversion.
    const std::vector<state_view> want = literal_build(e->keywords());
    const std::vector<state_view> got = engine_states(*e);
    ASSERT_EQ(got.size(), want.size()) << "round " << round;
    for (size_t id = 0; id < want.size(); ++id)
      ASSERT_TRUE(got[id] == want[id]) << "round " << round << ", state " << id;
  }
}

// A long periodic keyword made every state walk a chain as long as its depth, nested keywords
// made it merge as many outputs each step; freeing the trie recursed once per unit.
TEST(Automaton, LongAndNestedKeywordsBuild) {
  {
    auto e = make_engine({{std::string(300000, 'a')}});
    ASSERT_EQ(e->state_count(), 300001);
    const match_state *s = e->root();
    // Each state on this path has a single transition, on a, so 300000 steps reach the deepest
    // state; at() throws if one is lacking.
    for (int i = 0; i < 300000; ++i) s = s->transitions().at(0).second;
    EXPECT_EQ(s->outputs(), (Outputs{0}));
    ASSERT_EQ(s->transitions().size(), 1u);
    EXPECT_EQ(s->transitions()[0].second, s);
  }
  {
    std::vector<keyword_row> rows;
    for (int n = 1; n <= 1500; ++n) rows.push_back({std::string(n, 'a')});
    auto e = make_engine(rows);
    const match_state *deepest = walk(*e, std::u16string(1500, u'a'));
    ASSERT_NE(deepest, nullptr);
    Outputs want;
    // The keyword of length n has index n - 1. The deepest state lists its own 1499 first, then
    // each shorter suffix down to 0.
    for (int k = 1499; k >= 0; --k) want.push_back(k);
    EXPECT_EQ(deepest->outputs(), want);
  }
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
  // No build is needed, since add_keyword itself fills the table that type_of reads.
  EXPECT_EQ(e.type_of(u"k"), (std::pair<int32_t, int32_t>{0, 9}));
  // The separator keeps pairs apart: (1, 23) gives 1_23 and (12, 3) gives 12_3.
  EXPECT_EQ(group_key(3, 12), "3_12");
  EXPECT_EQ(group_key(-1, -20), "-1_-20");
}

}  // namespace
}  // namespace wordguard
