// When a character of the searched text stands for a character of a keyword.
#ifndef WORDGUARD_CHAR_EQUIVALENCE_H
#define WORDGUARD_CHAR_EQUIVALENCE_H

#include <cstdint>
#include <string>
#include <vector>

namespace wordguard {

// The readings of every code unit, looked up once: the matcher asks millions of times.
class reading_index {
 public:
  static const reading_index &get();

  // Distinct toneless syllables; ids index this list.
  const std::vector<std::u16string> &syllables() const { return syllables_; }
  // The syllable ids of a unit's readings, in pinyin_readings order.
  const int32_t *begin(int32_t unit) const { return ids_.data() + offsets_[slot(unit)]; }
  const int32_t *end(int32_t unit) const { return ids_.data() + offsets_[slot(unit) + 1]; }
  bool share_reading(int32_t a, int32_t b) const;
  // Length of the unit's first reading spelled at text[p..], or -1.
  int32_t spelled_length(int32_t unit, int32_t p, const std::u16string &text) const;
  // One bit per syllable the unit reads (ids folded onto 64 bits).
  uint64_t reading_bits(int32_t unit) const { return reading_bits_[slot(unit)]; }
  // Calls f with the id of every syllable that text spells from p on, shortest first.
  template <typename F>
  void for_each_spelled(int32_t p, const std::u16string &text, F f) const {
    int32_t node = 0;
    for (size_t i = p; i < text.size(); ++i) {
      const char16_t c = text[i];
      if (c < u'a' || c > u'z') return;
      node = trie_children_[node * 26 + (c - u'a')];
      if (!node) return;
      if (trie_syllable_[node] >= 0) f(trie_syllable_[node]);
    }
  }

 private:
  reading_index();
  static size_t slot(int32_t unit) { return unit >= 0 && unit <= 0xFFFF ? unit : 0x10000; }

  std::vector<std::u16string> syllables_;
  std::vector<uint32_t> offsets_;  // 0x10002 entries: every unit and one past the range
  std::vector<int32_t> ids_;
  std::vector<uint64_t> reading_bits_;  // 0x10001 entries
  // Letter trie of the syllables: 26 children per node (0: none), and the syllable ending there.
  std::vector<int32_t> trie_children_;
  std::vector<int32_t> trie_syllable_;
};

// Equal, paired by the variant dictionary, or sharing a reading.
bool units_equivalent(int32_t t, int32_t k);

// A text unit's summary: one bit per unit it stands for by itself or its dictionary partners
// (unit_bit) and per reading, so two units whose summaries share no bit are not equivalent.
uint64_t unit_bit(int32_t unit);

// Tokens: a code unit stands for itself (0..0xFFFF), a syllable id s for 0x10000 + s. Text unit
// t stands for keyword unit k exactly when some token of t is a token of k; a text unit's
// tokens add its dictionary partners.
template <typename F>
void for_keyword_tokens(int32_t k, F f) {
  const reading_index &index = reading_index::get();
  f(static_cast<uint32_t>(k));
  for (const int32_t *s = index.begin(k); s != index.end(k); ++s) f(0x10000u + *s);
}
template <typename F>
void for_text_tokens(int32_t t, F f);
uint64_t text_summary(int32_t t);

// True when some string of a equals some string of b.
bool share_reading(std::vector<std::u16string> a, std::vector<std::u16string> b);

// Whether text unit t at position p stands for keyword unit k: equal, paired by the variant
// dictionary, or sharing a reading. *spelled receives the length of k's first reading that the
// text spells from p on, or -1, whatever the result.
bool char_equivalent(int32_t t, int32_t k, int32_t p, const std::u16string &text,
                     int32_t *spelled);

}  // namespace wordguard

#include "variant_dict.h"

namespace wordguard {

template <typename F>
void for_text_tokens(int32_t t, F f) {
  for_keyword_tokens(t, f);
  const variant_dict &dict = the_variant_dict();
  if (t < 0 || t > 0xFFFF || dict.forward_unit.empty()) return;
  if (dict.forward_unit[t] >= 0) f(static_cast<uint32_t>(dict.forward_unit[t]));
  if (dict.reverse_unit[t] >= 0) f(static_cast<uint32_t>(dict.reverse_unit[t]));
}

}  // namespace wordguard

#endif
