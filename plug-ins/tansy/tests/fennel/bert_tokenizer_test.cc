/*
 * Tests how a BERT tokenizer turns text into ids, reads its vocabulary and maps between tokens and
 * ids. The encoding table pairs each text with a small vocabulary numbered from 5, after the
 * special tokens, and results are compared as ids, not strings. The vocabulary tests also look
 * into a tokenizer after LoadVocab has returned false, since its entries stay usable. The file
 * tests write vocabularies into a temporary directory of their own and load them by wide path.
 */
#include "fennel/bert_tokenizer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "fennel_test_support.h"

namespace {

using fennel::BertTokenizer;
using fennel_test::LoadedTokenizer;
using fennel_test::Repeat;
using fennel_test::Utf8;
using fennel_test::VocabText;

// Three separate jamo: the Hangul case finds this entry only if the syllable is decomposed before
// the lookup.
const std::string kJamoHan = Utf8(0x1112) + Utf8(0x1161) + Utf8(0x11AB);  // NFD of U+D55C
// The bytes are D0 B4; one case splits the letter between them, others use it to tell a limit in
// bytes from one in letters.
const std::string kDe = Utf8(0x0434);                                       // two bytes

struct EncodeCase {
  const char *name;
  std::vector<std::string> vocab;     // after the special tokens, ids from 5 on
  std::string text;
  std::vector<std::string> expected;  // tokens of the expected ids
};

// Many vocabularies hold decoys, so that a wrong split gives other ids instead of passing: with
// "b" and "##b" both present, a space must lead to "b" and a removed character to "##b". The word
// limit is 100 bytes: 50 two-byte letters still match, while 51 make 102 bytes and give [UNK]
// although the whole word is listed. An empty expected list after malformed UTF-8 means that even
// the good text before it yields nothing.
const std::vector<EncodeCase> &EncodeCases() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::vector<EncodeCase> cases = {
      {"empty", {"a"}, "", {}},
      {"whitespace_only", {"a"}, " \t\r\n  ", {}},
      {"whitespace_collapsed", {"hello", "world"}, "  hello \t\r\n world  ", {"hello", "world"}},
      {"nul_ends_text", {"hello", "world"}, std::string("hello\0world", 11), {"hello"}},
      {"invalid_after_nul_ignored", {"a"}, std::string("a\0\xff", 3), {"a"}},
      {"hello_world", {"hello", ",", "world", "!"}, "Hello, World!", {"hello", ",", "world", "!"}},
      {"accent_split_and_dropped", {"cafe"}, "Caf\xc3\xa9", {"cafe"}},
      {"accented_capitals", {"ecole"}, "\xc3\x89" "COLE", {"ecole"}},
      {"greek_capital_kept", {Utf8(0x3C3), Utf8(0x3A3)}, Utf8(0x3A3), {Utf8(0x3A3)}},
      {"cyrillic_capital_kept", {kDe, Utf8(0x414)}, Utf8(0x414), {Utf8(0x414)}},
      {"cjk_one_word_each", {Utf8(0x4E2D), Utf8(0x6587), "##" + Utf8(0x6587)},
       Utf8(0x4E2D) + Utf8(0x6587), {Utf8(0x4E2D), Utf8(0x6587)}},
      {"cjk_range_ends", {"a", Utf8(0x3400), Utf8(0x4DBF), Utf8(0x9FFF), Utf8(0xFAFF)},
       "a" + Utf8(0x3400) + Utf8(0x4DBF) + Utf8(0x9FFF) + Utf8(0xFAFF),
       {"a", Utf8(0x3400), Utf8(0x4DBF), Utf8(0x9FFF), Utf8(0xFAFF)}},
      {"past_cjk_ranges_joined", {"a", "##" + Utf8(0x4DC0), "##" + Utf8(0xA000)},
       "a" + Utf8(0x4DC0) + Utf8(0xA000), {"a", "##" + Utf8(0x4DC0), "##" + Utf8(0xA000)}},
      {"kana_not_separated", {Utf8(0x3042), "##" + Utf8(0x30AB)}, Utf8(0x3042) + Utf8(0x30AB),
       {Utf8(0x3042), "##" + Utf8(0x30AB)}},
      {"hangul_decomposed_not_separated", {"a", "##" + kJamoHan}, "a" + Utf8(0xD55C),
       {"a", "##" + kJamoHan}},
      {"fullwidth_comma_punctuation", {"a", Utf8(0xFF0C), "b", "##b", "##" + Utf8(0xFF0C)},
       "a" + Utf8(0xFF0C) + "b", {"a", Utf8(0xFF0C), "b"}},
      {"euro_not_punctuation", {"a", Utf8(0x20AC), "##" + Utf8(0x20AC), "b", "##b"},
       "a" + Utf8(0x20AC) + "b", {"a", "##" + Utf8(0x20AC), "##b"}},
      {"ascii_symbols_punctuation", {"a", "$", "+", "<", "=", ">", "^", "`", "|", "~"},
       "a$+<=>^`|~a", {"a", "$", "+", "<", "=", ">", "^", "`", "|", "~", "a"}},
      {"no_break_space_splits", {"a", "b", "##b"}, "a" + Utf8(0xA0) + "b", {"a", "b"}},
      {"ideographic_space_splits", {"a", "b", "##b"}, "a" + Utf8(0x3000) + "b", {"a", "b"}},
      {"zero_width_space_removed", {"a", "b", "##b"}, "a" + Utf8(0x200B) + "b", {"a", "##b"}},
      {"controls_removed", {"ab"}, "a\x01" + Utf8(0x85) + Utf8(0xFFFD) + "b\x7f", {"ab"}},
      {"line_separator_kept_in_word", {"a", "##" + Utf8(0x2028), "##b"}, "a" + Utf8(0x2028) + "b",
       {"a", "##" + Utf8(0x2028), "##b"}},
      {"surrogate_pair_in_word", {"a", "##" + Utf8(0x1F600), "##b"}, "a" + Utf8(0x1F600) + "b",
       {"a", "##" + Utf8(0x1F600), "##b"}},
      // Both halves read as surrogates, so a supplementary mark is not dropped.
      {"supplementary_mark_kept", {"a", "##" + Utf8(0x1D167)}, "a" + Utf8(0x1D167),
       {"a", "##" + Utf8(0x1D167)}},
      {"word_of_100_bytes", {Repeat("a", 100)}, Repeat("a", 100), {Repeat("a", 100)}},
      {"word_of_101_bytes", {Repeat("a", 101), "a", "##a"}, Repeat("a", 101), {"[UNK]"}},
      {"word_of_100_bytes_in_50_letters", {Repeat(kDe, 50)}, Repeat(kDe, 50), {Repeat(kDe, 50)}},
      {"word_of_102_bytes_in_51_letters", {Repeat(kDe, 51), kDe, "##" + kDe}, Repeat(kDe, 51),
       {"[UNK]"}},
      {"word_pieces", {"un", "##aff", "##able"}, "unaffable", {"un", "##aff", "##able"}},
      {"unmatched_tail_dropped", {"ab"}, "abx", {"ab"}},
      {"no_prefix_unknown", {"ab"}, "xyz", {"[UNK]"}},
      {"candidate_ends_inside_character", {kDe + "\xd0", "##\xb4"}, kDe + kDe,
       {kDe + "\xd0", "##\xb4"}},
      {"invalid_byte", {"ab"}, "ab\xff", {}},
      {"overlong_encoding", {"a"}, "a\xc0\x80", {}},
      {"lone_surrogate_in_three_bytes", {"a", "b"}, "a\xed\xa0\x80" "b", {}},
      {"truncated_sequence", {"a"}, "a\xe4\xb8", {}},
  };
  return cases;
}

