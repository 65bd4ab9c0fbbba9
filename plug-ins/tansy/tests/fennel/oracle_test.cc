// Encode against the published BERT pipeline of the npm package @huggingface/tokenizers (pinned
// in oracle/package-lock.json, run by nodejs) where the two are meant to agree, and a table of
// the inputs where they differ by design, each side's answer written down.
#include <gtest/gtest.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>


#include "fennel_test_support.h"

namespace {

using fennel_test::Requests;
using fennel_test::Rng;
using fennel_test::Range;
using fennel_test::Repeat;
using fennel_test::Utf8;

const std::string &OracleCommand() {
  static const std::string command = fennel_test::ShellQuote(FENNEL_NODE) + " " +
                                     fennel_test::ShellQuote(FENNEL_ORACLE_DIR "/bert_oracle.mjs");
  return command;
}

// Missing oracle is a failure: the agreement is part of what the tests promise.
::testing::AssertionResult OracleInstalled() {
  const std::string package = FENNEL_ORACLE_DIR "/node_modules/@huggingface/tokenizers/package.json";
  if (access(FENNEL_NODE, X_OK) != 0) {
    return ::testing::AssertionFailure() << "nodejs missing (" << FENNEL_NODE
                                         << "): run scripts/install-deps";
  }
  if (access(package.c_str(), R_OK) != 0) {
    return ::testing::AssertionFailure()
           << "the npm oracle is not installed in " << FENNEL_ORACLE_DIR
           << ": build the target fennel_oracle (runs npm ci, needs the npm registry)";
  }
  return ::testing::AssertionSuccess();
}

bool DecomposesOutsideBmp(uint32_t c) {
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> nfd(
      utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t *>(Utf8(c).c_str())), &std::free);
  return nfd == nullptr || std::strlen(reinterpret_cast<const char *>(nfd.get())) != 3;
}

// The agreement domain: ASCII, BMP CJK (assigned compatibility ideographs only), Latin-1 letters
// with accents in either case, ASCII and CJK punctuation, Zs spaces.
struct Domain {
  Domain() {
    for (uint32_t c = 0xC0; c <= 0xFF; ++c) {
      // Letters without a decomposition (Æ, Ð, Ø, Þ, ß and their small forms) and the signs.
      if (c == 0xC6 || c == 0xD0 || c == 0xD7 || c == 0xD8 || c == 0xDE || c == 0xDF ||
          c == 0xE6 || c == 0xF0 || c == 0xF7 || c == 0xF8 || c == 0xFE) {
        continue;
      }
      accented.push_back(c);
    }
    // Ideographs of every block, sampled so that the vocabulary stays small; compatibility
    // ideographs whose decomposition leaves the BMP are a designed difference (table below).
    Rng rng(0x636A6Bull);
    for (const auto &r : std::vector<std::pair<uint32_t, uint32_t>>{
             {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFA6D}, {0xFA70, 0xFAD9}}) {
      for (const uint32_t c : {r.first, r.second}) cjk.push_back(c);
      for (int i = 0; i < 400; ++i) cjk.push_back(r.first + rng.Below(r.second - r.first + 1));
    }
    std::sort(cjk.begin(), cjk.end());
    cjk.erase(std::unique(cjk.begin(), cjk.end()), cjk.end());
    cjk.erase(std::remove_if(cjk.begin(), cjk.end(), DecomposesOutsideBmp), cjk.end());
    for (const auto &r : std::vector<std::pair<uint32_t, uint32_t>>{
             {33, 47}, {58, 64}, {91, 96}, {123, 126}}) {
      for (uint32_t c = r.first; c <= r.second; ++c) punctuation.push_back(c);
    }
    for (const uint32_t c : {0x3001, 0x3002, 0x3003, 0x3008, 0x3009, 0x300A, 0x300B, 0x300C,
                             0x300D, 0x300E, 0x300F, 0x3010, 0x3011, 0x3014, 0x3015, 0x301C,
                             0x30FB, 0xFF01, 0xFF08, 0xFF09, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B,
                             0xFF1F, 0xFF3B, 0xFF3D, 0xFF5B, 0xFF5D, 0xFF61, 0xFF62, 0xFF63}) {
      punctuation.push_back(c);
    }
    spaces = Range(0x2000, 0x200A);
    for (const uint32_t c : {0x20, 0xA0, 0x1680, 0x202F, 0x205F, 0x3000}) spaces.push_back(c);
  }
  std::vector<uint32_t> accented, cjk, punctuation, spaces;
};

