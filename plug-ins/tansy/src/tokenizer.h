// Pelora::TANSY::Tokenizer: the tokenizer facade of tansy. It owns one fennel tokenizer, splits
// text lines into words and tokenizes the children of a line in reading order, keeping for each
// token the child and the UTF-16 position it came from, so that tags per token map back onto
// characters. Part of the exported interface of tansy.plp.
//
// The library does not link the fennel tokenizers itself: a program links `fennel` beside it
// (a program without the tokenizer classes gets a facade whose Init fails).
#ifndef PELORA_TANSY_TOKENIZER_H
#define PELORA_TANSY_TOKENIZER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "textline.h"

namespace fennel {
class TextTokenizer;
}

namespace Pelora {
namespace TANSY {

struct TANSY_EXPORT Token {
  // Index of the child, among its parent's children, that the token comes from (-1 for the
  // tokens of a single line).
  int32_t textline_index;
  // UTF-16 index, in that child's content, of the first unit of the word that made the token.
  int32_t pos;
  int32_t id;
};

class TANSY_EXPORT Tokenizer {
 public:
  // The default of the "tokenize_min_score" setting, also the minimum before any Init.
  static constexpr float kDefaultMinScore = 0.66f;

  Tokenizer();
  // Init; a failure is logged and the facade carries on.
  Tokenizer(const std::string &vocab, float min_score);
  Tokenizer(Tokenizer &&other) noexcept;
  Tokenizer &operator=(Tokenizer &&other) noexcept;
  Tokenizer(const Tokenizer &) = delete;
  Tokenizer &operator=(const Tokenizer &) = delete;
  ~Tokenizer();

  // Stores the minimum score. The first call creates the BERT tokenizer and returns whether the
  // vocabulary loaded (false when no tokenizer class is linked); later calls keep the tokenizer
  // and its vocabulary and return true.
  bool Init(const std::string &vocab, float min_score);

  // The fennel ids of UTF-8 text (none without a tokenizer).
  std::vector<int32_t> Encode(std::string text);
  // The tokens' pieces joined without separators ("##" dropped); "[UNK]" for an unknown id.
  std::string Decode(const std::vector<Token> &tokens);
  // Tokens of the children in reading order; children scored below the minimum are skipped.
  std::vector<Token> EncodeTotalTextline(const Textline &line);
  std::vector<std::vector<Token>> EncodeBatchTextline(const std::vector<Textline> &lines);

  // Ids of the special tokens; a vocabulary without one throws std::out_of_range. A facade
  // without a tokenizer gives -1.
  int32_t GetClsId() const;
  int32_t GetPadId() const;
  int32_t GetSepId() const;

 protected:
  // Tokens of the line's own content, each with textline_index -1.
  std::vector<Token> EncodeSingleTextline(const Textline &line);

 private:
  // The ids of the word of one UTF-16 unit (what fennel gives for its UTF-8 form), worked out on
  // first use: they depend on the unit and the vocabulary alone, which never changes once
  // loaded. unit_ids_[u] is the range of unit_id_store_ holding them, {id, kOneId} for a
  // single id; {0, 0} when not yet known.
  const int32_t *UnitIds(char16_t unit, size_t *count);
  static constexpr uint32_t kOneId = UINT32_MAX;

  fennel::TextTokenizer *tokenizer_;
  float min_score_;
  std::vector<std::pair<uint32_t, uint32_t>> unit_ids_;
  std::vector<int32_t> unit_id_store_;
};

// One UTF-16 unit as UTF-8: one to three bytes, a lone surrogate in the three-byte form like any
// other unit from U+0800 up (which no UTF-8 decoder accepts).
std::string Utf16UnitToUtf8(char16_t unit);

}  // namespace TANSY
}  // namespace Pelora

#endif
