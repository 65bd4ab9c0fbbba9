/*
 * Parses tab-separated character pairs into lookup maps for both directions and keeps one
 * dictionary for the whole process. Each accepted line feeds the field lists, the two maps and,
 * for one-unit pairs, the flat per-unit tables. The lookups read the shared dictionary without a
 * lock, so the fill has to be finished before they run.
 */
#include "variant_dict.h"

#include <mutex>

#include "log.h"
#include "pelora/pelora_log.h"
#include "wide_text.h"

namespace wordguard {

namespace {

variant_dict &shared_dict() {
  static variant_dict dict;
  return dict;
}

std::once_flag &fill_flag() {
  static std::once_flag flag;
  return flag;
}

void note_unit(std::vector<int32_t> &units, const std::u16string &key,
               const std::u16string &value) {
  // A line "a TAB b" sets forward_unit[0x61] to 0x62; a character that takes a surrogate pair has
  // size 2 and stays out.
  if (key.size() == 1 && value.size() == 1) units[key[0]] = value[0];
}

}  // namespace

variant_dict parse_variant_dict(const std::string &text) {
  variant_dict dict;
  // One entry for each char16_t value, so note_unit can index without a bounds check.
  dict.forward_unit.assign(0x10000, -1);
  dict.reverse_unit.assign(0x10000, -1);
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    if (line.empty()) break;
    begin = end + 1;
    // A line that fails conversion becomes an empty string, which splits into no fields and is
    // logged below.
    const std::vector<std::u16string> fields = split_wide(utf8_to_wide(line), u'\t');
    if (fields.size() < 2) {
      log_line(PELORA_LOG_ERR, 105, "error while parsing dict, invalid mapping: %s",
               line.c_str());
      continue;
    }
    dict.first_fields.push_back(fields[0]);
    dict.second_fields.push_back(fields[1]);
    // After "a TAB b", a line "a TAB c" leaves forward a at b, yet still adds c to a in reverse.
    if (dict.forward.emplace(fields[0], fields[1]).second)
      note_unit(dict.forward_unit, fields[0], fields[1]);
    if (dict.reverse.emplace(fields[1], fields[0]).second)
      note_unit(dict.reverse_unit, fields[1], fields[0]);
  }
  return dict;
}

void load_variant_dict(const std::string &text) {
  // Parsed aside and swapped in, so a fill that runs out of memory leaves no half dictionary.
  variant_dict dict = parse_variant_dict(text);
  std::swap(shared_dict(), dict);
}

void ensure_variant_dict(const std::string &text) {
  std::call_once(fill_flag(), [&text] { load_variant_dict(text); });
}

const variant_dict &the_variant_dict() { return shared_dict(); }

std::u16string variant_of(const std::u16string &unit) {
  const auto &map = shared_dict().forward;
  auto it = map.find(unit);
  return it == map.end() ? unit : it->second;
}

std::u16string reverse_variant_of(const std::u16string &unit) {
  const auto &map = shared_dict().reverse;
  auto it = map.find(unit);
  return it == map.end() ? unit : it->second;
}

}  // namespace wordguard