const Domain &Chars() {
  static const Domain domain;
  return domain;
}

std::string Letters(Rng &rng, uint32_t n) {
  std::string s;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t k = rng.Below(100);
    if (k < 15) {
      s += Utf8(rng.Pick(Chars().accented));
    } else if (k < 20) {
      s += static_cast<char>('0' + rng.Below(10));
    } else {
      s += static_cast<char>((rng.Chance(30) ? 'A' : 'a') + rng.Below(26));
    }
  }
  return s;
}

std::string DomainText(Rng &rng) {
  std::string s;
  const uint32_t pieces = rng.Below(16);
  for (uint32_t i = 0; i < pieces; ++i) {
    const uint32_t k = rng.Below(100);
    if (k < 30) {
      s += Letters(rng, 1 + rng.Below(10));
    } else if (k < 33) {
      s += std::string(100 + rng.Below(2), 'a' + rng.Below(26));  // at the limit and one past
    } else if (k < 35) {
      s += Letters(rng, 100 + rng.Below(2));
    } else if (k < 40) {
      static const std::vector<std::string> words = {"unaffable", "Hello", "world", "the"};
      s += rng.Pick(words);
    } else if (k < 55) {
      s += Utf8(rng.Pick(Chars().cjk));
    } else if (k < 70) {
      s += Utf8(rng.Pick(Chars().punctuation));
    } else if (k < 90) {
      s += Utf8(rng.Pick(Chars().spaces));
    } else {
      s += std::string(1 + rng.Below(2), " \t\r\n"[rng.Below(4)]);
    }
  }
  return s;
}

// Every character of the domain and its continuation form, and a few longer pieces.
std::string DomainVocab() {
  std::vector<std::string> tokens = {"un", "##aff", "##able", "hello", "world", "the", "##he"};
  std::vector<uint32_t> chars = Range('a', 'z');
  for (uint32_t c = '0'; c <= '9'; ++c) chars.push_back(c);
  // Precomposed accented letters are listed too, though both sides strip accents before lookups.
  for (const auto *set : {&Chars().accented, &Chars().cjk, &Chars().punctuation}) {
    chars.insert(chars.end(), set->begin(), set->end());
  }
  for (const uint32_t c : chars) {
    tokens.push_back(Utf8(c));
    tokens.push_back("##" + Utf8(c));
  }
  return fennel_test::VocabText(tokens);
}

TEST(BertTokenizerOracle, AgreesOnDomain) {
  ASSERT_TRUE(OracleInstalled());
  const std::string vocab = DomainVocab();
  fennel::BertTokenizer tokenizer;
  ASSERT_TRUE(tokenizer.LoadVocab(vocab));

  Rng rng(0x6F7261636C65ull);
  Requests requests;
  requests.Vocab(vocab);
  std::vector<std::string> texts;
  for (int i = 0; i < 10000; ++i) {
    texts.push_back(DomainText(rng));
    requests.Text(texts.back());
  }
  std::vector<std::vector<int32_t>> encoded;
  for (const std::string &text : texts) encoded.push_back(tokenizer.Encode(text));
  fennel_test::ExpectSameIds(texts, encoded, fennel_test::RunModel(OracleCommand(), requests),
                             "oracle");
}

struct DesignedDifference {
  const char *name;
  std::vector<std::string> vocab;  // after the special tokens
  std::string text;
  std::vector<std::string> ours;    // tokens of Encode's ids
  std::vector<std::string> oracle;  // tokens of the oracle's ids
};

