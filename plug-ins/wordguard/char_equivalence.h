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
  // The units that have syllable id s among their readings, ascending.
  const uint16_t *units_begin(int32_t s) const { return units_.data() + unit_offsets_[s]; }
  const uint16_t *units_end(int32_t s) const { return units_.data() + unit_offsets_[s + 1]; }
  // Appends the ids of the syllables that text spells from p on (at most one per length).
  void spelled_at(int32_t p, const std::u16string &text, std::vector<int32_t> &ids) const;

 private:
  reading_index();
  static size_t slot(int32_t unit) { return unit >= 0 && unit <= 0xFFFF ? unit : 0x10000; }

  std::vector<std::u16string> syllables_;
  std::vector<uint32_t> offsets_;  // 0x10002 entries: every unit and one past the range
  std::vector<int32_t> ids_;
  std::vector<uint32_t> unit_offsets_;
  std::vector<uint16_t> units_;
  // Letter trie of the syllables: 26 children per node (0: none), and the syllable ending there.
  std::vector<int32_t> trie_children_;
  std::vector<int32_t> trie_syllable_;
};

// Equal, paired by the variant dictionary, or sharing a reading.
bool units_equivalent(int32_t t, int32_t k);

// True when some string of a equals some string of b.
bool share_reading(std::vector<std::u16string> a, std::vector<std::u16string> b);

// Whether text unit t at position p stands for keyword unit k: equal, paired by the variant
// dictionary, or sharing a reading. *spelled receives the length of k's first reading that the
// text spells from p on, or -1, whatever the result.
bool char_equivalent(int32_t t, int32_t k, int32_t p, const std::u16string &text,
                     int32_t *spelled);

}  // namespace wordguard

#endif