TEST(BertTokenizerEncode, EdgeCases) {
  for (const EncodeCase &c : EncodeCases()) {
    SCOPED_TRACE(c.name);
    // A fresh tokenizer per case, as the same id stands for different tokens from one vocabulary
    // to the next.
    auto tokenizer = LoadedTokenizer(VocabText(c.vocab));
    // For "unaffable" the pieces un, ##aff and ##able are entries 0, 1 and 2 of the case's list,
    // hence ids 5, 6 and 7.
    EXPECT_EQ(tokenizer->Encode(c.text), fennel_test::IdsOf(c.vocab, c.expected));
  }
}

// Texts of one code point keep their ids after the first encoding: asked again, each gives the
// same ids as a fresh tokenizer, until another vocabulary loads.
TEST(BertTokenizerEncode, OneCodePointKeepsItsIdsUntilAnotherVocabularyLoads) {
  const std::vector<std::string> vocab = {Utf8(0x4E2D), "e", "##e", Utf8(0xFF0C), "a"};
  // Covers a direct hit, an accent that is dropped (giving "e", id 6), characters that yield no
  // ids, and ones missing from the vocabulary.
  const std::string texts[] = {Utf8(0x4E2D), "\xc3\xa9", Utf8(0xFF0C), Utf8(0x200B), "a", "?",
                               Utf8(0x6587), std::string(1, '\0')};
  auto kept = LoadedTokenizer(VocabText(vocab));
  // The second round asks for texts already encoded once, where a remembered result could differ
  // from a fresh one.
  for (int round = 0; round < 2; ++round)
    for (const std::string &t : texts)
      EXPECT_EQ(kept->Encode(t), LoadedTokenizer(VocabText(vocab))->Encode(t)) << round << t;
  // U+4E2D moves from id 5 to id 7 here, so an id kept from the old vocabulary would show.
  const std::vector<std::string> other = {"a", "e", Utf8(0x4E2D)};
  ASSERT_TRUE(kept->LoadVocab(VocabText(other)));
  EXPECT_EQ(kept->Encode(Utf8(0x4E2D)), fennel_test::IdsOf(other, {Utf8(0x4E2D)}));
  EXPECT_EQ(kept->Encode("\xc3\xa9"), fennel_test::IdsOf(other, {"e"}));
}

