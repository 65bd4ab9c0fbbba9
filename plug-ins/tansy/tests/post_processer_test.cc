// Tag post-processing: the label dictionary, the BIOES chunk rules, segments and their boxes.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "post_processer.h"
#include "testing/log_capture.h"
#include "tokens_test_support.h"

namespace {

using Pelora::TANSY::Chunk;
using Pelora::TANSY::PostProcesser;
using Pelora::TANSY::Textline;
using Pelora::TANSY::Token;
using Pelora::TANSY::Tokenizer;
using pelora::testing::LogCapture;

// Checks how predicted tag ids become named text segments with pixel boxes. Tests turn readable
// labels into ids, pair them with letter tokens and run Process; the Show helpers then flatten the
// result into a string that can be compared at a glance. DecodeChunks is also tested alone, so a
// wrong chunk rule can be told apart from a wrong join or box. Log capture covers the warnings and
// refused checks. The label dictionary here and the tag table after it must agree, since one feeds
// the code under test and the other its input.
const char kLabels[] =
    R"({"0": "O", "1": "B-PER", "2": "I-PER", "3": "E-PER", "4": "S-PER",)"
    R"( "5": "B-LOC", "6": "I-LOC", "7": "E-LOC", "8": "S-LOC"})";
// The inverse of kLabels: a label added to one must be added to the other with the same id.
const std::map<std::string, int32_t> kTagOf = {{"O", 0},     {"B-PER", 1}, {"I-PER", 2},
                                               {"E-PER", 3}, {"S-PER", 4}, {"B-LOC", 5},
                                               {"I-LOC", 6}, {"E-LOC", 7}, {"S-LOC", 8}};
// The path as it appears inside log messages, without a file extension.
const char kPath[] = "plug-ins/tansy/src/PostProcesser";

// "TYPE[text|text] ..." for the children of a result, "TYPE[]" for a type without segments.
std::string Show(const Textline &result) {
  // Types are printed in the order of the result's children, so the expected strings also pin that
  // order.
  std::string out;
  for (const Textline &type : result.childs) {
    if (!out.empty()) out += " ";
    out += type.name + "[";
    for (size_t k = 0; k < type.childs.size(); ++k) {
      if (k > 0) out += "|";
      out += Pelora::TANSY::Utf16ToUtf8(type.childs[k].content);
    }
    out += "]";
  }
  return out;
}

// The map iterates by type name, so LOC chunks print before PER chunks wherever they stand in the
// text.
std::string Show(const std::map<std::string, std::vector<Chunk>> &chunks) {
  std::string out;
  for (const auto &entry : chunks) {
    for (const Chunk &c : entry.second) {
      out += "(" + entry.first + "," + std::to_string(c.first) + "," + std::to_string(c.last) + ")";
    }
  }
  return out;
}

std::string Show(const pelora_area2d_t &r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.width) + "," + std::to_string(r.height) + "}";
}

class PostProcesserTest : public ::testing::Test {
 protected:
  // Token k is the letter 'a' + k of child 0 at position k.
  static std::vector<Token> Letters(size_t n) {
    // Relies on the vocabulary giving consecutive letters consecutive ids; with that, a segment's
    // text shows which tokens went into it, for example "abe" for tokens 0, 1 and 4.
    std::vector<Token> tokens;
    for (size_t k = 0; k < n; ++k) {
      tokens.push_back(Token{0, static_cast<int32_t>(k), tokens_test::kLetterA + static_cast<int32_t>(k)});
    }
    return tokens;
  }
  static std::vector<int32_t> Tags(const std::vector<std::string> &labels) {
    std::vector<int32_t> tags;
    // A label missing from the table makes at() throw, so a typing error in a row cannot pass as
    // some other tag.
    for (const std::string &l : labels) tags.push_back(kTagOf.at(l));
    return tags;
  }
  // A source whose child 0 has 8 characters in {0, 0, 80, 10}.
  static Textline Source() {
    // Eight characters over 80 pixels make each one 10 pixels wide, so position 2 starts at x 20.
    Textline source;
    Textline child;
    child.roi = pelora_area2d_t{0, 0, 80, 10};
    child.char_scores.assign(8, 1.0f);
    source.childs.push_back(child);
    return source;
  }

  Tokenizer tokenizer{tokens_test::kVocab, 0.66f};
};

