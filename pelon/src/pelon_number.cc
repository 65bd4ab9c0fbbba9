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

namespace {

// from_chars reads the same text as strtod in the "C" locale, only faster; values out of the
// double range take strtod's infinities and zeros.
size_t read_general(const char *text, size_t length, double *value) {
  const char *end = text + length;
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

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_number_char(char c) {
  return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Powers of ten that a double holds exactly.
constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Powers of five that 64 bits hold, 5^0 .. 5^27.
constexpr uint64_t kFives[] = {1ull,
                               5ull,
                               25ull,
                               125ull,
                               625ull,
                               3125ull,
                               15625ull,
                               78125ull,
                               390625ull,
                               1953125ull,
                               9765625ull,
                               48828125ull,
                               244140625ull,
                               1220703125ull,
                               6103515625ull,
                               30517578125ull,
                               152587890625ull,
                               762939453125ull,
                               3814697265625ull,
                               19073486328125ull,
                               95367431640625ull,
                               476837158203125ull,
                               2384185791015625ull,
                               11920928955078125ull,
                               59604644775390625ull,
                               298023223876953125ull,
                               1490116119384765625ull,
                               7450580596923828125ull};
const int kMaxFive = 27;

using u128 = unsigned __int128;

inline int bit_length(u128 x) {
  uint64_t hi = static_cast<uint64_t>(x >> 64);
  if (hi) return 128 - __builtin_clzll(hi);
  uint64_t lo = static_cast<uint64_t>(x);
  return lo ? 64 - __builtin_clzll(lo) : 0;
}

// 2^e for the normal exponents.
inline double power_of_two(int e) {
  uint64_t bits = static_cast<uint64_t>(e + 1023) << 52;
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

// q x 2^e, q of at least 54 bits, rounded to nearest with ties to even; sticky says that the
// exact value lies above q. The result must be a normal double.
inline double round_scaled(u128 q, bool sticky, int e) {
  const int extra = bit_length(q) - 53;
  const u128 low = q & ((u128{1} << extra) - 1);
  const u128 half = u128{1} << (extra - 1);
  uint64_t mantissa = static_cast<uint64_t>(q >> extra);
  if (low > half || (low == half && (sticky || (mantissa & 1)))) ++mantissa;  // 2^53 stays exact
  return static_cast<double>(mantissa) * power_of_two(e + extra);
}

// hi:lo / d for a quotient that fits 64 bits (hi < d); *rest receives the remainder.
inline uint64_t divide(u128 n, uint64_t d, uint64_t *rest) {
  uint64_t q, r;
  __asm__("divq %4"
          : "=a"(q), "=d"(r)
          : "a"(static_cast<uint64_t>(n)), "d"(static_cast<uint64_t>(n >> 64)), "rm"(d)
          : "cc");
  *rest = r;
  return q;
}

// m x 10^exp10 correctly rounded, for m below 2^64 and |exp10| <= 27, where the exact products
// and quotients fit 128 bits; the results lie far inside the normal range.
double exact_decimal(uint64_t m, int exp10) {
  if (m == 0) return 0;
  if (exp10 >= 0) {
    const u128 p = static_cast<u128>(m) * kFives[exp10];
    if (bit_length(p) <= 53) {
      return static_cast<double>(static_cast<uint64_t>(p)) * power_of_two(exp10);
    }
    return round_scaled(p, false, exp10);
  }
  // m / 5^k / 2^k: the quotient of m shifted far enough to give at least 54 bits; a remainder
  // means the exact value lies above it.
  const int k = -exp10;
  const uint64_t five = kFives[k];
  const int shift = 54 + bit_length(five) - bit_length(m);
  const u128 dividend = static_cast<u128>(m) << (shift > 0 ? shift : 0);
  // The quotient fits 64 bits (at most 62 of them).
  uint64_t r;
  const uint64_t q = divide(dividend, five, &r);
  const bool sticky = r != 0;
  return round_scaled(q, sticky, -k - (shift > 0 ? shift : 0));
}

// The value of 8 digit characters, the first the most significant.
inline uint64_t eight_digit_value(uint64_t v) {
  v -= 0x3030303030303030ull;
  v = v * 10 + (v >> 8);  // pairs
  return (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
          (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
         32;
}

// Powers of ten that 64 bits hold.
constexpr const uint64_t *kTens = kPelonTens;

// The count of leading digit characters of the 8 bytes v (in text order), and *value theirs.
inline int word_digits(uint64_t v, uint64_t *value) {
  const uint64_t x = v ^ 0x3030303030303030ull;  // digits become 0..9
  const uint64_t other =
      (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
  const int n = other ? __builtin_ctzll(other) >> 3 : 8;
  if (n == 0) {
    *value = 0;
    return 0;
  }
  // The n digits moved to the top, '0's below them.
  const uint64_t digits = n == 8 ? v : (v << (64 - 8 * n)) | (0x3030303030303030ull >> (8 * n));
  *value = eight_digit_value(digits);
  return n;
}

// Appends the digits at *p to *m, up to 19 in all (*count). Where the text has 8 bytes before
// end they are read at once: the count of leading digits comes from a bit mask, so a number's
// length costs no mispredicted loop exit.
inline void read_digits(const char **p, const char *end, uint64_t *m, int *count) {
  const char *q = *p;
  while (end - q >= 8) {
    uint64_t v;
    memcpy(&v, q, sizeof v);
    uint64_t value;
    const int n = word_digits(v, &value);
    if (n == 0) {
      *p = q;
      return;
    }
    if (*count + n > 19) break;
    *m = *m * kTens[n] + value;
    *count += n;
    q += n;
    if (n < 8) {
      *p = q;
      return;
    }
  }
  while (is_digit(*q) && *count < 19) {
    *m = *m * 10 + static_cast<unsigned>(*q++ - '0');
    ++*count;
  }
  *p = q;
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
  return read_general(text, length, value);
}

size_t pelon_scan_number(const char *text, const char *end, double *value) {
  // One pass over the usual form, -?digits(.digits*)?([eE][+-]?digits)?, gathering up to 19
  // digits and the exponent. Within 19 digits and 10^+-27 the value is worked out exactly and
  // rounded once, as strtod rounds; everything else goes to the general reading of exactly the
  // characters the form covers.
  const char *p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  // Most numbers are whole ones of a few digits: up to 15 digits without fraction or exponent
  // are a double exactly, so their value is the digits' (two words read at most).
  if (end - p >= 16) {
    uint64_t w, m, low;
    memcpy(&w, p, sizeof w);
    int n = word_digits(w, &m);
    if (n == 8) {
      memcpy(&w, p + 8, sizeof w);
      const int k = word_digits(w, &low);
      m = m * kTens[k] + low;
      n += k;
    }
    if (n > 0 && n <= 15 && p[n] != '.' && p[n] != 'e' && p[n] != 'E') {
      const double v = static_cast<double>(m);
      *value = negative ? -v : v;
      return static_cast<size_t>(p + n - text);
    }
  }
  if (is_digit(*p)) {
    uint64_t m = 0;
    int count = 0;
    read_digits(&p, end, &m, &count);
    int exp10 = 0;
    bool plain = !is_digit(*p);
    if (plain && *p == '.') {
      const char *fraction = ++p;
      if (m == 0) {
        while (*p == '0') ++p;  // leading zeros are no digits of the value
      }
      read_digits(&p, end, &m, &count);
      exp10 = -static_cast<int>(p - fraction);
      plain = !is_digit(*p);
    }
    if (plain && (*p == 'e' || *p == 'E')) {
      const char *q = p + 1;
      const bool down = *q == '-';
      if (*q == '-' || *q == '+') ++q;
      if (is_digit(*q)) {
        int e = 0;
        const char *first = q;
        while (is_digit(*q) && q - first < 5) e = e * 10 + (*q++ - '0');
        plain = !is_digit(*q);
        exp10 += down ? -e : e;
        p = q;
      }  // else the 'e' is not part of the number
    }
    if (plain) {
      const size_t used = static_cast<size_t>(p - text);
      double v;
      if (m <= (uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
        // Both exact: one operation rounds correctly.
        v = static_cast<double>(m);
        v = exp10 < 0 ? v / kExactTens[-exp10] : v * kExactTens[exp10];
      } else if (exp10 >= -kMaxFive && exp10 <= kMaxFive) {
        v = exact_decimal(m, exp10);
      } else {
        return read_general(text, used, value);
      }
      *value = negative ? -v : v;
      return used;
    }
  }
  // Long digit runs, huge exponents and odd forms: the general reading of the whole run (cutting
  // a long number short would change its value).
  size_t n = 0;
  while (is_number_char(text[n])) ++n;
  return pelon_read_number(text, n, value);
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

namespace {

// What lies below a truncated result: nothing, less than a half, exactly a half, more.
enum Below { kNothing, kUnderHalf, kHalf, kOverHalf };

// floor(M x 2^E x 10^s) into *q and what it cut off, worked out exactly where 5^|s| and the
// products fit 128 bits; false elsewhere.
bool scale_exact(uint64_t M, int E, int s, uint64_t *q, Below *below) {
  if (s > kMaxFive || s < -kMaxFive) return false;
  const int t = E + s;  // the power of two left over
  if (s >= 0) {
    const u128 x = static_cast<u128>(M) * kFives[s];
    if (t >= 0) {
      if (bit_length(x) + t > 64) return false;
      *q = static_cast<uint64_t>(x << t);
      *below = kNothing;
      return true;
    }
    const int r = -t;
    if (r >= 128 || (x >> r) >> 64) return false;
    *q = static_cast<uint64_t>(x >> r);
    const u128 rest = x & ((u128{1} << r) - 1);
    const u128 half = u128{1} << (r - 1);
    *below = rest == 0 ? kNothing : rest < half ? kUnderHalf : rest == half ? kHalf : kOverHalf;
    return true;
  }
  if (t < 0 || bit_length(M) + t > 127) return false;
  const u128 n = static_cast<u128>(M) << t;
  const uint64_t five = kFives[-s];
  if (static_cast<uint64_t>(n >> 64) >= five) return false;
  uint64_t rest;
  *q = divide(n, five, &rest);
  // 5^k is odd: no remainder is exactly half of it.
  *below = rest == 0 ? kNothing : 2 * rest < five ? kUnderHalf : kOverHalf;
  return true;
}


// The value M x 2^E rounded to precision digits as printf rounds (to nearest, ties to even),
// given its decimal exponent: the digits in *digits, the exponent (one more after a carry) in
// *exp10. False where the exact work does not fit.
bool round_digits(uint64_t M, int E, int precision, int *exp10, uint64_t *digits) {
  uint64_t q;
  Below below;
  if (!scale_exact(M, E, precision - 1 - *exp10, &q, &below)) return false;
  if (below == kOverHalf || (below == kHalf && (q & 1))) ++q;
  if (q == kTens[precision]) {
    q = kTens[precision - 1];
    ++*exp10;
  }
  *digits = q;
  return true;
}

// printf's "%1.15g" when it reads back, else its "%1.17g", for a normal nonzero value, worked out
// exactly without the general conversion; 0 where the exact work does not fit.
size_t format_exact(double value, char *out) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  const bool negative = bits >> 63;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t M = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int E = biased - 1075;
  // The decimal exponent, floor(log10 |value|): |value| lies in [2^lb, 2^(lb+1)), so it is
  // floor(lb log10 2) or one more; the truncated 17 digits tell which.
  const int lb = E + 52;
  int exp10 = ((lb * 78913) >> 18) + 1;
  uint64_t q;
  Below below;
  if (!scale_exact(M, E, 16 - exp10, &q, &below) || q < kTens[15] || q >= kTens[17]) return 0;
  if (q < kTens[16]) --exp10;
  int e15 = exp10;
  uint64_t d15;
  if (!round_digits(M, E, 15, &e15, &d15)) return 0;
  // Reads back: d15 x 10^(e15 - 14), one correctly rounded operation or an exact quotient.
  const int back_exp = e15 - 14;
  double back;
  if (back_exp >= -22 && back_exp <= 22) {
    back = static_cast<double>(d15);
    back = back_exp < 0 ? back / kExactTens[-back_exp] : back * kExactTens[back_exp];
  } else if (back_exp >= -kMaxFive && back_exp <= kMaxFive) {
    back = exact_decimal(d15, back_exp);
  } else {
    return 0;
  }
  int exp = e15;
  uint64_t d = d15;
  int precision = 15;
  if (back != fabs(value)) {
    exp = exp10;
    if (!round_digits(M, E, 17, &exp, &d)) return 0;
    precision = 17;
  }
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, d);
  size_t count = static_cast<size_t>(r.ptr - digits);
  while (count > 1 && digits[count - 1] == '0') --count;
  return format_g(negative, digits, count, exp, precision, out);
}

}  // namespace

size_t pelon_format_number(double value, char *out) {
  const int kMax = 25;
  // Integral values below 1e15 print as their digits under "%1.15g"; -0 keeps its sign there.
  int64_t whole;
  if (pelon_short_whole(value, &whole)) return pelon_format_integer(whole, out);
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
  size_t exact = format_exact(value, out);
  if (exact) return exact;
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
