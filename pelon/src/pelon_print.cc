// pelon text printer: formatted or compact JSON with the "#pelon_bin" binary form. The tree is
// walked with an explicit stack, so deep trees built in memory cannot overflow the call stack.
#include <emmintrin.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pelon_internal.h"
#include "pelon_number.h"
#include "pelon_stack.h"

namespace {

const size_t kMaxCapacity = INT_MAX;

// Most copies are a few bytes (keys, numbers, short texts): done inline with loads that stay
// inside the source, instead of a call.
inline void copy_bytes(char *w, const char *s, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    memcpy(&a, s, 8);
    memcpy(&b, s + n - 8, 8);
    memcpy(w, &a, 8);
    memcpy(w + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    memcpy(&a, s, 4);
    memcpy(&b, s + n - 4, 4);
    memcpy(w, &a, 4);
    memcpy(w + n - 4, &b, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) w[i] = s[i];
  } else {
    memcpy(w, s, n);
  }
}
const size_t kOnePassString = 4096;

struct Printer {
  char *buffer = nullptr;
  size_t capacity = 0;
  size_t offset = 0;
  bool noalloc = false;
  bool format = false;
  pelon_hooks_t hooks{};

  // Room for n more bytes and a NUL, or NULL.
  char *ensure(size_t n) {
    if (buffer && offset < capacity && n < capacity - offset) return buffer + offset;
    return grow(n);
  }
  char *grow(size_t n) __attribute__((noinline));

  bool put(const char *s, size_t n) {
    char *w = ensure(n);
    if (!w) return false;
    copy_bytes(w, s, n);
    offset += n;
    return true;
  }
  bool put(char c) {
    char *w = ensure(1);
    if (!w) return false;
    *w = c;
    ++offset;
    return true;
  }
  bool put(const char *s) { return put(s, strlen(s)); }
  bool tabs(size_t n) {
    char *w = ensure(n);
    if (!w) return false;
    memset(w, '\t', n);
    offset += n;
    return true;
  }

  bool number(const pelon_t *item);
  const pelon_t *number_run(const pelon_t *item);
  bool string(const char *text, bool is_value);
  bool binary(const pelon_t *item);
  bool scalar(const pelon_t *item, size_t depth);
  // depth: containers open around item.
  template <bool kConvert>
  bool value(const pelon_t *item, size_t depth);
};

char *Printer::grow(size_t n) {
  if (!buffer) return nullptr;
  if (capacity > 0 && offset >= capacity) return nullptr;
  if (n > kMaxCapacity) return nullptr;
  size_t needed = offset + n + 1;
  if (needed <= capacity) return buffer + offset;
  if (noalloc || needed > kMaxCapacity) return nullptr;
  size_t grown = needed > kMaxCapacity / 2 ? kMaxCapacity : needed * 2;
  char *next;
  if (hooks.reallocate) {
    next = static_cast<char *>(hooks.reallocate(buffer, grown));
    if (!next) hooks.deallocate(buffer);
  } else {
    next = static_cast<char *>(hooks.allocate(grown));
    if (next) memcpy(next, buffer, offset + 1 < capacity ? offset + 1 : capacity);
    hooks.deallocate(buffer);
  }
  buffer = next;
  capacity = next ? grown : 0;
  return next ? next + offset : nullptr;
}

// Bytes that a string escapes: below 0x20, '"' and '\\'. SSE2 is part of every x86-64 processor.
inline bool is_special(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

inline unsigned special_mask(__m128i v) {
  const __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(quote, backslash))));
}

// Each byte's text inside a string, itself or its escape, padded to 8 bytes so that one store
// writes it.
struct EscapeTable {
  char text[256][8];
  unsigned char length[256];
};

constexpr EscapeTable make_escape_table() {
  EscapeTable t{};
  const char hex[] = "0123456789abcdef";
  for (int c = 0; c < 256; ++c) {
    char *s = t.text[c];
    const char *two = c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\b' ? "\\b" : c == '\f' ? "\\f"
                      : c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
    if (two) {
      s[0] = two[0];
      s[1] = two[1];
      t.length[c] = 2;
    } else if (c < 0x20) {
      s[0] = '\\';
      s[1] = 'u';
      s[2] = '0';
      s[3] = '0';
      s[4] = hex[c >> 4];
      s[5] = hex[c & 15];
      t.length[c] = 6;
    } else {
      s[0] = static_cast<char>(c);
      t.length[c] = 1;
    }
  }
  return t;
}

