/*
 * Turns a Han code point into its lowercase, toneless spellings by walking the slice of references
 * that two neighbouring range entries delimit.
 */
#include "pinyin_table.h"

#include <algorithm>

namespace wordguard {

std::vector<std::u16string> pinyin_readings(int32_t code_point) {
  std::vector<std::u16string> out;
  // Widened to 64 bits so that the subtraction cannot overflow for a very negative code point.
  const int64_t u = static_cast<int64_t>(code_point) - pinyin_first;
  if (u < 0 || u >= pinyin_range_count) return out;
  for (int32_t k = pinyin_ranges[u]; k < pinyin_ranges[u + 1]; ++k) {
    std::u16string reading;
    for (const char *s = pinyin_syllables[pinyin_refs[k]]; *s; ++s) {
      const char c = *s;
      reading.push_back(static_cast<char16_t>(
          static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c)));
    }
    if (std::find(out.begin(), out.end(), reading) == out.end()) out.push_back(reading);
  }
  return out;
}

}  // namespace wordguard