std::vector<std::string> CyrillicPieces() {
  std::vector<std::string> pieces(51, "##" + Utf8(0x434));
  pieces[0] = Utf8(0x434);
  return pieces;
}

const std::vector<DesignedDifference> &DesignedDifferences() {
  const std::string de = Utf8(0x434);
  static const std::vector<DesignedDifference> cases = {
      // An unmatched tail is dropped here; the oracle gives up on the word.
      {"unmatched_tail", {"ab"}, "abx", {"ab"}, {"[UNK]"}},
      // Only ASCII is lower-cased here.
      {"greek_capitals", {Utf8(0x3A3) + Utf8(0x391), Utf8(0x3C3) + Utf8(0x3B1)},
       Utf8(0x3A3) + Utf8(0x391), {Utf8(0x3A3) + Utf8(0x391)}, {Utf8(0x3C3) + Utf8(0x3B1)}},
      {"fullwidth_capitals", {Utf8(0xFF21) + Utf8(0xFF22), Utf8(0xFF41) + Utf8(0xFF42)},
       Utf8(0xFF21) + Utf8(0xFF22), {Utf8(0xFF21) + Utf8(0xFF22)}, {Utf8(0xFF41) + Utf8(0xFF42)}},
      {"capital_sharp_s", {Utf8(0x1E9E), Utf8(0xDF)}, Utf8(0x1E9E), {Utf8(0x1E9E)}, {Utf8(0xDF)}},
      // The word limit counts bytes here and characters there.
      {"cyrillic_102_bytes", {de, "##" + de}, Repeat(de, 51), {"[UNK]"}, CyrillicPieces()},
      // The text ends at NUL here; the oracle drops the NUL.
      {"nul", {"a", "##b", "ab"}, std::string("a\0b", 3), {"a"}, {"ab"}},
      // U+2028 (Zl) is an ordinary character here and whitespace there.
      {"line_separator", {"a", "##" + Utf8(0x2028), "##b", "b"}, "a" + Utf8(0x2028) + "b",
       {"a", "##" + Utf8(0x2028), "##b"}, {"a", "b"}},
      // Only BMP ideographs are separated here, so the surrogate pair stays in its word. This
      // oracle does not separate them either: both answers are the same.
      {"cjk_extension_b", {Utf8(0x20000), "##x", "x"}, Utf8(0x20000) + "x",
       {Utf8(0x20000), "##x"}, {Utf8(0x20000), "##x"}},
      // Ideographs are found after the decomposition here and before it there: U+FAD0
      // decomposes to U+22844, outside the BMP.
      {"compatibility_ideograph_leaving_bmp", {"x", Utf8(0x22844), "##" + Utf8(0x22844), "y", "##y"},
       "x" + Utf8(0xFAD0) + "y", {"x", "##" + Utf8(0x22844), "##y"}, {"x", Utf8(0x22844), "y"}},
  };
  return cases;
}

TEST(BertTokenizerOracle, DesignedDifferences) {
  ASSERT_TRUE(OracleInstalled());
  Requests requests;
  for (const DesignedDifference &c : DesignedDifferences()) {
    requests.Vocab(fennel_test::VocabText(c.vocab));
    requests.Text(c.text);
  }
  const auto answers = fennel_test::RunModel(OracleCommand(), requests);
  ASSERT_EQ(answers.size(), DesignedDifferences().size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const DesignedDifference &c = DesignedDifferences()[i];
    SCOPED_TRACE(c.name);
    const std::vector<int32_t> ours = fennel_test::IdsOf(c.vocab, c.ours);
    const std::vector<int32_t> oracle = fennel_test::IdsOf(c.vocab, c.oracle);

    auto tokenizer = fennel_test::LoadedTokenizer(fennel_test::VocabText(c.vocab));
    EXPECT_EQ(tokenizer->Encode(c.text), ours);
    EXPECT_EQ(answers[i], oracle);
    if (std::string(c.name) != "cjk_extension_b") {
      EXPECT_NE(ours, oracle);
    }
  }
}

}  // namespace
