// Locale-independent number conversions: the parser and printer must give the same text under a
// comma-decimal locale as under "C".
#include "pelon_number.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>

namespace {

locale_t c_locale() {
  // glibc hands out its static "C" object for this request; it is never freed.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

size_t pelon_read_number(const char *text, double *value) {
  locale_t loc = c_locale();
  if (!loc) return 0;
  char *end = nullptr;
  double v = strtod_l(text, &end, loc);
  if (end == text) return 0;
  *value = v;
  return static_cast<size_t>(end - text);
}

size_t pelon_format_number(double value, char *out) {
  const int kMax = 25;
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
