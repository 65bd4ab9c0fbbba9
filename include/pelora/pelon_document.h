/*
 * pelon::Document and pelon::Node: a header-only C++ layer over the flat pelon functions.
 *
 * A Document owns one tree (NULL when empty) and deletes it with pelon_deep_delete; it moves but
 * never copies. A Node refers to one item and the container it was looked up in (NULL for a root
 * or after a failed lookup); it owns nothing and is valid while its tree is. Every read of a Node
 * works on a Document's root as well. Reads of absent or mistyped items are not failures: they
 * give invalid nodes, empty strings, 0 or the caller's default.
 *
 * Misuse is logged through pelora_log with the tag PELON_DOCUMENT_LOG_TAG, which the including
 * component defines (for every file of it, e.g. as a compile definition) before the first include.
 */
#ifndef PELORA_PELON_DOCUMENT_H
#define PELORA_PELON_DOCUMENT_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "pelora/pelon.h"
#include "pelora/pelora_log.h"

#ifndef PELON_DOCUMENT_LOG_TAG
#define PELON_DOCUMENT_LOG_TAG ""
#endif

namespace pelon {

enum kValueType { kObject = 0, kArray = 1, kNull = 2 };

class Document;
class Node;

namespace detail {

// Number conversions that stay defined for NaN and values out of the target's range (a plain
// cast would be undefined there): NaN gives 0, out-of-range values the nearest end.
template <typename I>
inline I TruncateTo(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  // max() + 1 is a power of two, so exact as a double.
  const double past = static_cast<double>(std::numeric_limits<I>::max() / 2 + 1) * 2.0;
  if (v >= past) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// Beyond float's range a value becomes an infinity, as the hardware conversion gives.
inline float NarrowToFloat(double v) {
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
    return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// Values from 2^63 up go through the upper half, the way a signed conversion unit is used for it.
inline uint64_t ToUInt64(double v) {
  const double half = 9223372036854775808.0;  // 2^63
  if (v >= half && v < 2 * half) return TruncateTo<uint64_t>(v - half) ^ (uint64_t{1} << 63);
  return TruncateTo<uint64_t>(v);
}

// True when a lone item (no siblings) was just appended to parent: an add that could not copy
// its key leaves the item with the caller. Appending links the item behind the last child.
inline bool WasAppended(const pelon_t *parent, const pelon_t *item) {
  return pelon_child(parent) == item || item->prev != nullptr;
}

#define PELON_DOCUMENT_LOG(level, ...) PELORA_LOG_TAGGED(level, PELON_DOCUMENT_LOG_TAG, __VA_ARGS__)

// The operations shared by Node and Document; Self gives Item() and Parent().
template <typename Self>
class Access {
 public:
  Node operator[](const char *key) const;
  Node operator[](const std::string &key) const;
  Node operator[](int index) const;

  bool IsValid() const { return item() != nullptr; }
  // Exact key match, like operator[].
  bool HasMember(const std::string &key) const {
    return pelon_is_object(item()) && pelon_get_object_item(item(), key.c_str()) != nullptr;
  }
  bool Empty() const { return pelon_empty(item()) != 0; }

  std::string GetString() const {
    const char *s = pelon_get_string(item());
    return s ? std::string(s) : std::string();
  }
  std::string GetString(const std::string &fallback) const {
    return item() ? GetString() : fallback;
  }
  int GetInt(int fallback) const {
    return item() ? TruncateTo<int>(pelon_get_double(item())) : fallback;
  }
  float GetFloat(float fallback) const {
    return item() ? NarrowToFloat(pelon_get_double(item())) : fallback;
  }
  double GetDouble(double fallback) const { return item() ? pelon_get_double(item()) : fallback; }
  uint64_t GetUInt64(uint64_t fallback) const {
    return item() ? ToUInt64(pelon_get_double(item())) : fallback;
  }
  bool GetBool(bool fallback) const { return item() ? pelon_is_true(item()) != 0 : fallback; }
  std::string Key() const {
    const char *k = pelon_key(item());
    return k ? std::string(k) : std::string();
  }

  class iterator {
   public:
    iterator(pelon_t *current, pelon_t *container) : current_(current), container_(container) {}
    Node operator*() const;
    iterator &operator++() {
      current_ = pelon_next(current_);
      return *this;
    }
    bool operator==(const iterator &o) const { return current_ == o.current_; }
    bool operator!=(const iterator &o) const { return current_ != o.current_; }

   private:
    pelon_t *current_;
    pelon_t *container_;
  };
  iterator begin() const { return iterator(pelon_child(item()), item()); }
  iterator end() const { return iterator(nullptr, item()); }

  std::string Print(bool formatted) const {
    char *text = pelon_print(item(), formatted ? 1 : 0);
    if (!text) return std::string();
    std::string out(text);
    pelon_free_string(&text);
    return out;
  }
  Document Duplicate(bool recursive) const;

  // With a parent: unlinks the item and hands it over; the node keeps referring to it. A root
  // is copied instead and its tree stays as it is.
  Document DetachNode() const;
  // Puts the document's root (take) or a deep copy of it in place of the member key.
  bool ReplaceMember(const std::string &key, Document &doc, bool take) const;
  // Replaces the member key (exact match) with a new item of value, or adds one; objects only.
  template <typename T>
  void SetMember(const std::string &key, const T &value) const;
  // Appends the document's root under key (even when the key is there); the document empties.
  void AddMember(const std::string &key, Document &doc) const;
  void AddMember(const std::string &key, Document &&doc) const { AddMember(key, doc); }

 protected:
  pelon_t *item() const { return static_cast<const Self &>(*this).Item(); }
  pelon_t *parent() const { return static_cast<const Self &>(*this).Parent(); }
};

}  // namespace detail

class Node : public detail::Access<Node> {
 public:
  Node() = default;
  Node(pelon_t *item_ptr, pelon_t *parent_ptr) : item(item_ptr), parent(parent_ptr) {}

  pelon_t *Item() const { return item; }
  pelon_t *Parent() const { return parent; }

  pelon_t *item = nullptr;
  pelon_t *parent = nullptr;
};

class Document : public detail::Access<Document> {
 public:
  Document() = default;
  explicit Document(pelon_t *root) : root_(root) {}
  explicit Document(kValueType kind) {
    switch (kind) {
      case kObject: root_ = pelon_create_object(); break;
      case kArray: root_ = pelon_create_array(); break;
      case kNull: root_ = pelon_create_null(); break;
      default: PELON_DOCUMENT_LOG(PELORA_LOG_ERR, "Unsupported kValueType Type!\n"); break;
    }
  }
  Document(const Document &) = delete;
  Document &operator=(const Document &) = delete;
  Document(Document &&o) noexcept : root_(o.root_) { o.root_ = nullptr; }
  Document &operator=(Document &&o) noexcept {
    if (this != &o) {
      pelon_deep_delete(&root_);
      root_ = o.root_;
      o.root_ = nullptr;
    }
    return *this;
  }
  ~Document() { pelon_deep_delete(&root_); }

  // An empty document when the text does not parse.
  static Document Parse(const char *text) { return Document(pelon_parse(text)); }
  static Document Parse(const std::string &text) { return Parse(text.c_str()); }

  // The caller owns the returned root; the document is empty afterwards.
  pelon_t *Release() {
    pelon_t *r = root_;
    root_ = nullptr;
    return r;
  }

  pelon_t *Item() const { return root_; }
  pelon_t *Parent() const { return nullptr; }
  Node Root() const { return Node(root_, nullptr); }

 private:
  pelon_t *root_ = nullptr;
};

namespace detail {

template <typename Self>
Node Access<Self>::operator[](const char *key) const {
  if (!pelon_is_object(item()) || !key) return Node();
  return Node(pelon_get_object_item(item(), key), item());
}

template <typename Self>
Node Access<Self>::operator[](const std::string &key) const {
  return (*this)[key.c_str()];
}

template <typename Self>
Node Access<Self>::operator[](int index) const {
  if (!pelon_is_array(item())) return Node();
  return Node(pelon_get_array_item(item(), index), item());
}

template <typename Self>
Node Access<Self>::iterator::operator*() const {
  return Node(current_, container_);
}

template <typename Self>
Document Access<Self>::Duplicate(bool recursive) const {
  return Document(pelon_duplicate(item(), recursive ? 1 : 0));
}

template <typename Self>
Document Access<Self>::DetachNode() const {
  if (!parent()) {
    PELON_DOCUMENT_LOG(PELORA_LOG_WRN, "DetachNode() for root has no meaning, return a copy of refed node.\n");
    return Document(pelon_duplicate(item(), 1));
  }
  // NULL (an empty document) when the item is no longer a child of parent.
  return Document(pelon_detach_item_via_ptr(parent(), item()));
}

template <typename Self>
bool Access<Self>::ReplaceMember(const std::string &key, Document &doc, bool take) const {
  pelon_t *member = pelon_get_object_item(item(), key.c_str());
  if (!member) {
    PELON_DOCUMENT_LOG(PELORA_LOG_ERR, "Key not exists: %s!\n", key.c_str());
    return false;
  }
  pelon_t *replacement = take ? doc.Release() : pelon_duplicate(doc.Item(), 1);
  if (!replacement) return false;
  return pelon_replace_item_via_ptr(item(), member, replacement) != 0;
}

template <typename Self>
template <typename T>
void Access<Self>::SetMember(const std::string &key, const T &value) const {
  if (!pelon_is_object(item())) return;
  pelon_t *fresh;
  if constexpr (std::is_same_v<T, bool>) {
    fresh = pelon_create_bool(value ? 1 : 0);
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    fresh = pelon_create_int(static_cast<int64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    fresh = pelon_create_double(static_cast<double>(value));
  } else {
    fresh = pelon_create_string(std::string(value).c_str());
  }
  if (!fresh) return;
  if (pelon_t *member = pelon_get_object_item(item(), key.c_str())) {
    if (!pelon_replace_item_via_ptr(item(), member, fresh)) pelon_deep_delete(&fresh);
    return;
  }
  pelon_add_item_to_object(item(), key.c_str(), fresh);
  if (!WasAppended(item(), fresh)) pelon_deep_delete(&fresh);
}

template <typename Self>
void Access<Self>::AddMember(const std::string &key, Document &doc) const {
  if (!pelon_is_object(item()) || !doc.Item()) return;
  pelon_t *root = doc.Item();
  pelon_add_item_to_object(item(), key.c_str(), root);
  if (WasAppended(item(), root)) doc.Release();
}

}  // namespace detail

// Container builders. Empty documents are left out.

// Members in key order, each a deep copy of the entry's tree.
inline Document ObjectFromMap(const std::map<std::string, Document> &entries) {
  Document out(kObject);
  for (const auto &e : entries) {
    if (!e.second.Item()) continue;
    out.AddMember(e.first, e.second.Duplicate(true));
  }
  return out;
}

// Members in vector order; each tree is moved in and its document left empty.
inline Document ObjectFromPairs(std::vector<std::pair<std::string, Document>> &pairs) {
  Document out(kObject);
  for (auto &p : pairs) out.AddMember(p.first, p.second);
  return out;
}
inline Document ObjectFromPairs(std::vector<std::pair<std::string, Document>> &&pairs) {
  return ObjectFromPairs(pairs);
}

// Elements in order, each a deep copy.
inline Document ArrayFromVector(const std::vector<Document> &docs) {
  Document out(kArray);
  for (const auto &d : docs) {
    if (!d.Item()) continue;
    pelon_t *copy = pelon_duplicate(d.Item(), 1);
    if (copy && !pelon_add_item_to_array(out.Item(), copy)) pelon_deep_delete(&copy);
  }
  return out;
}

}  // namespace pelon

#undef PELON_DOCUMENT_LOG

#endif