constexpr EscapeTable kEscapes = make_escape_table();

inline size_t escape_extra(unsigned char c) { return kEscapes.length[c] - 1u; }

// Extra bytes the escapes of [p, e) take.
size_t count_escapes(const unsigned char *p, const unsigned char *e) {
  size_t extra = 0;
  for (; e - p >= 16; p += 16) {
    for (unsigned m = special_mask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))); m;
         m &= m - 1) {
      extra += escape_extra(p[__builtin_ctz(m)]);
    }
  }
  for (; p < e; ++p) {
    if (is_special(*p)) extra += escape_extra(*p);
  }
  return extra;
}

char *write_escape(char *w, unsigned char c) {
  memcpy(w, kEscapes.text[c], kEscapes.length[c]);
  return w + kEscapes.length[c];
}


// Writes [p, e) escaped. The caller has reserved room for the escaped bytes and one more, so a
// whole 16-byte store fits wherever at least 16 input bytes remain. With kSlack it has reserved
// 8 bytes more besides: short tails then go byte by byte through the table, one 8-byte store
// apiece and no branch (strings full of escapes would mispredict every one).
template <bool kSlack>
char *write_escaped(char *w, const unsigned char *p, const unsigned char *e) {
  while (p < e) {
    if (e - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      unsigned m = special_mask(v);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(w), v);
      if (!m) {
        w += 16;
        p += 16;
        continue;
      }
      unsigned k = static_cast<unsigned>(__builtin_ctz(m));
      w += k;
      p += k;
    } else if (kSlack) {
      for (; p < e; ++p) {
        memcpy(w, kEscapes.text[*p], 8);
        w += kEscapes.length[*p];
      }
      break;
    } else {
      while (p < e && !is_special(*p)) *w++ = static_cast<char>(*p++);
      if (p == e) break;
    }
    w = write_escape(w, *p++);
  }
  return w;
}

// A number item's value as the printer writes it: integers through double.
inline double number_value(const pelon_t *item) {
  return pelon_kind(item) == PELON_TYPE_INT ? static_cast<double>(item->value.i64)
                                            : item->value.dbl;
}

bool Printer::number(const pelon_t *item) {
  const double d = number_value(item);
  // Whole numbers below 1e15 (most numbers of most documents) print as their digits.
  int64_t whole;
  if (pelon_short_whole(d, &whole)) {
    if (buffer && offset < capacity && capacity - offset > 21) {
      offset += pelon_format_integer(whole, buffer + offset);
      return true;
    }
    char scratch[22];
    return put(scratch, pelon_format_integer(whole, scratch));
  }
  // NaN and the infinities have no JSON form.
  if (d * 0 != 0) return put("null", 4);
  // Written in place where the buffer has room for the longest form (25 bytes and a NUL);
  // elsewhere the buffer grows (or fails) only by what the text needs.
  if (buffer && offset < capacity && capacity - offset > 26) {
    size_t n = pelon_format_number(d, buffer + offset);
    offset += n;
    return n > 0;
  }
  char scratch[26];
  size_t n = pelon_format_number(d, scratch);
  return n > 0 && put(scratch, n);
}

// Prints the numbers that follow item in its array, each after its separator, as long as the
// buffer holds the longest form without growing; returns the last item printed.
const pelon_t *Printer::number_run(const pelon_t *item) {
  const size_t separator = format ? 2 : 1;
  for (const pelon_t *next = item->next; next; next = next->next) {
    const int kind = pelon_kind(next);
    if (kind != PELON_TYPE_DOUBLE && kind != PELON_TYPE_INT) break;
    if (!buffer || offset >= capacity || capacity - offset <= 26 + separator) break;
    const double d = number_value(next);
    if (d * 0 != 0) break;  // null, through the general path
    char *w = buffer + offset;
    w[0] = ',';
    w[1] = ' ';
    w += separator;
    int64_t whole;
    size_t n = pelon_short_whole(d, &whole) ? pelon_format_integer(whole, w)
                                            : pelon_format_number(d, w);
    if (n == 0) break;  // nothing was kept: the general path fails it
    offset += separator + n;
    item = next;
  }
  return item;
}

