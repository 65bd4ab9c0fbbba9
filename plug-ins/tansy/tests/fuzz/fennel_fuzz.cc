// libFuzzer target: any bytes as a vocabulary, then a vocabulary and a text through Encode (see
// fuzz_input.h). Every id must name a vocabulary entry, and the loading rules must hold.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "fennel/bert_tokenizer.h"
#include "fuzz_input.h"

namespace {

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "fennel_fuzz: %s\n", what);
  std::abort();
}

void CheckVocab(const std::string &text) {
  fennel::BertTokenizer tokenizer;
  const bool loaded = tokenizer.LoadVocab(text);
  const std::size_t size = tokenizer.GetVocabSize();
  for (std::size_t id = 0; id < size && id < 64; ++id) {
    const std::string token = tokenizer.IdToToken(static_cast<int32_t>(id));
    if (token.size() > text.size()) Fail("token longer than the vocabulary text");
  }
  if (loaded) {
    // A loaded vocabulary holds every special token and "[PAD]" is id 0.
    if (tokenizer.GetPadId() != 0) Fail("loaded vocabulary with [PAD] not at 0");
    for (const int32_t id : {tokenizer.GetUnkId(), tokenizer.GetClsId(), tokenizer.GetSepId(),
                             tokenizer.GetMaskId()}) {
      if (id < 0 || static_cast<std::size_t>(id) >= size) Fail("special id out of range");
    }
    if (tokenizer.IdToToken(static_cast<int32_t>(size)) != "[UNK]") Fail("id past the end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CheckVocab(std::string(reinterpret_cast<const char *>(data), size));

  const fennel_fuzz::Input in = fennel_fuzz::Split(data, size);
  fennel::BertTokenizer tokenizer;
  tokenizer.LoadVocab(in.vocab);
  const std::size_t vocab_size = tokenizer.GetVocabSize();
  const std::vector<int32_t> ids = tokenizer.Encode(in.text);
  for (const int32_t id : ids) {
    if (id < 0 || static_cast<std::size_t>(id) >= vocab_size) Fail("id outside the vocabulary");
    tokenizer.IdToToken(id);
  }
  // Every word yields at least one id ("[UNK]" or its first piece); refused text yields none.
  std::vector<std::string> words;
  const bool valid = fennel::BertTokenizer::SplitWords(in.text, &words);
  if (!valid && !ids.empty()) Fail("ids for text refused as invalid");
  if (ids.size() < words.size()) Fail("a word without an id");
  for (const std::string &word : words) {
    if (word.empty() || word.find(' ') != std::string::npos) Fail("empty word or space in a word");
  }
  return 0;
}
