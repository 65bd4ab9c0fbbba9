// Helpers shared by the fennel tests: vocabularies, generated text and the out-of-process models
// (bert_reference.py and the npm oracle) that answer "V <hex>" / "T <hex>" request lines.
#ifndef PELORA_TANSY_TESTS_FENNEL_TEST_SUPPORT_H_
#define PELORA_TANSY_TESTS_FENNEL_TEST_SUPPORT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fennel/bert_tokenizer.h"

namespace fennel_test {

// The five special tokens, "[PAD]" first so that it is id 0.
const std::vector<std::string> &SpecialTokens();

// One token per line, the special tokens first.
std::string VocabText(const std::vector<std::string> &tokens);

// Ids of tokens in a vocabulary made by VocabText(vocab).
std::vector<int32_t> IdsOf(const std::vector<std::string> &vocab,
                           const std::vector<std::string> &tokens);

std::unique_ptr<fennel::BertTokenizer> LoadedTokenizer(const std::string &vocab_text);

std::string Utf8(uint32_t code_point);
std::string Repeat(const std::string &s, int n);
std::vector<uint32_t> Range(uint32_t first, uint32_t last);

// Deterministic on every platform (std distributions are not).
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  template <typename T>
  const T &Pick(const std::vector<T> &v) { return v[Below(static_cast<uint32_t>(v.size()))]; }

 private:
  uint64_t state_;
};

// A batch of requests for one of the out-of-process models.
class Requests {
 public:
  void Vocab(const std::string &text) { Add('V', text); }
  void Text(const std::string &text) { Add('T', text); ++texts_; }
  std::size_t texts() const { return texts_; }
  const std::string &lines() const { return lines_; }

 private:
  void Add(char kind, const std::string &payload);
  std::string lines_;
  std::size_t texts_ = 0;
};

// Runs `command` (already quoted for the shell) with the requests on its standard input and
// returns one id list per text request. Failures are reported through gtest; the result then
// holds fewer lists than requested.
std::vector<std::vector<int32_t>> RunModel(const std::string &command, const Requests &requests);

// Compares Encode's ids with a model's answers text by text, reporting the first few that differ.
void ExpectSameIds(const std::vector<std::string> &texts,
                   const std::vector<std::vector<int32_t>> &encoded,
                   const std::vector<std::vector<int32_t>> &answers, const char *model);

std::string ShellQuote(const std::string &s);
std::string Hex(const std::string &bytes);
std::string IdsText(const std::vector<int32_t> &ids);

}  // namespace fennel_test

#endif  // PELORA_TANSY_TESTS_FENNEL_TEST_SUPPORT_H_
