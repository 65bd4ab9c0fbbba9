/*
 * Converts between UTF-8 and UTF-16 through the pelora calls and splits wide text at a delimiter.
 * Both conversions offer a local buffer and copy the result out before releasing anything.
 */
#include "wide_text.h"

#include <cstdint>
#include <cstdlib>

#include "log.h"
#include "pelora/pelora_log.h"
#include "pelora/pelora_utf.h"

namespace wordguard {

std::u16string utf8_to_wide(const std::string &text) {
  if (text.empty()) return {};
  // A UTF-8 byte never yields more than one UTF-16 unit, so the result always fits.
  std::vector<uint16_t> buffer(text.size());
  size_t count = buffer.size();
  uint16_t *units = pelora_u8_to_wstring(text.data(), text.size(), buffer.data(), &count);
  if (!units) {
    log_line(PELORA_LOG_ERR, 63, "pelora_u8_to_wstring failed\n");
    return {};
  }
  std::u16string out(units, units + count);
  // A pointer other than the local buffer is a separate allocation that must be freed here, after
  // the copy above.
  if (units != buffer.data()) free(units);
  return out;
}

std::string wide_to_utf8(const std::u16string &text) {
  if (text.empty()) return {};
  // Three bytes per unit is the most UTF-8 needs; a surrogate pair takes four for its two units.
  std::string buffer(text.size() * 3, '\0');
  size_t length = buffer.size();
  std::vector<uint16_t> units(text.begin(), text.end());
  char *bytes = pelora_wsting_to_u8(units.data(), units.size(), &buffer[0], &length);
  if (!bytes) return {};
  std::string out(bytes, length);
  if (bytes != buffer.data()) free(bytes);
  return out;
}

std::vector<std::u16string> split_wide(const std::u16string &text, char16_t delimiter) {
  std::vector<std::u16string> fields;
  size_t begin = 0;
  // Stops once begin reaches the end, so "a\t" gives one field and "a\t\t" gives "a" and "".
  while (begin < text.size()) {
    const size_t end = text.find(delimiter, begin);
    if (end == std::u16string::npos) {
      fields.push_back(text.substr(begin));
      break;
    }
    fields.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return fields;
}

}  // namespace wordguard
