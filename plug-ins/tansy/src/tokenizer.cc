// The tokenizer facade: words of a line, children in reading order, and the fennel tokenizer.
#include "tokenizer.h"

#include <stdexcept>
#include <utility>

#include "fennel/bert_tokenizer.h"
#include "fennel/text_tokenizer.h"
#include "kit_log.h"

namespace Pelora {
namespace TANSY {
namespace {

constexpr size_t kUnitAhead = 16;

bool IsAsciiLetter(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

}  // namespace

std::string Utf16UnitToUtf8(char16_t unit) {
  const unsigned u = unit;
  if (u < 0x80) return std::string(1, static_cast<char>(u));
  if (u < 0x800) {
    return {static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F))};
  }
  return {static_cast<char>(0xE0 | (u >> 12)), static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
          static_cast<char>(0x80 | (u & 0x3F))};
}

Tokenizer::Tokenizer() : tokenizer_(nullptr), min_score_(kDefaultMinScore) {}

Tokenizer::Tokenizer(const std::string &vocab, float min_score) : Tokenizer() {
  if (!Init(vocab, min_score)) {
    KIT_LOG(PELORA_LOG_WRN, "Tokenizer init fails, may vocab not found\n");
  }
}

Tokenizer::Tokenizer(Tokenizer &&other) noexcept
    : tokenizer_(std::exchange(other.tokenizer_, nullptr)),
      min_score_(other.min_score_),
      unit_ids_(std::move(other.unit_ids_)),
      unit_id_store_(std::move(other.unit_id_store_)) {
  other.unit_ids_.clear();
  other.unit_id_store_.clear();
}

Tokenizer &Tokenizer::operator=(Tokenizer &&other) noexcept {
  if (this != &other) {
    delete tokenizer_;
    tokenizer_ = std::exchange(other.tokenizer_, nullptr);
    unit_ids_ = std::move(other.unit_ids_);
    unit_id_store_ = std::move(other.unit_id_store_);
    other.unit_ids_.clear();
    other.unit_id_store_.clear();
  }
  min_score_ = other.min_score_;
  return *this;
}

Tokenizer::~Tokenizer() { delete tokenizer_; }

bool Tokenizer::Init(const std::string &vocab, float min_score) {
  min_score_ = min_score;
  if (tokenizer_ != nullptr) return true;
  tokenizer_ = fennel::CreateTextTokenizer(fennel::BertTokenizer::kClassName);
  if (tokenizer_ == nullptr) return false;
  return tokenizer_->LoadVocab(vocab);
}

std::vector<int32_t> Tokenizer::Encode(std::string text) {
  if (tokenizer_ == nullptr) return {};
  return tokenizer_->Encode(std::move(text));
}

std::string Tokenizer::Decode(const std::vector<Token> &tokens) {
  std::string text;
  if (tokenizer_ == nullptr) return text;
  for (const Token &t : tokens) text += tokenizer_->IdToToken(t.id);
  return text;
}

const int32_t *Tokenizer::UnitIds(char16_t unit, size_t *count) {
  if (unit_ids_.empty()) unit_ids_.assign(0x10000, {0, 0});
  std::pair<uint32_t, uint32_t> &range = unit_ids_[unit];
  if (range.second == 0) {
    std::vector<int32_t> ids;
    tokenizer_->EncodeAppend(Utf16UnitToUtf8(unit), &ids);
    if (ids.size() == 1) {
      // The usual word of one id is held in the entry itself, which the caller has fetched
      // ahead: a read of the store would miss the cache at every token.
      range = {static_cast<uint32_t>(ids[0]), kOneId};
    } else {
      // Held one past its start so that {0, 0} stays "not known"; a word of no ids is {1, 1}.
      range.first = static_cast<uint32_t>(unit_id_store_.size()) + 1;
      unit_id_store_.insert(unit_id_store_.end(), ids.begin(), ids.end());
      range.second = static_cast<uint32_t>(unit_id_store_.size()) + 1;
    }
  }
  if (range.second == kOneId) {
    *count = 1;
    return reinterpret_cast<const int32_t *>(&range.first);
  }
  *count = range.second - range.first;
  return unit_id_store_.data() + (range.first - 1);
}

std::vector<Token> Tokenizer::EncodeSingleTextline(const Textline &line) {
  std::vector<Token> tokens;
  std::u16string text = line.content;
  if (text.empty() && !line.content_utf8.empty()) {
    try {
      text = Utf8ToUtf16(line.content_utf8);
    } catch (const std::range_error &) {
      // Request text: a line that is not UTF-8 is left out rather than ending the request.
      KIT_LOG(PELORA_LOG_WRN, "textline content is not UTF-8, not tokenized\n");
      return tokens;
    }
  }
  if (tokenizer_ == nullptr) return tokens;
  std::vector<int32_t> ids;  // one buffer for every word of the line
  tokens.reserve(text.size());
  // The unit table is large and cold between lines: the first units' entries are asked for at
  // once, each later one a few units ahead.
  if (!unit_ids_.empty())
    for (size_t q = 0; q < text.size() && q < kUnitAhead; ++q)
      __builtin_prefetch(&unit_ids_[text[q]]);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start + 1;
    if (IsAsciiLetter(text[start])) {
      while (end < text.size() && IsAsciiLetter(text[end])) ++end;
    }
    if (end == start + 1) {
      if (start + kUnitAhead < text.size() && !unit_ids_.empty())
        __builtin_prefetch(&unit_ids_[text[start + kUnitAhead]]);
      size_t count = 0;
      const int32_t *unit = UnitIds(text[start], &count);
      for (size_t k = 0; k < count; ++k)
        tokens.push_back(Token{-1, static_cast<int32_t>(start), unit[k]});
      start = end;
      continue;
    }
    // Unit by unit: each half of a surrogate pair becomes a word that fennel refuses.
    std::string word;
    for (size_t k = start; k < end; ++k) word += Utf16UnitToUtf8(text[k]);
    ids.clear();
    tokenizer_->EncodeAppend(std::move(word), &ids);
    for (int32_t id : ids) tokens.push_back(Token{-1, static_cast<int32_t>(start), id});
    start = end;
  }
  return tokens;
}