TEST(BertTokenizerEncode, UnknownTokenMissingThrowsOnlyWhenNeeded) {
  BertTokenizer tokenizer;
  // Without [UNK] the load reports false, yet the entries remain: four special tokens take 0 to 3
  // and "ab" gets 4.
  EXPECT_FALSE(tokenizer.LoadVocab("[PAD]\n[CLS]\n[SEP]\n[MASK]\nab\n"));
  EXPECT_EQ(tokenizer.Encode("ab ab"), (std::vector<int32_t>{4, 4}));
  EXPECT_TRUE(tokenizer.Encode("").empty());
  EXPECT_THROW(tokenizer.Encode("xyz"), std::out_of_range);
  // One byte over the word limit, so this needs the unknown id too.
  EXPECT_THROW(tokenizer.Encode(std::string(101, 'a')), std::out_of_range);
  EXPECT_THROW(tokenizer.TokenToId("xyz"), std::out_of_range);
  EXPECT_THROW(tokenizer.GetUnkId(), std::out_of_range);
}

TEST(BertTokenizerVocab, LineEndsAndBlankLines) {
  BertTokenizer tokenizer;
  // Blank lines take no id, and carriage returns before the line end are stripped, even two of
  // them after [SEP]. The last line counts without a line end.
  EXPECT_TRUE(tokenizer.LoadVocab(
      "\n\n[PAD]\r\n[UNK]\r\n\r\n[CLS]\n\n[SEP]\r\r\n[MASK]\n foo\nbar\r\nbar\r\nlast"));
  // Five special tokens, " foo", "bar" twice and "last".
  EXPECT_EQ(tokenizer.GetVocabSize(), 9u);
  EXPECT_EQ(tokenizer.GetPadId(), 0);
  EXPECT_EQ(tokenizer.GetUnkId(), 1);
  EXPECT_EQ(tokenizer.GetClsId(), 2);
  EXPECT_EQ(tokenizer.GetSepId(), 3);
  EXPECT_EQ(tokenizer.GetMaskId(), 4);
  EXPECT_EQ(tokenizer.TokenToId(" foo"), 5);  // leading spaces belong to the token
  EXPECT_EQ(tokenizer.TokenToId("foo"), 1);
  // A repeated token keeps both entries; lookups find the newer id.
  EXPECT_EQ(tokenizer.TokenToId("bar"), 7);
  EXPECT_EQ(tokenizer.IdToToken(6), "bar");
  EXPECT_EQ(tokenizer.IdToToken(7), "bar");
  EXPECT_EQ(tokenizer.TokenToId("last"), 8);
}