bool Printer::string(const char *text, bool is_value) {
  if (!text) return put("\"\"", 2);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  const size_t length = strlen(text);
  // A String that begins like the binary form would read back as binary (or not at all): its
  // '#' is escaped so that it stays a String.
  const bool guard = is_value && length >= 11 && memcmp(text, "#pelon_bin ", 11) == 0;
  // A short string into a growing buffer takes room for every byte escaped and is written in one
  // pass; a caller's buffer (which must not fail for want of room it would not use) and long
  // strings count their escapes first.
  const bool one_pass = !noalloc && length <= kOnePassString;
  size_t extra = one_pass ? 5 * length + 8 : count_escapes(s, s + length);
  if (guard && !one_pass) extra += 5;
  char *w = ensure(length + extra + 2);
  if (!w) return false;
  char *start = w;
  *w++ = '"';
  const unsigned char *p = s;
  if (guard) {
    memcpy(w, "\\u0023", 6);
    w += 6;
    ++p;
  }
  if (!one_pass && extra == (guard ? 5u : 0u)) {
    copy_bytes(w, reinterpret_cast<const char *>(p), static_cast<size_t>(s + length - p));
    w += s + length - p;
  } else if (one_pass) {
    w = write_escaped<true>(w, p, s + length);
  } else {
    w = write_escaped<false>(w, p, s + length);
  }
  *w++ = '"';
  offset += static_cast<size_t>(w - start);
  return true;
}

bool Printer::binary(const pelon_t *item) {
  const pelon_binary_t *block = item->value.bin;
  unsigned code = block ? block->code : 0;
  uint64_t length = block ? block->length : 0;
  char *encoded = pelon_base64_encode(block ? block->data : nullptr, length);
  if (!encoded) return false;
  char head[64];
  int n = snprintf(head, sizeof(head), "\"#pelon_bin %u %llu ", code,
                   static_cast<unsigned long long>(length));
  bool ok = n > 0 && put(head, static_cast<size_t>(n)) && put(encoded) && put('"');
  free(encoded);
  return ok;
}

bool Printer::scalar(const pelon_t *item, size_t depth) {
  switch (pelon_kind(item)) {
    case PELON_TYPE_FALSE:
      return put("false", 5);
    case PELON_TYPE_TRUE:
      return put("true", 4);
    case PELON_TYPE_NULL:
      return put("null", 4);
    case PELON_TYPE_DOUBLE:
    case PELON_TYPE_INT:
      return number(item);
    case PELON_TYPE_STRING:
      return string(item->value.str, true);
    case PELON_TYPE_BINARY:
      return binary(item);
    case PELON_TYPE_RAW:
      return item->value.str && put(item->value.str);
    case PELON_TYPE_ARRAY:  // empty
      return put("[]", 2);
    case PELON_TYPE_OBJECT:  // empty
      if (!format) return put("{}", 2);
      return put("{\n", 2) && tabs(depth) && put('}');
    default:
      return false;
  }
}

// First item of the chain from item on that the print conversion keeps, in *item (NULL when
// none is left); *made receives the tree that prints in its place, if any. False when memory
// ran out.
bool resolve(const pelon_t **item, pelon_t **made) {
  *made = nullptr;
  for (const pelon_t *c = *item; c; c = c->next) {
    // An item with children prints as itself, its children converted in turn; only binary
    // items can be of an extension type.
    int r = c->child || pelon_kind(c) != PELON_TYPE_BINARY ? 1 : pelon_print_stand_in(c, made);
    if (r < 0) return false;
    if (r > 0) {
      *item = c;
      return true;
    }
  }
  *item = nullptr;
  return true;
}