TEST(ChunkDecoderTest, BioesRules) {
  struct Row {
    std::vector<std::string> labels;
    std::string chunks;
  };
  // In the first row B-PER opens at 0 and E-PER ends at 2, O belongs to no chunk and S-LOC stands
  // alone at 4. Chunk bounds are inclusive. A chunk needs no B to open, and a change of type ends
  // it even when the next tag is an I.
  const Row rows[] = {
      {{"B-PER", "I-PER", "E-PER", "O", "S-LOC"}, "(LOC,4,4)(PER,0,2)"},
      {{"S-PER", "O", "S-PER"}, "(PER,0,0)(PER,2,2)"},
      {{"B-PER", "I-PER", "O", "O", "E-PER"}, "(PER,0,1)(PER,4,4)"},
      {{"I-PER", "I-PER"}, "(PER,0,1)"},
      {{"B-PER", "B-LOC"}, "(LOC,1,1)(PER,0,0)"},
      {{"B-PER", "I-LOC", "E-LOC"}, "(LOC,1,2)(PER,0,0)"},
      // Letters without a type: only the tag rules end their chunks.
      {{"B", "O"}, "(_,0,0)"},
      {{"B", "S", "I"}, "(_,0,0)(_,1,1)(_,2,2)"},
      {{"I", "B"}, "(_,0,0)(_,1,1)"},
      {{}, ""},
      {{"O", "."}, ""},
      // Tags are case-sensitive: 'o' is not outside, and its type is "_".
      {{"o", "B-PER"}, "(PER,1,1)(_,0,0)"},
      {{".", "B-PER"}, "(PER,1,1)"},
      {{"", "S-PER"}, "(PER,1,1)(_,0,0)"},  // an empty label has no tag letter
      // Types: the last dash-separated piece after the tag letter.
      {{"B-", "E-"}, "(,0,1)"},
      {{"BX", "EX"}, "(X,0,1)"},
      {{"S-A-B"}, "(B,0,0)"},
      {{"S--"}, "(,0,0)"},
  };
  for (const Row &r : rows) {
    std::string joined;
    // The joined labels only name the failing row in the message.
    for (const auto &l : r.labels) joined += l + " ";
    EXPECT_EQ(Show(Pelora::TANSY::DecodeChunks(r.labels)), r.chunks) << joined;
  }
}

TEST_F(PostProcesserTest, SegmentsOfTheLabelLists) {
  struct Row {
    std::vector<std::string> labels;
    std::string result;
  };
  // The dictionary defines LOC and PER: a type without segments still gets its child.
  const Row rows[] = {
      {{"B-PER", "I-PER", "E-PER", "O", "S-LOC"}, "LOC[e] PER[abc]"},
      {{"S-PER", "O", "S-PER"}, "PER[a|c] LOC[]"},
      // The first chunk does not close: it joins the next one without the tokens between.
      {{"B-PER", "I-PER", "O", "O", "E-PER"}, "PER[abe] LOC[]"},
      {{"I-PER", "I-PER"}, "PER[ab] LOC[]"},
      {{"B-PER", "B-LOC"}, "LOC[b] PER[a]"},
      {{"B-PER", "E-PER", "O", "B-PER"}, "PER[ab|d] LOC[]"},
      {{"O", "O"}, "LOC[] PER[]"},
      {{}, "LOC[] PER[]"},
  };
  PostProcesser post(kLabels);
  // The outside label "O" adds no type, and the four prefixes of each type collapse into one
  // entry.
  EXPECT_EQ(post.entity_types, (std::set<std::string>{"LOC", "PER"}));
  const Textline source = Source();
  for (const Row &r : rows) {
    Textline result;
    // Every row has as many tokens as labels; unequal counts have their own test.
    ASSERT_TRUE(post.Process(Tags(r.labels), Letters(r.labels.size()), &tokenizer, &source,
                             &result));
    EXPECT_EQ(Show(result), r.result);
  }
}

