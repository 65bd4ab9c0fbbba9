/*
 * Decides whether a text unit can stand for a keyword unit: by equality, variant pairs or shared
 * pinyin readings. The first use walks all 65,536 code units and flattens their readings into
 * syllable id lists, 64-bit masks and a letter trie, which later queries only read. Summaries fold
 * the same three relations into one mask.
 */
#include "char_equivalence.h"

#include <algorithm>
#include <map>

#include "pinyin_table.h"
#include "variant_dict.h"

namespace wordguard {

const reading_index &reading_index::get() {
  static const reading_index index;
  return index;
}

reading_index::reading_index() : offsets_(0x10002, 0) {
  std::map<std::u16string, int32_t> id_of;
  for (int32_t unit = 0; unit <= 0xFFFF; ++unit) {
    offsets_[unit] = static_cast<uint32_t>(ids_.size());
    for (const std::u16string &r : pinyin_readings(unit)) {
      // Only a new syllable keeps the proposed id, the next free one, so equality below means it
      // must be appended.
      auto it = id_of.emplace(r, static_cast<int32_t>(syllables_.size())).first;
      if (it->second == static_cast<int32_t>(syllables_.size())) syllables_.push_back(r);
      ids_.push_back(it->second);
    }
  }
  // Equal closing offsets give units outside 0..0xFFFF, which share slot 0x10000, an empty range.
  offsets_[0x10000] = offsets_[0x10001] = static_cast<uint32_t>(ids_.size());
  reading_bits_.assign(0x10001, 0);
  // Ids 3 and 67 both set bit 3, so a common bit does not prove a common reading.
  for (int32_t unit = 0; unit <= 0xFFFF; ++unit)
    for (const int32_t *id = begin(unit); id != end(unit); ++id)
      reading_bits_[unit] |= uint64_t{1} << (*id & 63);

  trie_children_.assign(26, 0);
  trie_syllable_.assign(1, -1);
  for (size_t s = 0; s < syllables_.size(); ++s) {
    const std::u16string &r = syllables_[s];
    if (std::any_of(r.begin(), r.end(), [](char16_t c) { return c < u'a' || c > u'z'; })) continue;
    int32_t node = 0;
    for (char16_t c : syllables_[s]) {
      int32_t &child = trie_children_[node * 26 + (c - u'a')];
      if (!child) {
        // Set before the resize, which may move the array and leave this reference dangling; the
        // slot is read afresh afterwards.
        child = static_cast<int32_t>(trie_syllable_.size());
        trie_syllable_.push_back(-1);
        trie_children_.resize(trie_children_.size() + 26, 0);
      }
      node = trie_children_[node * 26 + (c - u'a')];
    }
    trie_syllable_[node] = static_cast<int32_t>(s);
  }
}

bool reading_index::share_reading(int32_t a, int32_t b) const {
  for (const int32_t *x = begin(a); x != end(a); ++x)
    for (const int32_t *y = begin(b); y != end(b); ++y)
      if (*x == *y) return true;
  return false;
}

// List order decides, not length: with readings xi then xian, the text xian gives 2.
int32_t reading_index::spelled_length(int32_t unit, int32_t p, const std::u16string &text) const {
  if (p < 0 || static_cast<size_t>(p) >= text.size()) return -1;
  const size_t left = text.size() - p;
  for (const int32_t *id = begin(unit); id != end(unit); ++id) {
    const std::u16string &r = syllables_[*id];
    if (r.size() <= left && text.compare(p, r.size(), r) == 0) return static_cast<int32_t>(r.size());
  }
  return -1;
}

bool share_reading(std::vector<std::u16string> a, std::vector<std::u16string> b) {
  for (const auto &x : a)
    if (std::find(b.begin(), b.end(), x) != b.end()) return true;
  return false;
}

bool char_equivalent(int32_t t, int32_t k, int32_t p, const std::u16string &text,
                     int32_t *spelled) {
  *spelled = reading_index::get().spelled_length(k, p, text);
  return units_equivalent(t, k);
}

bool units_equivalent(int32_t t, int32_t k) {
  if (t == k) return true;
  const variant_dict &dict = the_variant_dict();
  // Negative table entries mean no partner, so a negative k must not reach the comparison.
  if (t >= 0 && t <= 0xFFFF && k >= 0 && !dict.forward_unit.empty() &&
      (dict.forward_unit[t] == k || dict.reverse_unit[t] == k))
    return true;
  return reading_index::get().share_reading(t, k);
}

// The product's top six bits choose the bit: unit 1 gives 0x9E3779B1 >> 26 = 39.
uint64_t unit_bit(int32_t unit) {
  return uint64_t{1} << ((static_cast<uint32_t>(unit) * UINT32_C(0x9E3779B1)) >> 26);
}

// Partners are added on this side, so a keyword unit needs only its own unit and reading bits to
// overlap.
uint64_t text_summary(int32_t t) {
  uint64_t bits = unit_bit(t) | reading_index::get().reading_bits(t);
  const variant_dict &dict = the_variant_dict();
  if (t >= 0 && t <= 0xFFFF && !dict.forward_unit.empty()) {
    if (dict.forward_unit[t] >= 0) bits |= unit_bit(dict.forward_unit[t]);
    if (dict.reverse_unit[t] >= 0) bits |= unit_bit(dict.reverse_unit[t]);
  }
  return bits;
}


}  // namespace wordguard
