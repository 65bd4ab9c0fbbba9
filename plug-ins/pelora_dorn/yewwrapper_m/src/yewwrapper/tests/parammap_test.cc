// The text parameter map: tokens, the block grammar and its failures, the typed getters and the
// nesting limit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "parammap.h"
#include "stream_support.h"

namespace {

using namespace hpc::yewwrapper;

// The result is only the verdict; on false, tree still holds the entries finished before the
// error, which several tests look at.
bool parseText(const std::string &text, ParamTree &tree) {
  MemoryInputStream in(text);
  return tree.parse(in);
}

// The tokens of a text up to the end mark, as (code, text) pairs.
std::vector<std::pair<int, std::string>> tokens(const std::string &text) {
  MemoryInputStream in(text);
  std::vector<std::pair<int, std::string>> out;
  std::string t;
  // Lives outside the loop because the byte that ends a word must survive until the next call: in
  // "a:b" the colon is read while finishing "a" and becomes the second token.
  int pending = -1;
  // The bound keeps a tokenizer that never reports the end from hanging the test; a row may
  // therefore expect at most 64 tokens.
  for (int i = 0; i < 64; ++i) {
    // The bit 2 marks a code that carries text: a bare word is 2 and a quoted one 6, while 1 and
    // 385 lack it.
    const int code = ParamTree::nextToken(t, in, pending);
    // The text of a failed token is not part of the contract.
    out.emplace_back(code, code & 2 ? t : std::string());
    // A bad escape is compared as a whole code because 385, the code of a broken quoted value,
    // shares its lowest bit.
    if ((code & TOKEN_END) || code == TOKEN_BAD_ESCAPE) break;
  }
  return out;
}

TEST(ParamTokens, EachKindOfToken) {
  using T = std::vector<std::pair<int, std::string>>;
  struct Row {
    const char *text;
    T want;
  };
  // A # or a quote is special only where a token starts, so a#b"c is one word. Quoted text refuses
  // raw control bytes and bytes outside ASCII, whereas a bare word accepts the latter.
  const Row rows[] = {
      {"", {{128, ""}}},
      {" \t\r\n\v\f", {{128, ""}}},
      {"abc", {{2, "abc"}, {128, ""}}},
      // The character that ends a word is handed to the next call.
      {"a:b{c}d", {{2, "a"}, {24, ""}, {2, "b"}, {40, ""}, {2, "c"}, {72, ""}, {2, "d"},
                   {128, ""}}},
      {"# note\nx", {{512, ""}, {2, "x"}, {128, ""}}},
      {"#unterminated", {{512, ""}, {128, ""}}},
      {"a#b\"c", {{2, "a#b\"c"}, {128, ""}}},
      {"1,2;", {{2, "1,2;"}, {128, ""}}},
      {"\"q \\\" \\\\ \\n \\t\"", {{6, "q \" \\ \n \t"}, {128, ""}}},
      {"\"\"", {{6, ""}, {128, ""}}},
      {"\"bad\\q\"", {{1, ""}}},
      {"\"end\\", {{1, ""}}},
      {"\"tab\there\"", {{385, ""}}},
      {"\"open", {{385, ""}}},
      {"\"\xc3\xa9\"", {{385, ""}}},
      {"\xc3\xa9:1", {{2, "\xc3\xa9"}, {24, ""}, {2, "1"}, {128, ""}}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(tokens(r.text), r.want);
  }
}

TEST(ParamParse, AcceptedAndRefusedTexts) {
  struct Row {
    const char *text;
    bool ok;
  };
  // Each row is a whole document. Position decides the outcome for the same broken text: an
  // unclosed quote fails the parse as a value but merely ends the top level where a key is due.
  const Row rows[] = {
      {"", true},
      {"  # only a comment\n\n", true},
      {"a: 1", true},
      {"a:1 b:\"two\" c { d: 3 }", true},
      {"a { b: 1 } a: { b: 2 }", true},
      {"a {}", true},
      {"}", false},              // a closing brace at the top level
      {"a { b: 1", false},       // never closed
      {"a:", false},             // no value
      {"a { b: }", false},       // a colon then a closing brace
      {"\"a\": 1", false},       // a quoted key
      {"a 1", false},            // neither colon nor brace after the key
      {"a: :", false},
      {"a: \"x\\qy\"", false},   // bad escape
      {"a: \"x\ty\"", false},    // raw tab in quotes
      {"a: \"open", false},      // broken value
      {"a: {", false},
      {"a: 1 : 2", false},
      {"{", false},
      {"a: 1 \"dangling", true},  // broken text where a key is expected ends the top level
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    // A new tree for each row, so no entry of an earlier row is carried along.
    ParamTree tree;
    EXPECT_EQ(parseText(r.text, tree), r.ok);
  }
}

TEST(ParamParse, TreeShape) {
  ParamTree tree;
  ASSERT_TRUE(parseText("n: 1\nn: 2 n:3 # three values\n"
                        "blk { b: 1 } blk: { b: 1 }\n"
                        "q: \"\" w: 1, h: a#b\n"
                        "s: \"x\" s: y",
                        tree));
  ParamMap map(&tree);
  EXPECT_EQ(map.count("n"), 3u);
  int32_t v = -1;
  // Indices start at 0, so 2 is the last of the three values and 3 is one past them; the miss must
  // leave v at 3.
  EXPECT_TRUE(map.getIntAt("n", 2, v));
  EXPECT_EQ(v, 3);
  EXPECT_FALSE(map.getIntAt("n", 3, v));
  EXPECT_EQ(v, 3);
  // With or without the colon before the brace, the same block.
  ASSERT_EQ(map.count("blk"), 2u);
  ParamMap first, second;
  ASSERT_TRUE(map.getMapAt("blk", 0, first));
  ASSERT_TRUE(map.getMapAt("blk", 1, second));
  EXPECT_EQ(first.tree()->entries.size(), 1u);
  int32_t b0 = 0, b1 = 0;
  EXPECT_TRUE(first.getInt("b", b0));
  EXPECT_TRUE(second.getInt("b", b1));
  EXPECT_EQ(b0, 1);
  EXPECT_EQ(b1, 1);
  EXPECT_TRUE(map.child("blk").getInt("b", b0));
  // Both blocks hold b: 1, so the value alone could not tell which one child picked. The equal
  // pointer shows that it is the first, and that both handles refer to one tree rather than to
  // copies.
  EXPECT_EQ(map.child("blk").tree(), first.tree());
  std::string s = "unset";
  EXPECT_TRUE(map.getString("q", s));
  EXPECT_EQ(s, "");
  // An empty text is a valid string but holds no digits, so the number getter refuses it.
  EXPECT_FALSE(map.getInt("q", v));
  EXPECT_TRUE(map.getString("w", s));
  EXPECT_EQ(s, "1,");
  // The comma belongs to the bare word, so the string getter returns "1," while the number getter
  // stops after the 1.
  EXPECT_TRUE(map.getInt("w", v));
  EXPECT_EQ(v, 1);
  EXPECT_STREQ(map.getText("h"), "a#b");
  // Quoted and bare values read alike; the kinds tell them apart.
  const std::vector<ParamValue> *sv = map.values("s");
  ASSERT_NE(sv, nullptr);
  ASSERT_EQ(sv->size(), 2u);
  EXPECT_EQ((*sv)[0].kind(), ParamValue::QUOTED);
  EXPECT_EQ((*sv)[1].kind(), ParamValue::TEXT);
  EXPECT_TRUE(map.getStringAt("s", 1, s));
  EXPECT_EQ(s, "y");
  EXPECT_EQ(map.values("missing"), nullptr);
  EXPECT_FALSE(map.has("missing"));
  EXPECT_TRUE(map.has("q"));
}

TEST(ParamParse, AFailedParseKeepsWhatCameBefore) {
  ParamTree tree;
  // The brace after f: fails block d, and that failure ends the top level as well. Block b was
  // already closed and stays; g is well formed but is never reached.
  EXPECT_FALSE(parseText("a: 1 b { c: 2 } d { e: 3 f: } g: 4", tree));
  ParamMap map(&tree);
  EXPECT_TRUE(map.has("a"));
  EXPECT_TRUE(map.has("b"));
  EXPECT_FALSE(map.has("d"));  // the failed block is not added
  EXPECT_FALSE(map.has("g"));
}

TEST(ParamParse, ZeroByteStaysInKeysButCutsValues) {
  ParamTree tree;
  // The length is given because a plain literal would end at its first 0 byte: k, 0, x, colon,
  // space, v, 0 and w make 8.
  ASSERT_TRUE(parseText(std::string("k\0x: v\0w", 8), tree));
  ASSERT_EQ(tree.entries.size(), 1u);
  EXPECT_EQ(tree.entries.begin()->first, std::string("k\0x", 3));
  ParamMap map(&tree);
  EXPECT_FALSE(map.has("k"));  // lookups stop at the 0 byte
  EXPECT_STREQ(tree.entries.begin()->second[0].text(), "v");
}

// For depth 2 this gives "v: 0 k { k { leaf: 1 } } ". The v in front lets a test see that entries
// before a refused block are kept.
std::string nested(int depth) {
  std::string text = "v: 0 ";
  for (int i = 0; i < depth; ++i) text += "k { ";
  text += "leaf: 1 ";
  for (int i = 0; i < depth; ++i) text += "} ";
  return text;
}

TEST(ParamParse, NestingDepthIsCapped) {
  ParamTree exact, past;
  EXPECT_TRUE(parseText(nested(kMaxParamDepth), exact));  // exact fit
  ParamMap m(&exact);
  // Walks one block inward per step, so m ends on the innermost block, the one with the leaf.
  for (int i = 0; i < kMaxParamDepth; ++i) m = m.child("k");
  int32_t leaf = 0;
  EXPECT_TRUE(m.getInt("leaf", leaf));
  EXPECT_EQ(leaf, 1);
  // The refusal happens in the innermost block but fails each block around it, so not even the
  // outermost k is added.
  EXPECT_FALSE(parseText(nested(kMaxParamDepth + 1), past));  // one past
  EXPECT_TRUE(ParamMap(&past).has("v"));
  EXPECT_FALSE(ParamMap(&past).has("k"));
  // A long run of opening braces is refused without recursing through it.
  ParamTree deep;
  std::string braces;
  for (int i = 0; i < 100000; ++i) braces += "a{";
  EXPECT_FALSE(parseText(braces, deep));
  // Direct block parsing inside braces counts as one level already.
  MemoryInputStream in(nested(kMaxParamDepth - 1) + "}");
  ParamTree inner;
  // With true the parser starts as if an opening brace had been read, hence the extra closing
  // brace in the text. That level plus the kMaxParamDepth - 1 nested ones exactly meets the limit.
  EXPECT_TRUE(inner.parseBlock(in, true));
}

TEST(ParamGetters, ConversionsFollowTheStandardFunctions) {
  ParamTree tree;
  ASSERT_TRUE(parseText("sp: \" 42\" neg: -17 big: 99999999999 small: -99999999999 "
                        "hex: 0x10 word: abc trail: 12ab plus: +5 "
                        "m1: -1 m32: -4294967295 u32max: 4294967295 u32past: 4294967296 "
                        "mpast: -4294967296 signs: -+1 "
                        "f: 1.5e3 inf: inf fbig: 1e39 d: 0.1 "
                        "i64: -9223372036854775808 i64past: 9223372036854775808 "
                        "u64: 18446744073709551615 u64m: -1 "
                        "t: true f2: false T: True e: \"\" "
                        "blk { x: 1 }",
                        tree));
  ParamMap map(&tree);
  struct IntRow {
    const char *key;
    bool ok;
    int32_t value;
  };
  // Parsing is decimal and stops at the first character that does not fit: 12ab gives 12 and 0x10
  // gives 0. Values out of range clamp to the nearest limit and still count as a success; text
  // without leading digits is a failure.
  for (const IntRow &r : {IntRow{"sp", true, 42}, IntRow{"neg", true, -17},
                          IntRow{"big", true, INT32_MAX}, IntRow{"small", true, INT32_MIN},
                          IntRow{"hex", true, 0}, IntRow{"word", false, 0},
                          IntRow{"trail", true, 12}, IntRow{"plus", true, 5},
                          IntRow{"e", false, 0}, IntRow{"blk", false, 0},
                          IntRow{"nope", false, 0}}) {
    // 555 is none of the expected values, so it shows whether a refused getter wrote to its
    // output.
    int32_t v = 555;
    EXPECT_EQ(map.getInt(r.key, v), r.ok) << r.key;
    EXPECT_EQ(v, r.ok ? r.value : 555) << r.key;
  }
  struct UIntRow {
    const char *key;
    bool ok;
    uint32_t value;
  };
  // A minus sign wraps modulo 2^32, so -4294967295 becomes 1. The magnitude is checked first:
  // 4294967296 is out of range with or without the sign and clamps to the maximum, where plain
  // wrapping would give 0. Two signs in a row leave no number.
  for (const UIntRow &r : {UIntRow{"m1", true, 4294967295u}, UIntRow{"m32", true, 1u},
                           UIntRow{"u32max", true, 4294967295u},
                           UIntRow{"u32past", true, 4294967295u},
                           UIntRow{"mpast", true, 4294967295u}, UIntRow{"sp", true, 42u},
                           UIntRow{"signs", false, 0}, UIntRow{"word", false, 0}}) {
    uint32_t v = 555;
    EXPECT_EQ(map.getUInt(r.key, v), r.ok) << r.key;
    EXPECT_EQ(v, r.ok ? r.value : 555u) << r.key;
  }
  float f = 0;
  EXPECT_TRUE(map.getFloat("f", f));
  EXPECT_EQ(f, 1500.0f);
  EXPECT_TRUE(map.getFloat("inf", f));
  EXPECT_EQ(f, HUGE_VALF);
  // 1e39 is above the largest float, about 3.4e38; overflow is a success that yields infinity,
  // just like the word inf.
  EXPECT_TRUE(map.getFloat("fbig", f));
  EXPECT_EQ(f, HUGE_VALF);
  EXPECT_FALSE(map.getFloat("word", f));
  double d = 0;
  EXPECT_TRUE(map.getDouble("d", d));
  // Exact equality holds only if the text is read as a double; 0.1 rounded to float and widened
  // again is a different number.
  EXPECT_EQ(d, 0.1);
  int64_t i64 = 0;
  EXPECT_TRUE(map.getInt64("i64", i64));
  EXPECT_EQ(i64, INT64_MIN);
  // One above INT64_MAX, so it clamps.
  EXPECT_TRUE(map.getInt64("i64past", i64));
  EXPECT_EQ(i64, INT64_MAX);
  uint64_t u64 = 0;
  EXPECT_TRUE(map.getUInt64("u64", u64));
  EXPECT_EQ(u64, UINT64_MAX);
  // Here -1 wraps to the same value that clamping would give.
  EXPECT_TRUE(map.getUInt64("u64m", u64));
  EXPECT_EQ(u64, UINT64_MAX);
  bool b = false;
  EXPECT_TRUE(map.getBool("t", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(map.getBool("f2", b));
  EXPECT_FALSE(b);
  // Preset to true so that a refused getter that wrote false would be noticed.
  b = true;
  EXPECT_FALSE(map.getBool("T", b));
  EXPECT_FALSE(map.getBool("m1", b));
  EXPECT_TRUE(b);
  // Kinds: a block is no text, a text is no block.
  std::string s = "keep";
  EXPECT_FALSE(map.getString("blk", s));
  EXPECT_EQ(s, "keep");
  ParamMap m;
  EXPECT_FALSE(map.getMap("t", m));
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(map.getText("blk"), nullptr);
  EXPECT_TRUE(map.child("t").empty());
}

TEST(ParamGetters, TheEmptyHandleAnswersNothing) {
  ParamMap none;
  int32_t i = 3;
  uint32_t u = 3;
  float f = 3;
  double d = 3;
  int64_t i64 = 3;
  uint64_t u64 = 3;
  bool b = true;
  std::string s = "3";
  ParamMap m;
  // The chain stops at the first getter that returns true, so it reaches getMap only if the eight
  // before it refuse.
  EXPECT_FALSE(none.getInt("a", i) || none.getUInt("a", u) || none.getFloat("a", f) ||
               none.getDouble("a", d) || none.getInt64("a", i64) || none.getUInt64("a", u64) ||
               none.getBool("a", b) || none.getString("a", s) || none.getMap("a", m));
  EXPECT_EQ(none.count("a"), 0u);
  EXPECT_FALSE(none.has("a"));
  EXPECT_TRUE(none.child("a").empty());
  EXPECT_EQ(none.getText("a"), nullptr);
  EXPECT_EQ(none.values("a"), nullptr);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(s, "3");
}

TEST(ParamValues, CopiesAreDeepAndMovesEmptyTheSource) {
  ParamTree inner;
  inner.addText("x", "1", false);
  ParamTree tree;
  tree.addBlockCopied("copied", inner);
  // The tree takes over the heap object; the test does not delete it.
  tree.addBlock("owned", new ParamTree(inner));
  tree.addText("t", "text", true);
  ParamTree movedFrom(inner);
  tree.addBlockMoved("moved", std::move(movedFrom));
  ParamMap map(&tree);
  int32_t x = 0;
  EXPECT_TRUE(map.child("copied").getInt("x", x));
  EXPECT_TRUE(map.child("owned").getInt("x", x));
  EXPECT_TRUE(map.child("moved").getInt("x", x));
  // Moving has to leave the source without entries, not merely in some valid state.
  EXPECT_TRUE(movedFrom.entries.empty());

  ParamTree copy(tree);
  // Both sources are emptied before the copy is read, so a copy that shared its blocks with either
  // of them would no longer find x.
  inner.entries.clear();
  tree.entries.clear();
  ParamMap c(&copy);
  EXPECT_TRUE(c.child("copied").getInt("x", x));
  EXPECT_STREQ(c.getText("t"), "text");
  EXPECT_NE(c.child("owned").tree(), nullptr);

  ParamValue v("abc", false);
  ParamValue w(std::move(v));
  EXPECT_EQ(v.kind(), ParamValue::EMPTY);
  EXPECT_EQ(v.text(), nullptr);
  EXPECT_STREQ(w.text(), "abc");
  ParamValue block{ParamTree(copy)};
  // w held text until now, so the assignment also has to replace one kind of value by another. The
  // differing tree pointers below show a deep copy.
  w = block;
  EXPECT_EQ(w.kind(), ParamValue::BLOCK);
  EXPECT_NE(w.tree(), block.tree());
  ParamValue &alias = w;
  // Assigning through the alias is a self-assignment: releasing the old block before copying it
  // would destroy the source. The move onto itself below must keep the block as well.
  w = alias;
  EXPECT_EQ(w.kind(), ParamValue::BLOCK);
  w = std::move(alias);
  EXPECT_EQ(w.kind(), ParamValue::BLOCK);
}

TEST(ParamParse, ReadsOneByteAtATime) {
  // 17 bytes, so 18 calls are expected; reading a word's end byte again instead of passing it on
  // would change the count.
  const std::string text = "a: 1 b { c: \"d\" }";
  MemoryInputStream in(text);
  ParamTree tree;
  ASSERT_TRUE(tree.parse(in));
  // One get per byte and one more for the end: no read-ahead beyond the single pending byte.
  EXPECT_EQ(in.calls(), text.size() + 1);
}

}  // namespace
