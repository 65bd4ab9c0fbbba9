// Locale-independent number conversions: the parser and printer must give the same text under a
// comma-decimal locale as under "C".
#include "pelon_number.h"

#include <float.h>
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

size_t pelon_read_number(const char *text, size_t length, double *value) {
  // Plain integers of up to 15 digits are exact in a double; they skip the general conversion.
  const char *p = text;
  const char *end = text + length;
  bool negative = p < end && *p == '-';
  if (negative) ++p;
  int64_t n = 0;
  const char *digits = p;
  while (p < end && p - digits < 16 && *p >= '0' && *p <= '9') n = n * 10 + (*p++ - '0');
  const size_t count = static_cast<size_t>(p - digits);
  if (count > 0 && count <= 15 &&
      (p == end || (*p != '.' && *p != 'e' && *p != 'E' && !(*p >= '0' && *p <= '9')))) {
    *value = negative ? -static_cast<double>(n) : static_cast<double>(n);
    return static_cast<size_t>(p - text);
  }
  // from_chars reads the same text as strtod in the "C" locale, only faster; values out of the
  // double range take strtod's infinities and zeros.
  double v = 0;
  auto r = std::from_chars(text, end, v, std::chars_format::general);
  if (r.ec == std::errc()) {
    *value = v;
    return static_cast<size_t>(r.ptr - text);
  }
  if (r.ec != std::errc::result_out_of_range) return 0;
  locale_t loc = c_locale();
  if (!loc) return 0;
  // strtod needs the characters on their own, NUL-terminated.
  char scratch[64];
  char *copy = length < sizeof scratch ? scratch : static_cast<char *>(malloc(length + 1));
  if (!copy) return 0;
  memcpy(copy, text, length);
  copy[length] = '\0';
  char *stop = nullptr;
  v = strtod_l(copy, &stop, loc);
  size_t used = static_cast<size_t>(stop - copy);
  if (copy != scratch) free(copy);
  if (used == 0) return 0;
  *value = v;
  return used;
}

namespace {

// Writes digits[0..count) with decimal exponent exp (the value is d.ddd x 10^exp) as printf's
// "%.<precision>g" does; the digits carry no trailing zeros.
size_t format_g(bool negative, const char *digits, size_t count, int exp, int precision,
                char *out) {
  char *w = out;
  if (negative) *w++ = '-';
  if (exp < -4 || exp >= precision) {
    *w++ = digits[0];
    if (count > 1) {
      *w++ = '.';
      memcpy(w, digits + 1, count - 1);
      w += count - 1;
    }
    *w++ = 'e';
    *w++ = exp < 0 ? '-' : '+';
    unsigned e = static_cast<unsigned>(exp < 0 ? -exp : exp);
    if (e >= 100) *w++ = static_cast<char>('0' + e / 100);
    *w++ = static_cast<char>('0' + e / 10 % 10);
    *w++ = static_cast<char>('0' + e % 10);
  } else if (exp >= 0) {
    size_t whole = static_cast<size_t>(exp) + 1;
    if (count <= whole) {
      memcpy(w, digits, count);
      w += count;
      memset(w, '0', whole - count);
      w += whole - count;
    } else {
      memcpy(w, digits, whole);
      w += whole;
      *w++ = '.';
      memcpy(w, digits + whole, count - whole);
      w += count - whole;
    }
  } else {
    *w++ = '0';
    *w++ = '.';
    size_t zeros = static_cast<size_t>(-exp - 1);
    memset(w, '0', zeros);
    w += zeros;
    memcpy(w, digits, count);
    w += count;
  }
  *w = '\0';
  return static_cast<size_t>(w - out);
}

}  // namespace

size_t pelon_format_number(double value, char *out) {
  const int kMax = 25;
  // Integral values below 1e15 print as their digits under "%1.15g"; -0 keeps its sign there.
  if (value > -1e15 && value < 1e15 && value == static_cast<double>(static_cast<int64_t>(value)) &&
      !(value == 0 && signbit(value))) {
    auto r = std::to_chars(out, out + kMax, static_cast<int64_t>(value));
    *r.ptr = '\0';
    return static_cast<size_t>(r.ptr - out);
  }
  // Subnormal values carry fewer digits than the argument below needs: they take printf's way,
  // "%1.15g" and a read back.
  if (fabs(value) < DBL_MIN) {
    auto r = std::to_chars(out, out + kMax, value, std::chars_format::general, 15);
    if (r.ec == std::errc()) {
      *r.ptr = '\0';
      double back = 0;
      size_t n = static_cast<size_t>(r.ptr - out);
      if (pelon_read_number(out, n, &back) == n && back == value) return n;
    }
    r = std::to_chars(out, out + kMax, value, std::chars_format::general, 17);
    if (r.ec != std::errc()) return 0;
    *r.ptr = '\0';
    return static_cast<size_t>(r.ptr - out);
  }
  // The shortest digits that read back decide: with at most 15 of them "%1.15g" reads back and
  // writes exactly them; with 17, "%1.17g" writes exactly them; with 16 only "%1.17g" reads back,
  // and its digits are formatted on their own.
  char sci[40];
  auto s = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  if (s.ec != std::errc()) return 0;
  const char *p = sci;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[20];
  size_t count = 0;
  for (; p < s.ptr && *p != 'e'; ++p) {
    if (*p != '.' && count < sizeof digits) digits[count++] = *p;
  }
  int exp = 0;
  if (p < s.ptr) std::from_chars(p + (p[1] == '+' ? 2 : 1), s.ptr, exp);
  if (count <= 15) return format_g(negative, digits, count, exp, 15, out);
  if (count == 17) return format_g(negative, digits, count, exp, 17, out);
  auto r = std::to_chars(out, out + kMax, value, std::chars_format::general, 17);
  if (r.ec != std::errc()) return 0;
  *r.ptr = '\0';
  return static_cast<size_t>(r.ptr - out);
}
