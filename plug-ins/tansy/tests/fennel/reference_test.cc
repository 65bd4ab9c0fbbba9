// Encode against bert_reference.py, a plain model of the same rules run by Debian's python3 over
// the real libutf8proc, on generated text of every character class and on the fuzz corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fennel_test_support.h"
#include "fuzz/fuzz_input.h"
#include "testing/read_file.h"

namespace {

using fennel_test::Requests;
using fennel_test::Rng;
using fennel_test::Range;
using fennel_test::Utf8;

std::vector<uint32_t> Join(std::initializer_list<std::vector<uint32_t>> parts) {
  std::vector<uint32_t> v;
  for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Code point pools by class, which GeneratedText draws from and GeneratedVocab partly turns into
// pieces. controls leaves out tab, LF, CR and NUL: the first three come from the whitespace branch
// of GeneratedText, NUL from InvalidBytes.
struct Alphabet {
  std::vector<uint32_t> controls = Join({Range(1, 8), {0x0B, 0x0C}, Range(0x0E, 0x1F), {0x7F},
                                         Range(0x80, 0x9F)});
  std::vector<uint32_t> formats = Join({{0xAD, 0x600, 0x61C, 0x6DD, 0x180E, 0xFEFF},
                                        Range(0x200B, 0x200F), Range(0x202A, 0x202E),
                                        Range(0x2060, 0x2064), Range(0xFFF9, 0xFFFB)});
  std::vector<uint32_t> marks = Join({Range(0x300, 0x36F), {0x591, 0x5B0, 0x64B, 0x93C, 0xE31},
                                      {0x302A, 0x3099, 0xFE20, 0x20D0}});
  std::vector<uint32_t> spaces = Join({{0x20, 0xA0, 0x1680, 0x202F, 0x205F, 0x3000},
                                       Range(0x2000, 0x200A)});
  // First and last code points of three ideograph ranges, then the neighbours just outside, so
  // that a range test off by one can change an answer.
  std::vector<uint32_t> cjk_edges = {0x3400, 0x4DBF, 0x4E00, 0x9FFF, 0xF900, 0xFAFF,
                                     0x33FF, 0x4DC0, 0x4DFF, 0xA000, 0xF8FF, 0xFB00};
  std::vector<uint32_t> letters =
      Join({Range('a', 'z'), Range('A', 'Z'), Range('0', '9'), Range(0xC0, 0xFF),
            Range(0x391, 0x3A9), Range(0x3B1, 0x3C9), Range(0x410, 0x44F), Range(0x3041, 0x3096),
            Range(0x30A1, 0x30FA), Range(0x627, 0x64A), Range(0x915, 0x939), Range(0xFF21, 0xFF3A),
            {0x1E9E, 0xDF, 0x130, 0x131, 0x1F80, 0x212B, 0x2126, 0xAC00, 0xD55C, 0xD7A3},
            {0x20AC, 0x2028, 0x2029, 0xFFFD, 0xFFFE, 0xFFFF, 0xE000, 0x2160}});
  std::vector<uint32_t> punctuation =
      Join({Range(33, 47), Range(58, 64), Range(91, 96), Range(123, 126), Range(0x2010, 0x2027),
            Range(0x3001, 0x3003), Range(0x3008, 0x3011), Range(0xFF01, 0xFF0F), {0xA1, 0xBF, 0xB7},
            {0x55A, 0x60C, 0x964, 0x2E2E, 0xFE4F, 0xFF3F}});
  std::vector<uint32_t> supplementary = {0x10000, 0x1F600, 0x1F4A9, 0x20000, 0x2A6DF, 0x1D167,
                                         0x1D400, 0xE0001, 0x10FFFD, 0x2F800, 0x1F1E6};
};

const Alphabet &Chars() {
  static const Alphabet alphabet;
  return alphabet;
}

// Below excludes its argument, so the upper bounds are one past the range: 0x3400 + Below(0x19C0)
// ends at 0x4DBF. The edge pool also yields neighbours that are not ideographs.
uint32_t AnyCjk(Rng &rng) {
  switch (rng.Below(4)) {
    case 0: return 0x3400 + rng.Below(0x4DC0 - 0x3400);
    case 1: return 0xF900 + rng.Below(0xFB00 - 0xF900);
    case 2: return rng.Pick(Chars().cjk_edges);
    default: return 0x4E00 + rng.Below(0xA000 - 0x4E00);
  }
}

// Fragments the decoder and the decomposition must refuse (or stop before, for NUL).
const std::vector<std::string> &InvalidBytes() {
  // Lone, overlong, surrogate, out-of-range and cut-off sequences. The NUL entry needs its
  // explicit length; built from a plain literal the string would be empty.
  static const std::vector<std::string> bytes = {
      "\xff", "\xfe", "\x80", "\xbf", "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe4\xb8",
      "\xed\xa0\x80", "\xed\xbf\xbf", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\xc3",
      std::string("\0", 1)};
  return bytes;
}

// Strings together up to 23 pieces, each of a class chosen by weight; zero pieces gives the empty
// text. The output depends on the order of the draws from rng, so adding or moving a draw changes
// the texts that follow for the same seed.
std::string GeneratedText(Rng &rng) {
  const Alphabet &a = Chars();
  std::string s;
  const uint32_t pieces = rng.Below(24);
  // Drawn once per text: bad bytes can occur in only about 15 texts of 100, and the others are
  // well-formed UTF-8.
  const bool invalid = rng.Chance(15);
  for (uint32_t i = 0; i < pieces; ++i) {
    const uint32_t kind = rng.Below(100);
    if (kind < 22) {
      s += Utf8(rng.Pick(a.letters));
    } else if (kind < 32) {
      static const std::vector<std::string> words = {"un", "aff", "able", "hello", "World", "ab",
                                                     "xyz", "ing", "Caf\xc3\xa9"};
      s += rng.Pick(words);
    } else if (kind < 42) {
      s += Utf8(AnyCjk(rng));
    } else if (kind < 52) {
      s += Utf8(rng.Pick(a.punctuation));
    } else if (kind < 60) {
      s += Utf8(rng.Pick(a.spaces));
    } else if (kind < 66) {
      s += std::string(1 + rng.Below(3), " \t\r\n"[rng.Below(4)]);
    } else if (kind < 72) {
      s += Utf8(rng.Pick(a.marks));
    } else if (kind < 77) {
      s += Utf8(rng.Pick(a.formats));
    } else if (kind < 82) {
      s += Utf8(rng.Pick(a.controls));
    } else if (kind < 88) {
      s += Utf8(rng.Pick(a.supplementary));
    } else if (kind < 92) {
      // Words at the length limit, in one- and two-byte letters.
      const uint32_t n = 98 + rng.Below(5);
      // n is 98 to 102, and n / 2 gives 49 to 51 two-byte letters, so both scripts span 98 to 102
      // bytes, around the word limit of 100.
      const bool cyrillic = rng.Chance(50);
      for (uint32_t k = 0; k < (cyrillic ? n / 2 : n); ++k) s += cyrillic ? Utf8(0x434) : "a";
    } else if (kind < 96) {
      s += Utf8(0xFF0C);
    } else if (invalid) {
      s += rng.Pick(InvalidBytes());
    } else {
      // Stops at U+D7FF, before the surrogates, so the bytes stay valid UTF-8.
      s += Utf8(0x80 + rng.Below(0xD800 - 0x80));  // anything else in the BMP
    }
  }
  return s;
}

// Most generated characters have a piece and a continuation, some only one of them, a few
// vocabulary lines end inside a character, and blank lines, CR LF and repeats are mixed in.
std::string GeneratedVocab(Rng &rng) {
  const Alphabet &a = Chars();
  std::string text = "[PAD]\r\n[UNK]\n\n[CLS]\n[SEP]\n[MASK]\n";
  std::vector<uint32_t> all = Join({a.letters, a.punctuation, a.supplementary, a.cjk_edges});
  for (int i = 0; i < 3000; ++i) all.push_back(AnyCjk(rng));
  for (const uint32_t c : all) {
    // ASCII capitals are written in lower case, the form Encode looks up; 'A' (65) and 'a' both
    // give the piece "a", which is one source of repeated lines.
    std::string piece = Utf8(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (!rng.Chance(10)) text += piece + "\n";
    if (!rng.Chance(15)) text += "##" + piece + (rng.Chance(5) ? "\r\n" : "\n");
  }
  // "\xd0\xb4\xd0" is U+0434 plus the first byte of another two-byte letter, and "##\xb4" is a
  // lone continuation byte: pieces on which a match by bytes could end inside a character.
  for (const char *w : {"un", "##aff", "##able", "hello", "world", "ab", "cafe", "##ing", "ab",
                        "\xd0\xb4\xd0", "##\xb4", "\xe4\xb8", "##\xe4", "\n\n"}) {
    text += std::string(w) + "\n";
  }
  // Whole words of 100 and 101 bytes, then of 98, 100 and 102 bytes in U+0434. With the over-long
  // ones in the vocabulary, the length limit and not a missing piece decides their result.
  text += std::string(100, 'a') + "\n" + std::string(101, 'a') + "\n";
  for (int n = 49; n <= 51; ++n) {
    std::string word;
    for (int k = 0; k < n; ++k) word += Utf8(0x434);
    text += word + "\n";
  }
  return text;
}

std::vector<std::string> FuzzInputs() {
  std::vector<std::string> inputs;
  for (const char *dir : {FENNEL_FUZZ_CORPUS, FENNEL_FUZZ_WORK_CORPUS}) {
    std::error_code error;
    // The error_code overload reports a missing directory as false instead of throwing, so an
    // absent corpus is skipped.
    if (!std::filesystem::is_directory(dir, error)) continue;
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes the index of an input repeatable.
    std::sort(files.begin(), files.end());
    for (const auto &f : files) {
      inputs.push_back(pelora_testing::readFile(f.string()));
    }
  }
  return inputs;
}

const std::string &ReferenceCommand() {
  static const std::string command = fennel_test::ShellQuote(FENNEL_TEST_PYTHON) + " " +
                                     fennel_test::ShellQuote(FENNEL_REFERENCE_SCRIPT) + " " +
                                     fennel_test::ShellQuote(FENNEL_UTF8PROC_LIBRARY);
  return command;
}

TEST(BertTokenizerReference, GeneratedText) {
  // One fixed seed drives the vocabulary and then the texts, so a failure repeats on the next run.
  Rng rng(0x66656E6E656Cull);
  const std::string vocab = GeneratedVocab(rng);
  fennel::BertTokenizer tokenizer;
  ASSERT_TRUE(tokenizer.LoadVocab(vocab));

  Requests requests;
  // Sent once for all the texts that follow, while FuzzCorpus sends a new vocabulary before each
  // text.
  requests.Vocab(vocab);
  std::vector<std::string> texts;
  std::vector<std::vector<int32_t>> encoded;
  for (int i = 0; i < 20000; ++i) {
    texts.push_back(GeneratedText(rng));
    requests.Text(texts.back());
    encoded.push_back(tokenizer.Encode(texts.back()));
  }
  fennel_test::ExpectSameIds(texts, encoded, fennel_test::RunModel(ReferenceCommand(), requests),
                             "reference");
}

TEST(BertTokenizerReference, FuzzCorpus) {
  const std::vector<std::string> inputs = FuzzInputs();
  ASSERT_FALSE(inputs.empty()) << "no seeds in " << FENNEL_FUZZ_CORPUS;
  Requests requests;
  std::vector<std::string> texts;
  std::vector<std::vector<int32_t>> encoded;
  for (const std::string &input : inputs) {
    const fennel_fuzz::Input in =
        fennel_fuzz::Split(reinterpret_cast<const uint8_t *>(input.data()), input.size());
    fennel::BertTokenizer tokenizer;
    // The result is ignored because corpus bytes need not form a usable vocabulary; the reference
    // must then agree on what Encode gives after a refused load. A new tokenizer per input keeps
    // an earlier vocabulary out.
    tokenizer.LoadVocab(in.vocab);
    texts.push_back(in.text);
    encoded.push_back(tokenizer.Encode(in.text));
    requests.Vocab(in.vocab);
    requests.Text(in.text);
  }
  fennel_test::ExpectSameIds(texts, encoded, fennel_test::RunModel(ReferenceCommand(), requests),
                             "reference");
}

}  // namespace