TEST_F(PostProcesserTest, FewerTagsThanTokensAndExtraTagsLeftOut) {
  PostProcesser post(kLabels);
  const Textline source = Source();
  Textline fewer;
  // One tag for four tokens: the tokens past the last tag belong to no segment.
  ASSERT_TRUE(post.Process(Tags({"S-PER"}), Letters(4), &tokenizer, &source, &fewer));
  EXPECT_EQ(Show(fewer), "PER[a] LOC[]");

  LogCapture log;
  Textline more;
  // The third tag has no token to point at. It is dropped before it can form a segment, so LOC
  // stays empty although S-LOC was given.
  ASSERT_TRUE(post.Process(Tags({"B-PER", "E-PER", "S-LOC"}), Letters(2), &tokenizer, &source,
                           &more));
  EXPECT_EQ(Show(more), "PER[ab] LOC[]");
  EXPECT_TRUE(log.has(PELORA_LOG_WRN, "3 tags for 2 tokens, the extra tags are left out\n"));
}

TEST_F(PostProcesserTest, AnIdMissingFromTheDictionaryWarnsOnceAndCountsAsOutside) {
  // Id 3 is left out on purpose and E-PER sits at 4, so the tag list below meets one unknown id
  // between known ones.
  PostProcesser post(R"({"0": "O", "1": "B-PER", "2": "I-PER", "4": "E-PER"})");
  const Textline source = Source();
  LogCapture log;
  Textline result;
  ASSERT_TRUE(post.Process({1, 2, 0, 3, 4}, Letters(5), &tokenizer, &source, &result));
  // B I O O(3) E: chunks (0,1) and (4,4) join.
  EXPECT_EQ(Show(result), "PER[abe]");
  // Exactly one record for the one unknown tag; id 0 is in the dictionary and stays silent.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, PELORA_LOG_WRN);
  EXPECT_EQ(log.lines()[0].tag, "");
  // rfind with position 0 is a prefix test. The message goes on after the path, and that rest is
  // left unchecked.
  EXPECT_EQ(log.lines()[0].text.rfind(std::string("no 3 in dict: ") + kPath + ", ", 0), 0u)
      << log.lines()[0].text;
}

