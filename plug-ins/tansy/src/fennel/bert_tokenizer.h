// BERT basic tokenization (whitespace, canonical decomposition, ASCII lower-casing, control and
// mark removal, CJK and punctuation splitting) followed by greedy WordPiece over a vocabulary of
// one token per line. Registered as "fennel::BertTokenizer".
#ifndef PELORA_TANSY_FENNEL_BERT_TOKENIZER_H_
#define PELORA_TANSY_FENNEL_BERT_TOKENIZER_H_

#include <string>
#include <unordered_map>
#include <vector>

#include "fennel/text_tokenizer.h"

namespace fennel {

class BertTokenizer : public TextTokenizer {
 public:
  static constexpr const char *kClassName = "fennel::BertTokenizer";
  // Longer words (and tokens asked for by TokenToId) are "[UNK]" without a lookup.
  static constexpr std::size_t kMaxWordBytes = 100;

  // Constant-initialised, so tokenizers made from other static initialisers see them too.
  static constexpr const char kClsToken[] = "[CLS]";
  static constexpr const char kSepToken[] = "[SEP]";
  static constexpr const char kPadToken[] = "[PAD]";
  static constexpr const char kMaskToken[] = "[MASK]";
  static constexpr const char kUnkToken[] = "[UNK]";

  bool LoadVocabFile(const std::wstring &path) override;
  bool LoadVocab(const std::string &text) override;
  std::vector<int32_t> Encode(std::string text) override;
  int32_t TokenToId(const std::string &token) const override;
  std::string IdToToken(int32_t id) const override;
  int32_t GetPadId() const override;
  int32_t GetMaskId() const override;
  int32_t GetSepId() const override;
  int32_t GetClsId() const override;
  int32_t GetUnkId() const override;
  std::size_t GetVocabSize() const override;

  // The words that basic tokenization makes of the text, before WordPiece; false for text
  // that is not valid UTF-8.
  static bool SplitWords(std::string text, std::vector<std::string> *words);

 private:
  void AppendWordPieces(const std::string &word, std::vector<int32_t> *ids) const;
  // Encode without the kept ids of single code points.
  std::vector<int32_t> EncodeWords(std::string text);

  std::unordered_map<std::string, int32_t> token_to_id;
  std::vector<std::string> id_to_token;
  // The ids of texts of one code point below U+10000, kept as they are first encoded (the
  // facade hands CJK text over character by character): slot per code point, 0 while unknown,
  // else 1 + its index in unit_ids. Emptied when a vocabulary loads.
  std::vector<uint32_t> unit_slot;
  std::vector<std::vector<int32_t>> unit_ids;
};

}  // namespace fennel

#endif  // PELORA_TANSY_FENNEL_BERT_TOKENIZER_H_