// Prints root. With kConvert the print conversion is applied on the way: an extension item prints
// as the tree its type makes (which is printed as it is), one its type leaves out is skipped.
template <bool kConvert>
bool Printer::value(const pelon_t *root, size_t depth) {
  PelonStack<const pelon_t *> open;  // containers being printed; their count is the depth
  const pelon_t *item = root;
  pelon_t *made = nullptr;  // stands for item
  // A root that the conversion leaves out prints as nothing.
  if (kConvert && !root->child && pelon_print_stand_in(root, &made) <= 0) return false;
  for (;;) {
    // Begin item; a member's key was written before. Items of a parsed tree lie one after the
    // other in their blocks: asking for those a few ahead hides the walk's memory latency (a
    // prefetch of an address outside the tree is harmless).
    __builtin_prefetch(reinterpret_cast<const char *>(item) + 8 * sizeof(pelon_t));
    bool container = false;
    if (kConvert && made) {
      bool ok = value<false>(made, depth + open.size());
      pelon_deep_delete(&made);
      if (!ok) return false;
    } else {
      int kind = pelon_kind(item);
      const pelon_t *first = (kind == PELON_TYPE_ARRAY || kind == PELON_TYPE_OBJECT) ? item->child
                                                                                   : nullptr;
      if (kConvert && first && !resolve(&first, &made)) return false;
      if (!first) {
        if (!scalar(item, depth + open.size())) return false;
      } else {
        container = true;
        bool ok = put(kind == PELON_TYPE_ARRAY ? '[' : '{') &&
                  !(kind == PELON_TYPE_OBJECT && format && !put('\n')) && open.push(item);
        if (!ok) {
          pelon_deep_delete(&made);
          return false;
        }
        item = first;
      }
    }

    // Move to the next item to begin, closing finished containers on the way.
    if (!container) {
      // Runs of numbers in an array (the bulk of many documents) print in a tight loop while the
      // buffer has room for a separator and the longest number.
      if (!open.empty() && pelon_kind(open.top()) == PELON_TYPE_ARRAY) item = number_run(item);
      for (;;) {
        if (open.empty()) return true;
        const pelon_t *parent = open.top();
        bool object = pelon_kind(parent) == PELON_TYPE_OBJECT;
        const pelon_t *next = item->next;
        if (kConvert && next && !resolve(&next, &made)) return false;
        if (next) {
          if (!put(',') || (format && !put(object ? '\n' : ' '))) {
            pelon_deep_delete(&made);
            return false;
          }
          item = next;
          break;
        }
        open.pop();
        if (object) {
          if (format && !(put('\n') && tabs(depth + open.size()))) return false;
          if (!put('}')) return false;
        } else if (!put(']')) {
          return false;
        }
        item = parent;
      }
    }

    if (pelon_kind(open.top()) == PELON_TYPE_OBJECT) {
      bool ok = !(format && !tabs(depth + open.size())) && string(item->key, false) && put(':') &&
                !(format && !put('\t'));
      if (!ok) {
        pelon_deep_delete(&made);
        return false;
      }
    }
  }
}

char *finish_text(Printer &p, bool shrink) {
  p.buffer[p.offset] = '\0';
  if (!shrink) return p.buffer;
  char *out;
  if (p.hooks.reallocate) {
    out = static_cast<char *>(p.hooks.reallocate(p.buffer, p.offset + 1));
    if (!out) p.hooks.deallocate(p.buffer);
  } else {
    out = static_cast<char *>(p.hooks.allocate(p.offset + 1));
    if (out) memcpy(out, p.buffer, p.offset + 1);
    p.hooks.deallocate(p.buffer);
  }
  return out;
}

template <bool kConvert>
char *print_to_new(const pelon_t *item, size_t prebuffer, bool formatted, bool shrink) {
  Printer p;
  p.hooks = pelon_current_hooks();
  p.format = formatted;
  p.capacity = prebuffer > 0 ? prebuffer : 1;
  p.buffer = static_cast<char *>(p.hooks.allocate(p.capacity));
  if (!p.buffer) return nullptr;
  if (!p.value<kConvert>(item, 0)) {
    if (p.buffer) p.hooks.deallocate(p.buffer);
    return nullptr;
  }
  return finish_text(p, shrink);
}

}  // namespace

char *pelon_print(const pelon_t *item, int formatted) {
  if (!item) return nullptr;
  // Without a registered type nothing is converted.
  if (!pelon_has_extend_types()) return print_to_new<false>(item, 256, formatted != 0, true);
  return print_to_new<true>(item, 256, formatted != 0, true);
}

char *pelon_print_buffered(const pelon_t *item, int prebuffer, int formatted) {
  if (!item || prebuffer < 0) return nullptr;
  return print_to_new<false>(item, static_cast<size_t>(prebuffer), formatted != 0, false);
}

int pelon_print_preallocated(const pelon_t *item, char *buffer, int length, int formatted) {
  if (!item || !buffer || length < 0) return 0;
  Printer p;
  p.hooks = pelon_current_hooks();
  p.format = formatted != 0;
  p.buffer = buffer;
  p.capacity = static_cast<size_t>(length);
  p.noalloc = true;
  if (!p.value<false>(item, 0)) return 0;
  p.buffer[p.offset] = '\0';
  return 1;
}

void pelon_free_string(char **text) {
  if (!text || !*text) return;
  pelon_free(*text);
  *text = nullptr;
}
