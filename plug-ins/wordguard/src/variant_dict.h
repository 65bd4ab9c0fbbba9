// The process-wide variant dictionary: pairs of characters from the package entry
// "public/dict.txt", one pair per line (first field TAB second field), filled once per process.
#ifndef WORDGUARD_VARIANT_DICT_H
#define WORDGUARD_VARIANT_DICT_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace wordguard {

struct variant_dict {
  std::vector<std::u16string> first_fields;
  std::vector<std::u16string> second_fields;
  // Present keys keep the value of their first line.
  std::unordered_map<std::u16string, std::u16string> forward;
  std::unordered_map<std::u16string, std::u16string> reverse;
  // Per code unit, the one-unit value of its one-unit key in forward / reverse, else -1: the only
  // entries that can ever make two units equivalent. Empty until filled.
  std::vector<int32_t> forward_unit;
  std::vector<int32_t> reverse_unit;
};

// Reads dictionary text up to its first empty line; malformed lines are logged and skipped.
variant_dict parse_variant_dict(const std::string &text);

// Fills the process-wide dictionary from text. Use ensure_variant_dict, which runs it at most once.
void load_variant_dict(const std::string &text);

// Runs the fill with text unless one has completed in this process; concurrent callers wait for
// it. A fill that throws passes the exception on and leaves the next call to try again.
void ensure_variant_dict(const std::string &text);

const variant_dict &the_variant_dict();

// The forward (reverse) value of a one-unit string, or the argument when it is no key.
std::u16string variant_of(const std::u16string &unit);
std::u16string reverse_variant_of(const std::u16string &unit);

}  // namespace wordguard

#endif
