// Mandarin readings of the Han code points U+3400..U+9FD5. The tables are generated at build time
// (tools/make_pinyin_table.py); a code point's references name the toneless slots of its readings.
#ifndef WORDGUARD_PINYIN_TABLE_H
#define WORDGUARD_PINYIN_TABLE_H

#include <cstdint>
#include <string>
#include <vector>

namespace wordguard {

constexpr int32_t pinyin_first = 0x3400;
constexpr int32_t pinyin_range_count = 0x9FD5 - 0x3400 + 1;  // code points covered
constexpr int32_t pinyin_slot_count = 6000;

// Slot 0 is empty; odd slots hold a toneless syllable with an initial capital ("Lv"), the even
// slot after it the same reading with its tone mark ("Lǚ"); the rest are empty.
extern const char *const pinyin_syllables[pinyin_slot_count];
// Entry u: where the references of U+3400 + u begin in pinyin_refs; the last entry closes them.
extern const int32_t pinyin_ranges[pinyin_range_count + 1];
extern const int32_t pinyin_ref_count;
extern const int32_t pinyin_refs[];

// The readings of a code point: lowercase, toneless, each once, in the order of their first
// reference; empty outside the covered range.
std::vector<std::u16string> pinyin_readings(int32_t code_point);

}  // namespace wordguard

#endif