// A character's width is the child's width divided by its character count. The segment starts at
// the first position times that width and spans last minus first plus one characters. For the
// "example" row 200 / 10 is 20, so left is 100 + 2 x 20 = 140 and width is 3 x 20 = 60; top and
// height are the child's own.
TEST_F(PostProcesserTest, SegmentBoxes) {
  struct Row {
    const char *name;
    pelora_area2d_t roi;
    size_t chars;
    std::vector<int32_t> positions;  // of the segment's tokens, all in child 0
    std::string box;
    bool refused;
  };
  // The refusal looks at the span, not at the position itself. With 3 characters, positions 0 to 2
  // pass since 2 < 3, and 0 to 3 fail. The "saturated" row passes with its huge position because
  // its span is 0. In "thirds" the width 66.67 is rounded to 67.
  const Row rows[] = {
      {"example", {100, 20, 200, 30}, 10, {2, 3, 4}, "{140,20,60,30}", false},
      {"exact fit", {100, 20, 200, 30}, 3, {0, 2}, "{100,20,200,30}", false},
      {"one past", {100, 20, 200, 30}, 3, {0, 3}, "{0,0,0,0}", true},
      {"no chars", {100, 20, 200, 30}, 0, {0}, "{0,0,0,0}", true},
      {"thirds", {0, 5, 100, 10}, 3, {1, 2}, "{33,5,67,10}", false},
      // 8 / 13 x 1000003 is 615386.46 exactly, 615386.5 in single precision.
      {"single precision", {0, 0, 1000003, 10}, 13, {8}, "{615387,0,76923,10}", false},
      // Positions far past the characters saturate rather than overflow.
      {"saturated", {0, 0, 1000000, 10}, 2, {2000000000}, "{2147483647,0,500000,10}", false},
  };
  PostProcesser post(kLabels);
  for (const Row &r : rows) {
    Textline source;
    source.childs.resize(1);
    source.childs[0].roi = r.roi;
    source.childs[0].char_scores.assign(r.chars, 0.5f);
    std::vector<Token> tokens;
    std::vector<std::string> labels;
    for (size_t k = 0; k < r.positions.size(); ++k) {
      tokens.push_back(Token{0, r.positions[k], tokens_test::kLetterA});
      // Only the last token gets E-PER, so every row forms a single chunk that closes at its end,
      // also when it has just one token.
      labels.push_back(k + 1 == r.positions.size() ? "E-PER" : "I-PER");
    }
    LogCapture log;
    Textline result;
    ASSERT_TRUE(post.Process(Tags(labels), tokens, &tokenizer, &source, &result)) << r.name;
    // PER comes first because it has the segment; LOC follows without one.
    ASSERT_EQ(result.childs.size(), 2u) << r.name;
    const Textline &segment = result.childs[0].childs.at(0);
    EXPECT_EQ(Show(segment.roi), r.box) << r.name;
    // The box follows the roi.
    const Pelora::TANSY::Box box = Pelora::TANSY::BoxFromRoi(segment.roi);
    // Compared with the conversion rather than with fixed numbers, because in the "saturated" row
    // left plus width passes the int32 range.
    EXPECT_EQ(segment.box.right, box.right) << r.name;
    EXPECT_EQ(segment.box.bottom, box.bottom) << r.name;
    EXPECT_EQ(segment.box.left, segment.roi.left) << r.name;
    // The message has the source line between prefix and suffix. Checking only both ends keeps the
    // test independent of where the check stands.
    const std::string prefix = std::string("[") + kPath + "][";
    const std::string suffix = "] end >= start && end - start < char_count\n";
    bool logged = false;
    for (const auto &line : log.lines()) {
      logged |= line.level == PELORA_LOG_ERR && line.text.rfind(prefix, 0) == 0 &&
                line.text.size() > suffix.size() &&
                line.text.compare(line.text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    // Equality covers both directions: a refused row must log the check, and an accepted row must
    // not.
    EXPECT_EQ(logged, r.refused) << r.name;
  }
}

TEST_F(PostProcesserTest, ASegmentOverTwoChildrenTakesTheFirstChildsBox) {
  PostProcesser post(kLabels);
  Textline source;
  // The children differ in left and top, so the resulting box shows which one was used.
  for (int k = 0; k < 3; ++k) {
    Textline child;
    child.roi = pelora_area2d_t{100 * k, 10 * k, 100, 10};
    child.char_scores.assign(10, 1.0f);
    source.childs.push_back(child);
  }
  // The first token lies in child 2 and the other two in child 0, so token order and child order
  // disagree.
  const std::vector<Token> tokens = {{2, 5, tokens_test::kLetterA}, {0, 1, tokens_test::kLetterA},
                                     {0, 3, tokens_test::kLetterA}};
  LogCapture log;
  Textline result;
  ASSERT_TRUE(post.Process(Tags({"B-LOC", "I-LOC", "E-LOC"}), tokens, &tokenizer, &source,
                           &result));
  EXPECT_TRUE(log.has(PELORA_LOG_WRN, "one segment spans two textlines, roi will use the first\n"));
  ASSERT_EQ(Show(result), "LOC[aaa] PER[]");
  // Child 0 wins, the lowest index and not the first token's child. Its characters are 10 wide and
  // its tokens stand at 1 and 3, which gives left 10 and width 30. The token in child 2 adds to
  // the text but not to the box.
  EXPECT_EQ(Show(result.childs[0].childs[0].roi), "{10,0,30,10}");
}

TEST_F(PostProcesserTest, TokensNamingNoChildKeepAZeroBox) {
  PostProcesser post(kLabels);
  const Textline source = Source();
  // The source has one child, so -1 and 1 miss it on either side.
  const std::vector<Token> tokens = {{-1, 0, tokens_test::kLetterA}, {1, 0, tokens_test::kLetterA}};
  // The cast gives both list elements the same type, which the deduced initializer list needs.
  for (const Textline *from : {&source, static_cast<const Textline *>(nullptr)}) {
    LogCapture log;
    Textline result;
    ASSERT_TRUE(post.Process(Tags({"B-PER", "E-PER"}), tokens, &tokenizer, from, &result));
    EXPECT_EQ(Show(result), "PER[aa] LOC[]");
    EXPECT_EQ(Show(result.childs[0].childs[0].roi), "{0,0,0,0}");
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(PostProcesserTest, NullTokenizerOrResultFails) {
  PostProcesser post(kLabels);
  const Textline source = Source();
  Textline result;
  LogCapture log;
  EXPECT_FALSE(post.Process(Tags({"S-PER"}), Letters(1), nullptr, &source, &result));
  EXPECT_FALSE(post.Process(Tags({"S-PER"}), Letters(1), &tokenizer, &source, nullptr));
  // One record per failed call, tokenizer first, as the index checks below assume.
  ASSERT_EQ(log.lines().size(), 2u);
  const std::string prefix = std::string("[") + kPath + "][";
  EXPECT_EQ(log.lines()[0].text.rfind(prefix, 0), 0u);
  EXPECT_NE(log.lines()[0].text.find("] tokenizer\n"), std::string::npos);
  EXPECT_NE(log.lines()[1].text.find("] results\n"), std::string::npos);
  // The refused calls must leave the caller's result as it was.
  EXPECT_TRUE(result.childs.empty());
}

TEST_F(PostProcesserTest, TextThatIsNotUtf8IsLeftEmpty) {
  // Vocabulary pieces are package data: this one is half of a character.
  Tokenizer cut("[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\n\xE4\xB8\n", 0.66f);
  PostProcesser post(kLabels);
  const Textline source = Source();
  LogCapture log;
  Textline result;
  // Token id 5 is the sixth vocabulary line, the cut piece after the five special ones.
  ASSERT_TRUE(post.Process(Tags({"S-PER"}), {Token{0, 2, 5}}, &cut, &source, &result));
  EXPECT_EQ(Show(result), "PER[] LOC[]");
  // The segment itself survives with its box: position 2 at 10 pixels per character gives left 20.
  // Only its text is dropped.
  ASSERT_EQ(result.childs[0].childs.size(), 1u);
  EXPECT_EQ(Show(result.childs[0].childs[0].roi), "{20,0,10,10}");
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "segment text of PER is not UTF-8, left empty\n"));
}

TEST(PostProcesserDictionaryTest, MemberNamesAndValues) {
  LogCapture log;
  // The size message is a debug record, so the level has to be lowered before the constructor
  // runs.
  pelora_log_set_level(PELORA_LOG_DBG);
  PostProcesser post(R"({" 7": "S-A", "+3": "S-B", "-2": "S-C", "x": "S-D", "12ab": "S-E",)"
                     R"( "99999999999": "S-F", "-99999999999": "S-G", "5": 5, "6": "B-H",)"
                     R"( "6": "S-I"})");
  // Names are read as leading integers: blanks and a sign are accepted, reading stops at the first
  // other character, so "12ab" is 12 and "x" is 0, and values out of range stop at the int32
  // limits. Ten members give nine entries because "6" appears twice and the later label wins.
  const std::map<int32_t, std::string> expected = {
      {7, "S-A"}, {3, "S-B"}, {-2, "S-C"}, {0, "S-D"}, {12, "S-E"}, {2147483647, "S-F"},
      {-2147483647 - 1, "S-G"}, {5, ""}, {6, "S-I"}};
  EXPECT_EQ(post.label_dict, expected);
  // Types come from every label in document order, the replaced one too; the empty label
  // (from the number) is a chunk of type "_".
  EXPECT_EQ(post.entity_types,
            (std::set<std::string>{"A", "B", "C", "D", "E", "F", "G", "H", "I", "_"}));
  EXPECT_TRUE(log.has(PELORA_LOG_DBG, "label_dict size: 9\n"));
}

TEST_F(PostProcesserTest, AnEmptyOrUnparsableDictionaryMakesEveryTagOutside) {
  const Textline source = Source();
  // Broken text, empty containers, an array and null must all end the same way: no labels, no
  // types and one error.
  for (const char *text : {"", "{", "{}", "[]", "null", "{\"0\": "}) {
    LogCapture log;
    PostProcesser post(text);
    EXPECT_TRUE(post.label_dict.empty()) << text;
    EXPECT_TRUE(post.entity_types.empty()) << text;
    ASSERT_EQ(log.lines().size(), 1u) << text;
    EXPECT_EQ(log.lines()[0].level, PELORA_LOG_ERR);
    EXPECT_EQ(log.lines()[0].text.rfind(std::string("[") + kPath + "][", 0), 0u);
    EXPECT_NE(log.lines()[0].text.find("] !json.Empty()\n"), std::string::npos);

    // Drops the constructor's error so that the count below covers Process alone.
    log.clear();
    Textline result;
    ASSERT_TRUE(post.Process({1, 4}, Letters(2), &tokenizer, &source, &result)) << text;
    // With no known types there are not even empty type children, unlike the results from kLabels.
    EXPECT_TRUE(result.childs.empty()) << text;
    EXPECT_EQ(log.lines().size(), 2u) << text;  // one per tag
  }
}

}  // namespace
