// Locale-independent number conversions: the parser and printer must give the same text under a
// comma-decimal locale as under "C".
#include "pelon_number.h"

#include <locale.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>

namespace {

locale_t c_locale() {
  // glibc hands out its static "C" object for this request; it is never freed.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

size_t pelon_read_number(const char *text, double *value) {
  // Plain integers of up to 15 digits are exact in a double; they skip the general conversion.
  const char *p = text;
  bool negative = *p == '-';
  if (negative) ++p;
  int64_t n = 0;
  int digits = 0;
  while (digits < 16 && p[digits] >= '0' && p[digits] <= '9') n = n * 10 + (p[digits++] - '0');
  const char next = p[digits];
  if (digits > 0 && digits <= 15 && next != '.' && next != 'e' && next != 'E' &&
      !(next >= '0' && next <= '9')) {
    *value = negative ? -static_cast<double>(n) : static_cast<double>(n);
    return static_cast<size_t>(p + digits - text);
  }
  // from_chars reads the same text as strtod in the "C" locale, only faster; values out of the
  // double range take strtod's infinities and zeros.
  double v = 0;
  auto r = std::from_chars(text, text + strlen(text), v, std::chars_format::general);
  if (r.ec == std::errc()) {
    *value = v;
    return static_cast<size_t>(r.ptr - text);
  }
  if (r.ec != std::errc::result_out_of_range) return 0;
  locale_t loc = c_locale();
  if (!loc) return 0;
  char *end = nullptr;
  v = strtod_l(text, &end, loc);
  if (end == text) return 0;
  *value = v;
  return static_cast<size_t>(end - text);
}

size_t pelon_format_number(double value, char *out) {
  const int kMax = 25;
  // Integral values below 1e15 print as their digits under "%1.15g"; -0 keeps its sign there.
  if (value > -1e15 && value < 1e15 && value == static_cast<double>(static_cast<int64_t>(value)) &&
      !(value == 0 && signbit(value))) {
    auto r = std::to_chars(out, out + kMax, static_cast<int64_t>(value));
    *r.ptr = '\0';
    return static_cast<size_t>(r.ptr - out);
  }
  // std::to_chars with a precision formats as printf's %.Ng does in the "C" locale.
  auto r = std::to_chars(out, out + kMax, value, std::chars_format::general, 15);
  if (r.ec == std::errc()) {
    *r.ptr = '\0';
    double back = 0;
    if (pelon_read_number(out, &back) == static_cast<size_t>(r.ptr - out) && back == value) {
      return static_cast<size_t>(r.ptr - out);
    }
  }
  r = std::to_chars(out, out + kMax, value, std::chars_format::general, 17);
  if (r.ec != std::errc()) return 0;
  *r.ptr = '\0';
  return static_cast<size_t>(r.ptr - out);
}
