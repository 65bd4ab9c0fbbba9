/*
 * Turns a character stream into a tree of keyed value lists and answers typed lookups on it.
 * ParamTree::nextToken() cuts the stream into tokens, and parseBlockAt() consumes them, recursing
 * at each opening brace. The results are kept as ParamValue objects, which own their text or
 * nested tree. ParamMap merely borrows a tree, so a handle and the pointers it gives out must not
 * outlive that tree. Numbers stay text until a getter converts them.
 */
#include "parammap.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace hpc {
namespace yewwrapper {

namespace {

char *copyText(const char *text) {
  const size_t n = strlen(text);
  char *copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  return copy;
}

// Fixed ASCII classes, whatever the locale: bytes from 0x80 up are neither.
bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isPrintable(int c) { return c >= 0x20 && c <= 0x7E; }

// Dropping comments here lets one stand between a key, its colon and its value without the parser
// having to know.
int nextSignificant(std::string &text, InputStream &in, int &pending) {
  int token;
  do token = ParamTree::nextToken(text, in, pending);
  while (token == TOKEN_COMMENT);
  return token;
}

// strtoul with a 32-bit unsigned long: a minus negates modulo 2^32, a magnitude beyond the
// range gives the maximum whatever the sign. False when no digit follows the sign.
bool parseUInt32(const char *text, uint32_t &out) {
  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  uint64_t magnitude = 0;
  bool over = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
    if (magnitude > UINT32_MAX) {
      over = true;
      magnitude = UINT32_MAX;  // keeps the product from wrapping while the digits run on
    }
  }
  if (over) {
    out = UINT32_MAX;
  } else {
    const uint32_t m = static_cast<uint32_t>(magnitude);
    // For "-1", m is 1 and the unsigned subtraction wraps to 4294967295.
    out = negative ? 0u - m : m;
  }
  return true;
}

}  // namespace

ParamValue::ParamValue(const char *text, bool quoted)
    : kind_(quoted ? QUOTED : TEXT), text_(copyText(text)) {}

ParamValue::ParamValue(ParamTree *block) : kind_(BLOCK), tree_(block) {}

ParamValue::ParamValue(ParamTree &&contents)
    : kind_(BLOCK), tree_(new ParamTree(std::move(contents))) {}

ParamValue::ParamValue(const ParamTree &contents) : kind_(BLOCK), tree_(new ParamTree(contents)) {}

// Copies deeply, because each value deletes its own text or tree when it is destroyed.
ParamValue::ParamValue(const ParamValue &other) : kind_(other.kind_) {
  if (other.isText())
    text_ = copyText(other.text_);
  else if (other.kind_ == BLOCK)
    tree_ = new ParamTree(*other.tree_);
  else
    tree_ = nullptr;
}

// text_ and tree_ share the union's storage, so taking the pointer through tree_ moves either
// kind. The source becomes EMPTY; otherwise both destructors would delete the same memory.
ParamValue::ParamValue(ParamValue &&other) noexcept : kind_(other.kind_), tree_(other.tree_) {
  other.kind_ = EMPTY;
  other.tree_ = nullptr;
}

