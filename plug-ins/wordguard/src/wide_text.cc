/*
 * Converts between UTF-8 and UTF-16 and splits wide text into fields. The two strict conversions
 * hand a local buffer to the platform's converter and copy the result out, giving an empty string
 * on failure. The lenient one decodes by hand, so that damaged input still yields text and a count
 * of the replacements.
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
  // Goes in as the capacity of the buffer and comes back as the number of units in the result.
  size_t count = buffer.size();
  uint16_t *units = pelora_u8_to_wstring(text.data(), text.size(), buffer.data(), &count);
  if (!units) {
    log_line(PELORA_LOG_ERR, 63, "pelora_u8_to_wstring failed\n");
    return {};
  }
  std::u16string out(units, units + count);
  // The converter may return a block of its own instead of the buffer; that block is freed once
  // copied.
  if (units != buffer.data()) free(units);
  return out;
}

std::u16string utf8_to_wide_lenient(const std::string &text, size_t *replaced) {
  *replaced = 0;
  std::u16string out;
  out.reserve(text.size());
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    // The length the lead byte announces, its payload bits and the least value of that length.
    size_t want = 1;
    uint32_t cp = 0, least = 0;
    if (c >= 0xC0 && c <= 0xDF) {
      want = 2, cp = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      want = 3, cp = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF7) {
      want = 4, cp = c & 0x07, least = 0x10000;
    }
    size_t got = 1;
    // Stops before a byte that is no continuation, so that byte is read as a new start: E4 B8 41
    // gives one U+FFFD, then "A".
    while (want > 1 && got < want && i + got < n && (s[i + got] & 0xC0) == 0x80) {
      cp = (cp << 6) | (s[i + got] & 0x3F);
      ++got;
    }
    // The least value catches overlong forms: C0 AF decodes to 0x2F, below 0x80.
    const bool ok = want > 1 && got == want && cp >= least && cp <= 0x10FFFF &&
                    (cp < 0xD800 || cp > 0xDFFF);
    i += got;
    if (!ok) {
      out.push_back(u'\uFFFD');
      ++*replaced;
    } else if (cp <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // 0xD7C0 is 0xD800 less 0x10000 >> 10. For U+1F600 the halves are 0x7D + 0xD7C0 = 0xD83D and
      // 0x200 | 0xDC00 = 0xDE00.
      out.push_back(static_cast<char16_t>((cp >> 10) + 0xD7C0));
      out.push_back(static_cast<char16_t>((cp & 0x3FF) | 0xDC00));
    }
  }
  return out;
}

std::string wide_to_utf8(const std::u16string &text) {
  if (text.empty()) return {};
  // Three bytes per unit are enough: a lone unit needs at most three, and a surrogate pair needs
  // four for its two units.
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