std::vector<Token> Tokenizer::EncodeTotalTextline(const Textline &line) {
  std::vector<Token> tokens;
  for (const LineGroup &group : line.ReadingOrder()) {
    for (int32_t index : group.indices) {
      const Textline &child = line.childs[static_cast<size_t>(index)];
      // Written so that a NaN score is tokenized.
      if (min_score_ > child.score) continue;
      std::vector<Token> own = EncodeSingleTextline(child);
      for (Token &t : own) t.textline_index = index;
      if (tokens.empty()) {
        tokens = std::move(own);
      } else {
        tokens.insert(tokens.end(), own.begin(), own.end());
      }
    }
  }
  KIT_LOG(PELORA_LOG_DBG, "EncodeTotalTextline size: %lu\n",
          static_cast<unsigned long>(tokens.size()));
  return tokens;
}

std::vector<std::vector<Token>> Tokenizer::EncodeBatchTextline(
    const std::vector<Textline> &lines) {
  std::vector<std::vector<Token>> out;
  out.reserve(lines.size());
  for (const Textline &line : lines) out.push_back(EncodeTotalTextline(line));
  return out;
}

int32_t Tokenizer::GetClsId() const { return tokenizer_ ? tokenizer_->GetClsId() : -1; }
int32_t Tokenizer::GetPadId() const { return tokenizer_ ? tokenizer_->GetPadId() : -1; }
int32_t Tokenizer::GetSepId() const { return tokenizer_ ? tokenizer_->GetSepId() : -1; }

}  // namespace TANSY
}  // namespace Pelora