ParamValue &ParamValue::operator=(const ParamValue &other) {
  if (this != &other) {
    // The copy is finished before the old contents go, so a throwing allocation leaves this value
    // intact, and other may even live inside the tree being replaced.
    ParamValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ParamValue &ParamValue::operator=(ParamValue &&other) noexcept {
  if (this != &other) {
    reset();
    kind_ = other.kind_;
    tree_ = other.tree_;
    other.kind_ = EMPTY;
    other.tree_ = nullptr;
  }
  return *this;
}

ParamValue::~ParamValue() { reset(); }

// Text comes from new[] and trees from new, so each needs its own form of delete. Deleting a tree
// destroys its values in turn, down through the nested blocks. Ending as EMPTY makes a second call
// harmless.
void ParamValue::reset() {
  if (isText())
    delete[] text_;
  else if (kind_ == BLOCK)
    delete tree_;
  kind_ = EMPTY;
  tree_ = nullptr;
}

// A word is known to be over only when the character after it has been read, and that character is
// handed to the next call through pending. At the stream's end pending is -1, the same as no
// look-ahead, so the next call reads again and relies on the stream repeating -1.
int ParamTree::nextToken(std::string &text, InputStream &in, int &pending) {
  int c = pending == -1 ? in.get() : pending;
  text.clear();
  pending = -1;
  while (isSpace(c)) c = in.get();
  if (c == -1) return TOKEN_END;
  switch (c) {
    case '#':
      do c = in.get();
      while (c != '\n' && c != -1);
      return TOKEN_COMMENT;
    case ':':
      return TOKEN_COLON;
    case '{':
      return TOKEN_OPEN;
    case '}':
      return TOKEN_CLOSE;
    case '"':
      for (;;) {
        c = in.get();
        // A raw line break, tab or non-ASCII byte ends the quoted text as broken; line breaks and
        // tabs have to be written as escapes.
        if (c == -1 || !isPrintable(c)) return TOKEN_BROKEN_QUOTED;
        if (c == '"') return TOKEN_QUOTED;
        if (c == '\\') {
          switch (in.get()) {
            case '"': c = '"'; break;
            case '\\': c = '\\'; break;
            case 'n': c = '\n'; break;
            case 't': c = '\t'; break;
            default: return TOKEN_BAD_ESCAPE;
          }
        }
        text.push_back(static_cast<char>(c));
      }
    default:
      for (;;) {
        text.push_back(static_cast<char>(c));
        c = in.get();
        // A # or a quote inside a word does not end it, so a#b is one word and not a word with a
        // comment.
        if (c == -1 || isSpace(c) || c == ':' || c == '{' || c == '}') {
          pending = c;
          return TOKEN_WORD;
        }
      }
  }
}

bool ParamTree::parse(InputStream &in) { return parseBlockAt(in, false, 0); }

bool ParamTree::parseBlock(InputStream &in, bool inBraces) {
  return parseBlockAt(in, inBraces, inBraces ? 1 : 0);
}

bool ParamTree::parseBlockAt(InputStream &in, bool inBraces, int depth) {
  std::string text;
  // Each block can start with its own empty look-ahead: nextToken leaves nothing pending after a
  // brace, so no character is lost on entering or leaving a nested block.
  int pending = -1;
  for (;;) {
    int token = nextSignificant(text, in, pending);
    // A closing brace completes a braced block, but at the top level it has nothing to close and
    // fails the parse.
    if (token == TOKEN_CLOSE) return inBraces;
    if (token & TOKEN_END) return !inBraces;
    if (token != TOKEN_WORD) return false;
    // Copied because the next token overwrites text.
    const std::string key = text;
    token = nextSignificant(text, in, pending);
    // The colon is required before a text but optional before a block: "a: { }" and "a { }" read
    // the same.
    if (token == TOKEN_COLON) {
      token = nextSignificant(text, in, pending);
      if (token == TOKEN_WORD || token == TOKEN_QUOTED) {
        addText(key, text.c_str(), token == TOKEN_QUOTED);
        continue;
      }
    }
    if (token != TOKEN_OPEN) return false;
    // Outside text decides the nesting, and every level is a stack frame.
    if (depth >= kMaxParamDepth) return false;
    ParamTree *block = new ParamTree;
    if (!block->parseBlockAt(in, true, depth + 1)) {
      delete block;
      return false;
    }
    // The block is attached only once it has parsed whole; from here the new ParamValue owns it.
    addBlock(key, block);
  }
}

void ParamTree::addText(const std::string &key, const char *text, bool quoted) {
  entries[key].emplace_back(text, quoted);
}

void ParamTree::addBlock(const std::string &key, ParamTree *block) {
  entries[key].emplace_back(block);
}

void ParamTree::addBlockMoved(const std::string &key, ParamTree &&other) {
  entries[key].emplace_back(std::move(other));
}

void ParamTree::addBlockCopied(const std::string &key, const ParamTree &other) {
  entries[key].emplace_back(other);
}

// An empty handle and an unknown key both give null. Adding other keys leaves the returned list in
// place, but adding to the same key can move its elements.
const std::vector<ParamValue> *ParamMap::values(const char *key) const {
  if (!tree_) return nullptr;
  auto it = tree_->entries.find(key);
  return it == tree_->entries.end() ? nullptr : &it->second;
}

const ParamValue *ParamMap::find(const char *key, size_t index) const {
  const std::vector<ParamValue> *list = values(key);
  return list && index < list->size() ? &(*list)[index] : nullptr;
}

const char *ParamMap::textAt(const char *key, size_t index) const {
  const ParamValue *v = find(key, index);
  return v ? v->text() : nullptr;
}

size_t ParamMap::count(const char *key) const {
  const std::vector<ParamValue> *list = values(key);
  return list ? list->size() : 0;
}

// Presence alone counts, whatever the kind, so has() can be true where getInt() fails.
bool ParamMap::has(const char *key) const { return values(key) != nullptr; }

// A missing key or a text value gives the empty handle, on which lookups fail quietly, so calls
// can be chained without a check at each level.
ParamMap ParamMap::child(const char *key) const {
  const ParamValue *v = find(key, 0);
  return ParamMap(v ? v->tree() : nullptr);
}

const char *ParamMap::getText(const char *key) const { return textAt(key, 0); }

// Reads the text at (key, index) with a strto*-style function; fails when it consumes nothing.
template <class T, class Convert>
bool ParamMap::convertAt(const char *key, size_t index, T &out, Convert convert) const {
  const char *t = textAt(key, index);
  if (!t) return false;
  char *end;
  const T v = convert(t, &end);
  // Only a text with no leading number fails; trailing characters are ignored, so "12abc" reads as
  // 12.
  if (end == t) return false;
  out = v;
  return true;
}

bool ParamMap::getIntAt(const char *key, size_t index, int32_t &out) const {
  return convertAt(key, index, out, [](const char *t, char **end) {
    const long v = strtol(t, end, 10);
    // Saturates where long is wider than 32 bits: "3000000000" gives 2147483647.
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
  });
}

bool ParamMap::getUIntAt(const char *key, size_t index, uint32_t &out) const {
  const char *t = textAt(key, index);
  return t && parseUInt32(t, out);
}

bool ParamMap::getFloatAt(const char *key, size_t index, float &out) const {
  return convertAt(key, index, out, [](const char *t, char **end) { return strtof(t, end); });
}

bool ParamMap::getDoubleAt(const char *key, size_t index, double &out) const {
  return convertAt(key, index, out, [](const char *t, char **end) { return strtod(t, end); });
}

bool ParamMap::getStringAt(const char *key, size_t index, std::string &out) const {
  const char *t = textAt(key, index);
  if (!t) return false;
  out = t;
  return true;
}

bool ParamMap::getMapAt(const char *key, size_t index, ParamMap &out) const {
  const ParamValue *v = find(key, index);
  if (!v || !v->tree()) return false;
  out = ParamMap(v->tree());
  return true;
}

bool ParamMap::getInt64At(const char *key, size_t index, int64_t &out) const {
  return convertAt(key, index, out, [](const char *t, char **end) {
    return static_cast<int64_t>(strtoll(t, end, 10));
  });
}

bool ParamMap::getUInt64At(const char *key, size_t index, uint64_t &out) const {
  return convertAt(key, index, out, [](const char *t, char **end) {
    // strtoull accepts a minus and negates modulo 2^64, so "-1" gives the largest value.
    return static_cast<uint64_t>(strtoull(t, end, 10));
  });
}

// The match is exact: "1" or "True" fails and leaves out unchanged.
bool ParamMap::getBoolAt(const char *key, size_t index, bool &out) const {
  const char *t = textAt(key, index);
  if (!t) return false;
  if (strcmp(t, "true") == 0) {
    out = true;
    return true;
  }
  if (strcmp(t, "false") == 0) {
    out = false;
    return true;
  }
  return false;
}

}  // namespace yewwrapper
}  // namespace hpc
