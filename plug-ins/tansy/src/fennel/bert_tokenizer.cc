#include "fennel/bert_tokenizer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>

#include <utf8.h>
#include <utf8proc.h>

namespace fennel {

namespace {

// The registry reaches this class only by name; fennel.cmake links the library whole so that
// this registrar stays in every program that links it.
const TextTokenizerRegisteeStub<BertTokenizer> registee;

bool IsAsciiWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trims the ends and turns every inner run of whitespace into one space.
std::string CollapseWhitespace(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (const char c : text) {
    if (IsAsciiWhitespace(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

// utf8proc_NFD stops at the first NUL byte and refuses invalid UTF-8 (a lone surrogate in three
// bytes included) with NULL.
bool Decompose(const std::string &text, std::string *out) {
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> nfd(
      utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t *>(text.c_str())), &std::free);
  if (!nfd) return false;
  out->assign(reinterpret_cast<const char *>(nfd.get()));
  return true;
}

// Categories are taken per UTF-16 unit: both halves of a surrogate pair read as Cs and stay.
utf8proc_category_t Category(char16_t unit) { return utf8proc_category(unit); }

bool IsCjk(char16_t u) {
  return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) ||
         (u >= 0xF900 && u <= 0xFAFF);
}

bool IsPunctuation(char16_t u) {
  if ((u >= 33 && u <= 47) || (u >= 58 && u <= 64) || (u >= 91 && u <= 96) ||
      (u >= 123 && u <= 126)) {
    return true;
  }
  const utf8proc_category_t c = Category(u);
  return c >= UTF8PROC_CATEGORY_PC && c <= UTF8PROC_CATEGORY_PO;
}

enum class UnitClass { kDrop, kSpace, kKeep };

UnitClass Classify(char16_t u) {
  if (u == '\t' || u == '\n' || u == '\r' || u == ' ') return UnitClass::kSpace;
  if (u == 0 || u == 0xFFFD) return UnitClass::kDrop;
  const utf8proc_category_t c = Category(u);
  if (c == UTF8PROC_CATEGORY_CC || c == UTF8PROC_CATEGORY_CF || c == UTF8PROC_CATEGORY_MN) {
    return UnitClass::kDrop;
  }
  return c == UTF8PROC_CATEGORY_ZS ? UnitClass::kSpace : UnitClass::kKeep;
}

// Cleaning and separation in one pass: each cleaned unit goes straight to the separator.
std::u16string SeparateUnits(const std::u16string &units) {
  std::u16string out;
  out.reserve(units.size() + units.size() / 2);
  const auto space_unless_open = [&out] {
    if (!out.empty() && out.back() != u' ') out.push_back(u' ');
  };
  for (const char16_t u : units) {
    switch (Classify(u)) {
      case UnitClass::kDrop:
        break;
      case UnitClass::kSpace:
        space_unless_open();
        break;
      case UnitClass::kKeep:
        if (IsCjk(u) || IsPunctuation(u)) {
          space_unless_open();
          out.push_back(u);
          out.push_back(u' ');
        } else {
          out.push_back(u);
        }
        break;
    }
  }
  if (!out.empty() && out.back() == u' ') out.pop_back();
  return out;
}

}  // namespace

bool BertTokenizer::LoadVocabFile(const std::wstring &path) {
  // open() would stop at an embedded NUL and read some other file.
  if (path.find(L'\0') != std::wstring::npos) return false;
  std::string narrow;
  try {
    utf8::utf32to8(path.begin(), path.end(), std::back_inserter(narrow));
  } catch (const utf8::exception &) {
    return false;
  }
  const int fd = open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char chunk[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok && LoadVocab(text);
}

bool BertTokenizer::LoadVocab(const std::string &text) {
  unit_slot.clear();
  unit_ids.clear();
  int32_t next_id = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    while (stop > start && (text[stop - 1] == '\r' || text[stop - 1] == '\n')) --stop;
    if (stop > start) {
      // Ids are int32: a text of more lines than that is not a vocabulary.
      if (next_id == std::numeric_limits<int32_t>::max()) return false;
      id_to_token.emplace_back(text, start, stop - start);
      token_to_id[id_to_token.back()] = next_id++;
    }
    start = end + 1;
  }
  for (const char *special : {kClsToken, kSepToken, kPadToken, kMaskToken, kUnkToken}) {
    if (token_to_id.count(special) == 0) return false;
  }
  return token_to_id.at(kPadToken) == 0;
}

bool BertTokenizer::SplitWords(std::string text, std::vector<std::string> *words) {
  words->clear();
  std::string decomposed;
  if (!Decompose(CollapseWhitespace(text), &decomposed)) return false;
  for (char &c : decomposed) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::u16string units;
  utf8::utf8to16(decomposed.begin(), decomposed.end(), std::back_inserter(units));
  const std::u16string separated = SeparateUnits(units);
  std::string joined;
  utf8::utf16to8(separated.begin(), separated.end(), std::back_inserter(joined));

  std::size_t start = 0;
  while (start < joined.size()) {
    std::size_t end = joined.find(' ', start);
    if (end == std::string::npos) end = joined.size();
    if (end > start) words->emplace_back(joined, start, end - start);
    start = end + 1;
  }
  return true;
}

namespace {

// The code point of a text that is exactly one well-formed UTF-8 sequence below U+10000, or -1.
int32_t SingleUnit(const std::string &text) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text.data());
  if (text.size() == 1) return s[0] < 0x80 ? s[0] : -1;
  if (text.size() == 2 && s[0] >= 0xC2 && s[0] <= 0xDF && (s[1] & 0xC0) == 0x80)
    return ((s[0] & 0x1F) << 6) | (s[1] & 0x3F);
  if (text.size() == 3 && (s[0] & 0xF0) == 0xE0 && (s[1] & 0xC0) == 0x80 &&
      (s[2] & 0xC0) == 0x80) {
    const int32_t cp = ((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return cp;
  }
  return -1;
}

}  // namespace

std::vector<int32_t> BertTokenizer::Encode(std::string text) {
  // The ids of one code point depend on it and the vocabulary alone.
  const int32_t unit = SingleUnit(text);
  if (unit >= 0) {
    if (unit_slot.empty()) unit_slot.assign(0x10000, 0);
    uint32_t &slot = unit_slot[static_cast<std::size_t>(unit)];
    if (slot == 0) {
      unit_ids.push_back(EncodeWords(std::move(text)));
      slot = static_cast<uint32_t>(unit_ids.size());
    }
    return unit_ids[slot - 1];
  }
  return EncodeWords(std::move(text));
}

std::vector<int32_t> BertTokenizer::EncodeWords(std::string text) {
  std::vector<int32_t> ids;
  std::vector<std::string> words;
  if (!SplitWords(std::move(text), &words)) return ids;
  for (const std::string &word : words) {
    if (word.size() > kMaxWordBytes) {
      ids.push_back(GetUnkId());
    } else {
      AppendWordPieces(word, &ids);
    }
  }
  return ids;
}

// Greedy longest match, shrinking one byte at a time; a tail that never matches is dropped.
void BertTokenizer::AppendWordPieces(const std::string &word, std::vector<int32_t> *ids) const {
  std::string candidate;
  bool first = true;
  std::size_t start = 0;
  while (start < word.size()) {
    std::size_t end = word.size();
    for (; end > start; --end) {
      candidate.assign(first ? "" : "##");
      candidate.append(word, start, end - start);
      const auto it = token_to_id.find(candidate);
      if (it != token_to_id.end()) {
        ids->push_back(it->second);
        break;
      }
    }
    if (end == start) break;
    start = end;
    first = false;
  }
  if (first) ids->push_back(GetUnkId());
}

int32_t BertTokenizer::TokenToId(const std::string &token) const {
  if (token.size() > kMaxWordBytes) return GetUnkId();
  const auto it = token_to_id.find(token);
  return it == token_to_id.end() ? GetUnkId() : it->second;
}

std::string BertTokenizer::IdToToken(int32_t id) const {
  if (id < 0 || static_cast<std::size_t>(id) >= id_to_token.size()) return kUnkToken;
  const std::string &token = id_to_token[static_cast<std::size_t>(id)];
  return token.compare(0, 2, "##") == 0 ? token.substr(2) : token;
}

int32_t BertTokenizer::GetPadId() const { return token_to_id.at(kPadToken); }
int32_t BertTokenizer::GetMaskId() const { return token_to_id.at(kMaskToken); }
int32_t BertTokenizer::GetSepId() const { return token_to_id.at(kSepToken); }
int32_t BertTokenizer::GetClsId() const { return token_to_id.at(kClsToken); }
int32_t BertTokenizer::GetUnkId() const { return token_to_id.at(kUnkToken); }
std::size_t BertTokenizer::GetVocabSize() const { return id_to_token.size(); }

}  // namespace fennel
