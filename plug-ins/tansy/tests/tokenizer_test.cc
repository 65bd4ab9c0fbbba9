// The tokenizer facade: the word split, children in reading order and by score, Decode, and the
// facade's life (Init, moves, a facade without a tokenizer).
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "tokenizer.h"
#include "tokens_test_support.h"

namespace {

using Pelora::TANSY::Textline;
using Pelora::TANSY::Token;
using Pelora::TANSY::Tokenizer;
using pelora::testing::LogCapture;
using tokens_test::Child;
using tokens_test::kVocab;
using tokens_test::Show;

// Tokens of a parent whose only child carries the text.
std::vector<Token> ChildTokens(Tokenizer &tokenizer, const std::u16string &content,
                               const std::string &content_utf8 = "") {
  Textline parent;
  parent.childs.push_back(Child(content));
  parent.childs.back().content_utf8 = content_utf8;
  return tokenizer.EncodeTotalTextline(parent);
}

TEST(TokenizerUnitTest, OneUnitToUtf8) {
  struct Row {
    char16_t unit;
    std::string bytes;
  };
  const Row rows[] = {
      {0x0041, "A"},
      {0x007F, "\x7F"},                  // exact fit of one byte
      {0x0080, "\xC2\x80"},              // one past
      {0x07FF, "\xDF\xBF"},              // exact fit of two bytes
      {0x0800, "\xE0\xA0\x80"},          // one past
      {0x4E2D, "\xE4\xB8\xAD"},          // 中
      {0xD800, "\xED\xA0\x80"},          // lone surrogates: the three-byte form, no exception
      {0xDFFF, "\xED\xBF\xBF"},
      {0xFFFF, "\xEF\xBF\xBF"},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(Pelora::TANSY::Utf16UnitToUtf8(r.unit), r.bytes) << std::hex << r.unit;
  }
}

TEST(TokenizerWordsTest, WordSplitTable) {
  Tokenizer tokenizer(kVocab, 0.66f);
  struct Row {
    const char *name;
    std::u16string content;
    std::string content_utf8;
    std::string tokens;  // Show() of the child's tokens
  };
  const Row rows[] = {
      // 'iPhone' lower-cased into two pieces at 0; the space word yields no ids.
      {"iphone", u"iPhone12 中文", "", "{0,0,15}{0,0,16}{0,6,12}{0,7,13}{0,9,10}{0,10,11}"},
      {"comma last", u"abc,", "", "{0,0,8}{0,3,9}"},
      {"cjk last", u"abc中", "", "{0,0,8}{0,3,10}"},
      {"comma inside", u"abc,abc", "", "{0,0,8}{0,3,9}{0,4,8}"},
      {"digits", u"2021", "", "{0,0,13}{0,1,14}{0,2,13}{0,3,12}"},
      {"unknown word", u"xyz a", "", "{0,0,1}{0,4,17}"},
      // Each half of a pair is a word fennel refuses; the letters around keep their places.
      {"above the BMP", u"a\U0001F600b", "", "{0,0,17}{0,3,18}"},
      {"only above the BMP", u"\U00020000", "", ""},
      {"lone surrogate", std::u16string(u"\xD800") + u"a", "", "{0,1,17}"},
      {"utf8 only", u"", "abc,", "{0,0,8}{0,3,9}"},
      {"utf8 above the BMP", u"", "a\xF0\x9F\x98\x80" "b", "{0,0,17}{0,3,18}"},
      {"content wins", u"abc", "\xE4\xB8\xAD", "{0,0,8}"},
      {"neither", u"", "", ""},
  };
  // The second pass reads the ids the facade kept for one-unit words on the first.
  for (int pass = 0; pass < 2; ++pass)
    for (const Row &r : rows) {
      EXPECT_EQ(Show(ChildTokens(tokenizer, r.content, r.content_utf8)), r.tokens)
          << r.name << " pass " << pass;
    }
}

TEST(TokenizerWordsTest, ContentUtf8ThatIsNotUtf8GivesNoTokensAndAWarning) {
  Tokenizer tokenizer(kVocab, 0.66f);
  LogCapture log;
  EXPECT_EQ(Show(ChildTokens(tokenizer, u"", "ab\xFF")), "");
  EXPECT_TRUE(log.has(PELORA_LOG_WRN, "textline content is not UTF-8, not tokenized\n"));
}

TEST(TokenizerWordsTest, ParentContentIsNeverTokenized) {
  Tokenizer tokenizer(kVocab, 0.66f);
  Textline parent;
  parent.content = u"abc";
  parent.content_utf8 = "abc";
  EXPECT_EQ(Show(tokenizer.EncodeTotalTextline(parent)), "");
}

TEST(TokenizerWordsTest, ChildrenInReadingOrderAboveTheMinimumScore) {
  Tokenizer tokenizer(kVocab, 0.66f);
  Textline parent;
  parent.childs.push_back(Child(u"b", 1.0f, 200));
  parent.childs.push_back(Child(u"a", 0.65f, 0));  // below the minimum
  parent.childs.push_back(Child(u"abc", 0.66f, 100));  // equal to it
  parent.childs.push_back(Child(u"2", std::numeric_limits<float>::quiet_NaN(), 300));
  LogCapture log;
  pelora_log_set_level(PELORA_LOG_DBG);
  EXPECT_EQ(Show(tokenizer.EncodeTotalTextline(parent)), "{2,0,8}{0,0,18}{3,0,13}");
  EXPECT_TRUE(log.has(PELORA_LOG_DBG, "EncodeTotalTextline size: 3\n"));
  for (const auto &line : log.lines()) EXPECT_EQ(line.tag, "") << line.text;

  const auto batch = tokenizer.EncodeBatchTextline({parent, Textline(), parent});
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(Show(batch[0]), "{2,0,8}{0,0,18}{3,0,13}");
  EXPECT_EQ(Show(batch[1]), "");
  EXPECT_EQ(Show(batch[2]), Show(batch[0]));
}

TEST(TokenizerDecodeTest, PiecesJoinWithoutSeparators) {
  Tokenizer tokenizer(kVocab, 0.66f);
  const std::vector<int32_t> ids = tokenizer.Encode("unaffable");
  EXPECT_EQ(ids, (std::vector<int32_t>{5, 6, 7}));
  std::vector<Token> tokens;
  for (int32_t id : ids) tokens.push_back(Token{0, 0, id});
  EXPECT_EQ(tokenizer.Decode(tokens), "unaffable");
  EXPECT_EQ(tokenizer.Decode({}), "");
  EXPECT_EQ(tokenizer.Decode({Token{0, 0, 999}, Token{0, 0, -1}}), "[UNK][UNK]");
}

TEST(TokenizerLifeTest, InitKeepsTheFirstTokenizerAndTakesTheNewMinimum) {
  Tokenizer tokenizer(kVocab, 0.5f);
  EXPECT_EQ(tokenizer.GetClsId(), 2);
  EXPECT_EQ(tokenizer.GetPadId(), 0);
  EXPECT_EQ(tokenizer.GetSepId(), 3);
  Textline parent;
  parent.childs.push_back(Child(u"a", 0.8f));
  EXPECT_EQ(Show(tokenizer.EncodeTotalTextline(parent)), "{0,0,17}");

  // Not a vocabulary at all: it is not read.
  EXPECT_TRUE(tokenizer.Init("a\nb\n", 0.9f));
  EXPECT_EQ(tokenizer.Encode("abc"), (std::vector<int32_t>{8}));
  EXPECT_EQ(tokenizer.GetClsId(), 2);
  EXPECT_EQ(Show(tokenizer.EncodeTotalTextline(parent)), "");
}

TEST(TokenizerLifeTest, ABadVocabularyWarnsAndMissingSpecialsThrow) {
  LogCapture log;
  Tokenizer tokenizer("[PAD]\n[UNK]\nabc\n", 0.66f);
  EXPECT_TRUE(log.has(PELORA_LOG_WRN, "Tokenizer init fails, may vocab not found\n"));
  EXPECT_EQ(log.lines().at(0).tag, "");
  EXPECT_EQ(tokenizer.GetPadId(), 0);
  EXPECT_THROW(tokenizer.GetClsId(), std::out_of_range);
  // The tokenizer stays: a second Init does not replace it.
  EXPECT_TRUE(tokenizer.Init(kVocab, 0.66f));
  EXPECT_THROW(tokenizer.GetSepId(), std::out_of_range);
}

TEST(TokenizerLifeTest, AFacadeWithoutTokenizerIsInert) {
  Tokenizer empty;
  EXPECT_EQ(empty.GetClsId(), -1);
  EXPECT_EQ(empty.GetPadId(), -1);
  EXPECT_EQ(empty.GetSepId(), -1);
  EXPECT_TRUE(empty.Encode("abc").empty());
  EXPECT_EQ(empty.Decode({Token{0, 0, 8}}), "");
  Textline parent;
  parent.childs.push_back(Child(u"abc"));
  EXPECT_TRUE(empty.EncodeTotalTextline(parent).empty());
}

TEST(TokenizerLifeTest, MovesHandTheTokenizerOver) {
  Tokenizer first(kVocab, 0.9f);
  Tokenizer second(std::move(first));
  EXPECT_EQ(first.GetClsId(), -1);  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_EQ(second.GetClsId(), 2);

  Textline parent;
  parent.childs.push_back(Child(u"a", 0.8f));
  Tokenizer third(kVocab, 0.1f);
  EXPECT_EQ(Show(third.EncodeTotalTextline(parent)), "{0,0,17}");
  third = std::move(second);  // the minimum score 0.9 comes along
  EXPECT_EQ(second.GetClsId(), -1);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(third.GetClsId(), 2);
  EXPECT_EQ(Show(third.EncodeTotalTextline(parent)), "");

  Tokenizer &alias = third;
  third = std::move(alias);
  EXPECT_EQ(third.GetClsId(), 2);
  EXPECT_EQ(third.Encode("abc"), (std::vector<int32_t>{8}));
}

}  // namespace