TEST(BertTokenizerVocab, RefusedVocabulariesStayLoaded) {
  struct Case {
    const char *name;
    std::string text;
  };
  // [PAD] must have id 0. When it is repeated at the end, lookups find the newer id 5, so that
  // vocabulary is refused as well. "[MASK] " keeps its trailing space and therefore does not count
  // as [MASK]. Later checks pick cases by index, so the order matters.
  const std::vector<Case> cases = {
      {"pad_not_first", "[UNK]\n[PAD]\n[CLS]\n[SEP]\n[MASK]\n"},
      {"pad_repeated_later", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\n[PAD]\n"},
      {"mask_missing", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n"},
      {"cls_missing", "[PAD]\n[UNK]\n[SEP]\n[MASK]\n"},
      {"special_with_space", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK] \n"},
      {"empty", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BertTokenizer tokenizer;
    EXPECT_FALSE(tokenizer.LoadVocab(c.text));
  }
  BertTokenizer tokenizer;
  EXPECT_FALSE(tokenizer.LoadVocab(cases[0].text));
  EXPECT_EQ(tokenizer.GetVocabSize(), 5u);
  EXPECT_EQ(tokenizer.GetPadId(), 1);
  EXPECT_EQ(tokenizer.TokenToId("[CLS]"), 2);

  BertTokenizer no_mask;
  EXPECT_FALSE(no_mask.LoadVocab(cases[2].text));
  // A missing special token throws when asked for; the others still answer.
  EXPECT_THROW(no_mask.GetMaskId(), std::out_of_range);
  EXPECT_EQ(no_mask.GetSepId(), 3);
}

TEST(BertTokenizerVocab, TokenToIdLengthLimit) {
  // The ids are 5, 6 and 7. The 101-byte entry takes up id 6, but looking it up gives [UNK], id 1.
  auto tokenizer = LoadedTokenizer(VocabText({std::string(100, 'a'), std::string(101, 'a'), "x"}));
  EXPECT_EQ(tokenizer->TokenToId(std::string(100, 'a')), 5);
  EXPECT_EQ(tokenizer->TokenToId(std::string(101, 'a')), 1);
  EXPECT_EQ(tokenizer->TokenToId("x"), 7);
  EXPECT_EQ(tokenizer->TokenToId("X"), 1);  // exact bytes, no normalisation
}

TEST(BertTokenizerVocab, IdToToken) {
  // Only a leading "##" is dropped: id 7 becomes an empty string, while "a##b" stays whole.
  auto tokenizer = LoadedTokenizer(VocabText({"##ing", "#", "##", "a##b"}));
  const int32_t size = static_cast<int32_t>(tokenizer->GetVocabSize());
  // Ids on both sides of the valid range 0 to size - 1, with the int32 extremes, which must give
  // [UNK] and not throw.
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {-1, "[UNK]"}, {0, "[PAD]"}, {5, "ing"}, {6, "#"}, {7, ""}, {8, "a##b"},
      {size - 1, "a##b"}, {size, "[UNK]"}, {INT32_MIN, "[UNK]"}, {INT32_MAX, "[UNK]"},
  };
  for (const auto &c : cases) EXPECT_EQ(tokenizer->IdToToken(c.first), c.second) << c.first;
}

// Gives each test a new directory and removes it afterwards; files made through Write are tracked
// for that.
class BertTokenizerFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so dir_ holds the real path afterwards.
    dir_ = ::testing::TempDir() + "fennel_vocab_XXXXXX";
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
  }
  void TearDown() override {
    // The files go first, as rmdir removes only an empty directory.
    for (const std::string &f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const std::string &name, const std::string &bytes) {
    const std::string path = dir_ + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    files_.push_back(path);
    return path;
  }
  // Widens char by char, which is right for ASCII only; other characters are written as wide
  // literals in the tests.
  static std::wstring Wide(const std::string &ascii) { return std::wstring(ascii.begin(), ascii.end()); }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(BertTokenizerFile, ReadsWidePathAsUtf8) {
  // The name is given as UTF-8 bytes, C3 A9 and E4 B8 AD, which the wide path must be converted to
  // for the file to be found.
  Write("vocab_\xc3\xa9\xe4\xb8\xad.txt", "[PAD]\r\n[UNK]\r\n[CLS]\r\n[SEP]\r\n[MASK]\r\nword\r\n");
  BertTokenizer tokenizer;
  EXPECT_TRUE(tokenizer.LoadVocabFile(Wide(dir_) + L"/vocab_\u00e9\u4e2d.txt"));
  EXPECT_EQ(tokenizer.Encode("Word"), std::vector<int32_t>{5});
}

TEST_F(BertTokenizerFile, RefusedPaths) {
  // The special tokens alone make a vocabulary that loads.
  Write("v", VocabText({}));
  Write("bad", "[PAD]\n");
  struct Case {
    const char *name;
    std::wstring path;
    bool loads;
  };
  // The embedded NUL follows the path of a file that does load, so cutting the path there would
  // wrongly succeed. The last two hold values with no valid UTF-8 form; 0x110000 needs a wchar_t
  // wider than 16 bits.
  const std::vector<Case> cases = {
      {"plain", Wide(dir_ + "/v"), true},
      {"missing", Wide(dir_ + "/none"), false},
      {"folder", Wide(dir_), false},
      {"refused_vocabulary", Wide(dir_ + "/bad"), false},
      {"embedded_nul", Wide(dir_ + "/v") + std::wstring(1, L'\0') + L"x", false},
      {"lone_surrogate", Wide(dir_ + "/") + std::wstring(1, static_cast<wchar_t>(0xD800)), false},
      {"beyond_unicode", Wide(dir_ + "/") + std::wstring(1, static_cast<wchar_t>(0x110000)), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BertTokenizer tokenizer;
    EXPECT_EQ(tokenizer.LoadVocabFile(c.path), c.loads);
  }
}

}  // namespace
