// The text parameter map: nested key/value blocks in a small text syntax, and the tree that
// holds them.
//
//   key: value   key: "quoted \"text\""   block { inner: 1 }   # comment to the line end
//
// A key may repeat; its values form a list in order. Getters read a value by key and index and
// return false, leaving the output alone, when the key, the index or the kind does not fit or
// the text does not convert.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMMAP_H
#define PELORA_DORN_YEWWRAPPER_PARAMMAP_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "input_stream.h"

namespace hpc {
namespace yewwrapper {

class ParamTree;

class ParamValue {
 public:
  enum Kind : int32_t { EMPTY = 0, TEXT = 1, QUOTED = 3, BLOCK = 4 };

  ParamValue() = default;
  // Stores the text up to its first 0 byte.
  ParamValue(const char *text, bool quoted);
  // Takes over a heap tree.
  explicit ParamValue(ParamTree *block);
  // A new heap block holding the other tree's contents, moved or deep-copied.
  explicit ParamValue(ParamTree &&contents);
  explicit ParamValue(const ParamTree &contents);
  ParamValue(const ParamValue &other);
  ParamValue(ParamValue &&other) noexcept;
  ParamValue &operator=(const ParamValue &other);
  ParamValue &operator=(ParamValue &&other) noexcept;
  ~ParamValue();

  int32_t kind() const { return kind_; }
  bool isText() const { return kind_ & 1; }
  // The text for text kinds, else null.
  const char *text() const { return isText() ? text_ : nullptr; }
  // The block for kind BLOCK, else null.
  ParamTree *tree() const { return kind_ == BLOCK ? tree_ : nullptr; }

 private:
  void reset();

  int32_t kind_ = EMPTY;
  union {
    char *text_;
    ParamTree *tree_ = nullptr;
  };
};

enum ParamToken : int {
  TOKEN_BAD_ESCAPE = 1,
  TOKEN_WORD = 2,
  TOKEN_QUOTED = 6,
  TOKEN_COLON = 24,
  TOKEN_OPEN = 40,
  TOKEN_CLOSE = 72,
  TOKEN_END = 128,
  TOKEN_BROKEN_QUOTED = 385,
  TOKEN_COMMENT = 512,
};

// Nested blocks deeper than this fail to parse (the parser recurses once per brace).
constexpr int kMaxParamDepth = 64;

class ParamTree {
 public:
  using Entries = std::map<std::string, std::vector<ParamValue>>;

  // Parses the stream to its end as the top-level block. Entries read before a failure stay.
  bool parse(InputStream &in);
  bool parseBlock(InputStream &in, bool inBraces);
  // One token; pending is the character of look-ahead (-1: none), in and out.
  static int nextToken(std::string &text, InputStream &in, int &pending);

  void addText(const std::string &key, const char *text, bool quoted);
  void addBlock(const std::string &key, ParamTree *block);
  void addBlockMoved(const std::string &key, ParamTree &&other);
  void addBlockCopied(const std::string &key, const ParamTree &other);

  Entries entries;

 private:
  bool parseBlockAt(InputStream &in, bool inBraces, int depth);
};

// A non-owning handle to one block; null is the empty handle.
class ParamMap {
 public:
  ParamMap() = default;
  explicit ParamMap(ParamTree *tree) : tree_(tree) {}

  bool empty() const { return !tree_; }
  ParamTree *tree() const { return tree_; }

  bool getIntAt(const char *key, size_t index, int32_t &out) const;
  bool getInt(const char *key, int32_t &out) const { return getIntAt(key, 0, out); }
  bool getUIntAt(const char *key, size_t index, uint32_t &out) const;
  bool getUInt(const char *key, uint32_t &out) const { return getUIntAt(key, 0, out); }
  bool getFloatAt(const char *key, size_t index, float &out) const;
  bool getFloat(const char *key, float &out) const { return getFloatAt(key, 0, out); }
  bool getDoubleAt(const char *key, size_t index, double &out) const;
  bool getDouble(const char *key, double &out) const { return getDoubleAt(key, 0, out); }
  bool getStringAt(const char *key, size_t index, std::string &out) const;
  bool getString(const char *key, std::string &out) const { return getStringAt(key, 0, out); }
  bool getMapAt(const char *key, size_t index, ParamMap &out) const;
  bool getMap(const char *key, ParamMap &out) const { return getMapAt(key, 0, out); }
  bool getInt64At(const char *key, size_t index, int64_t &out) const;
  bool getInt64(const char *key, int64_t &out) const { return getInt64At(key, 0, out); }
  bool getUInt64At(const char *key, size_t index, uint64_t &out) const;
  bool getUInt64(const char *key, uint64_t &out) const { return getUInt64At(key, 0, out); }
  bool getBoolAt(const char *key, size_t index, bool &out) const;
  bool getBool(const char *key, bool &out) const { return getBoolAt(key, 0, out); }

  size_t count(const char *key) const;
  bool has(const char *key) const;
  // The first value's block, or the empty handle.
  ParamMap child(const char *key) const;
  // The first value's text (borrowed), or null.
  const char *getText(const char *key) const;
  // The key's values, or null.
  const std::vector<ParamValue> *values(const char *key) const;

 private:
  const ParamValue *find(const char *key, size_t index) const;
  const char *textAt(const char *key, size_t index) const;
  template <class T, class Convert>
  bool convertAt(const char *key, size_t index, T &out, Convert convert) const;

  ParamTree *tree_ = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
