// Number text conversions of the parser and printer; '.' is the decimal point whatever the
// process locale.
#ifndef PELON_NUMBER_H
#define PELON_NUMBER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// Reads a decimal number from the first length characters of text as strtod does in the "C"
// locale; returns the characters used (0 when nothing converts). Out-of-range values become
// infinities or zero.
size_t pelon_read_number(const char *text, size_t length, double *value);
// The same for the number at the start of a text whose NUL is at end, however long its run.
size_t pelon_scan_number(const char *text, const char *end, double *value);
// Writes the shortest of "%1.15g" and "%1.17g" that reads back exactly, NUL-terminated; returns
// its length, or 0 when it needs more than 25 characters. out holds at least 26 bytes.
size_t pelon_format_number(double value, char *out);
// True when value is a whole number strictly between -1e15 and 1e15 other than -0, which prints
// as its digits; *whole receives it.
inline bool pelon_short_whole(double value, int64_t *whole) {
  if (!(value > -1e15 && value < 1e15)) return false;
  *whole = static_cast<int64_t>(value);
  return value == static_cast<double>(*whole) && !(value == 0 && __builtin_signbit(value));
}
// Number printing's hot part, inline: most numbers of most documents are short whole ones.
// "00" .. "99", so that each step writes two digits.
inline constexpr char kPelonDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The powers of ten that 64 bits hold.
inline constexpr uint64_t kPelonTens[20] = {
    1ull,           10ull,           100ull,           1000ull,           10000ull,
    100000ull,      1000000ull,      10000000ull,      100000000ull,      1000000000ull,
    10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull, 100000000000000ull,
    1000000000000000ull,  10000000000000000ull,  100000000000000000ull,
    1000000000000000000ull, 10000000000000000000ull};

// Decimal digits of v > 0: from its bit length, without a loop over the digits.
inline int pelon_decimal_length(uint64_t v) {
  const int t = ((64 - __builtin_clzll(v)) * 1233) >> 12;  // floor(log10(2^bits)), up to 19
  return t + (v >= kPelonTens[t]);
}

// Writes v in decimal, NUL-terminated (at most 20 characters and the NUL); returns its length.
inline size_t pelon_format_integer(int64_t v, char *out) {
  char *w = out;
  uint64_t u = static_cast<uint64_t>(v);
  if (v < 0) {
    *w++ = '-';
    u = 0 - u;
  }
  if (u < 10) {
    w[0] = static_cast<char>('0' + u);
    w[1] = '\0';
    return static_cast<size_t>(w + 1 - out);
  }
  const int n = pelon_decimal_length(u);
  char *p = w + n;
  *p = '\0';
  while (u >= 100) {
    const uint64_t pair = (u % 100) * 2;
    u /= 100;
    p -= 2;
    memcpy(p, kPelonDigitPairs + pair, 2);
  }
  if (u >= 10) {
    memcpy(p - 2, kPelonDigitPairs + u * 2, 2);
  } else {
    p[-1] = static_cast<char>('0' + u);
  }
  return static_cast<size_t>(w + n - out);
}


#endif
