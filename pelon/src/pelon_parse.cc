// pelon text parser: lenient JSON with the "#pelon_bin" binary form. Containers are tracked on
// an explicit stack (bounded by the nesting limit), so the parse never recurses.
#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "pelon_block.h"
#include "pelon_internal.h"
#include "pelon_number.h"
#include "pelon_stack.h"

namespace {

const int kNestingLimit = 1000;
const char kBinaryPrefix[] = "\"#pelon_bin ";
const size_t kBinaryPrefixLength = sizeof(kBinaryPrefix) - 1;

// Where the last failed parse stopped: one record for the process. One atomic address, so
// parses on several threads leave whichever stop was recorded last, without a data race.
std::atomic<const char *> g_error_at{nullptr};

struct State {
  const unsigned char *text;
  size_t length;  // bytes plus one: the terminating NUL is the last readable character
  size_t offset;
  int depth;
  pelon_hooks_t hooks;
  PelonCarver *carver;
  bool tagged;  // a member key "#pelon_code" was read

  bool can_access(size_t n) const { return offset + n <= length; }
  unsigned char at() const { return offset < length ? text[offset] : 0; }
  bool at_end() const { return offset >= length - 1; }
  void skip_whitespace() {
    while (offset < length && text[offset] <= 0x20) ++offset;
    if (offset >= length) offset = length - 1;
  }
};

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits; -1 when one is not a digit (the escape is rejected rather than read
// as a zero byte that would cut the text short).
long hex_unit(const unsigned char *p) {
  long unit = 0;
  for (int i = 0; i < 4; ++i) {
    int v = hex_value(p[i]);
    if (v < 0) return -1;
    unit = (unit << 4) | v;
  }
  return unit;
}

size_t put_utf8(unsigned long cp, unsigned char *out) {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

// Decodes the \u escape at p (its backslash), ending before close; 0 on failure.
size_t decode_unicode(const unsigned char *p, const unsigned char *close, unsigned char *out,
                      size_t *used) {
  if (close - p < 6) return 0;
  long first = hex_unit(p + 2);
  if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return 0;
  unsigned long cp = static_cast<unsigned long>(first);
  *used = 6;
  if (first >= 0xD800 && first <= 0xDBFF) {
    if (close - p < 12 || p[6] != '\\' || p[7] != 'u') return 0;
    long second = hex_unit(p + 8);
    if (second < 0xDC00 || second > 0xDFFF) return 0;
    cp = 0x10000 + ((static_cast<unsigned long>(first) & 0x3FF) << 10) +
         (static_cast<unsigned long>(second) & 0x3FF);
    *used = 12;
  }
  return put_utf8(cp, out);
}

// The first '\\' of [p, end), or end. 16 bytes at a time through SSE2, which every x86-64
// processor has; loads stay inside [p, end).
const unsigned char *find_backslash(const unsigned char *p, const unsigned char *end) {
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash));
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
  while (p < end && *p != '\\') ++p;
  return p;
}

// The byte each one-character escape stands for, by the character after the backslash; 0 for
// none.
struct UnescapeTable {
  unsigned char byte[256];
};

constexpr UnescapeTable make_unescape_table() {
  UnescapeTable t{};
  auto set = [&t](unsigned char after, unsigned char byte) { t.byte[after] = byte; };
  set('"', '"');
  set('\\', '\\');
  set('/', '/');
  set('b', '\b');
  set('f', '\f');
  set('n', '\n');
  set('r', '\r');
  set('t', '\t');
  return t;
}

constexpr UnescapeTable kUnescapes = make_unescape_table();

size_t decode_unicode_escape(const unsigned char *q, const unsigned char *close,
                             unsigned char **w) {
  size_t used = 0;
  size_t n = decode_unicode(q, close, *w, &used);
  if (n == 0) return 0;
  *w += n;
  return used;
}

// Decodes the escape at q (its backslash) into w; the bytes used, 0 when it is not valid. The
// characters of a \\u escape must lie before close.
inline size_t decode_escape(const unsigned char *q, const unsigned char *close,
                            unsigned char **w) {
  const unsigned char byte = kUnescapes.byte[q[1]];
  if (byte) {
    *(*w)++ = byte;
    return 2;
  }
  return q[1] == 'u' ? decode_unicode_escape(q, close, w) : 0;
}

// The common case in one pass: a string whose end and escapes are all in order, decoded straight
// into the free bytes of owner's block (room of them; 16-byte stores may run ahead of the text
// but stay inside). False, with nothing taken, when anything else comes up: the full reading
// below then gives the result.
bool parse_string_in_block(State &st, unsigned char *space, size_t room, char **out,
                           size_t *out_length) {
  const unsigned char *p = st.text + st.offset + 1;
  const unsigned char *end = st.text + st.length - 1;  // the terminating NUL
  unsigned char *w = space;
  unsigned char *const wend = space + room;
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (;;) {
    // Room for a 16-byte store, and after up to 15 plain bytes for the longest escape (4 bytes)
    // and the NUL.
    if (wend - w < 20) return false;
    if (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(w), v);
      unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
      if (!stops) {
        p += 16;
        w += 16;
        continue;
      }
      unsigned i = static_cast<unsigned>(__builtin_ctz(stops));
      p += i;
      w += i;
    } else {
      while (p < end && *p != '"' && *p != '\\') *w++ = *p++;
      if (p == end) return false;
    }
    if (*p == '"') break;
    // \\u reads at most 12 characters, stopping at the first that does not fit; the text's
    // NUL is one of those.
    size_t used = decode_escape(p, end, &w);
    if (used == 0) return false;
    p += used;
  }
  *w = '\0';
  const size_t length = static_cast<size_t>(w - space);
  st.carver->take(length + 1);
  *out = reinterpret_cast<char *>(space);
  if (out_length) *out_length = length;
  st.offset = static_cast<size_t>(p - st.text) + 1;
  return true;
}

// Reads the string at the offset into bytes owned by owner (carved beside it when there is room).
bool parse_string(State &st, const pelon_t *owner, char **out, size_t *out_length = nullptr) {
  if (st.at() != '"') return false;
  size_t room;
  char *space = st.carver->space(owner, &room);
  if (room > 0 &&
      parse_string_in_block(st, reinterpret_cast<unsigned char *>(space), room, out, out_length)) {
    return true;
  }
  const size_t start = st.offset;
  if (st.at() != '"') return false;
  const unsigned char *end = st.text + st.length - 1;  // the terminating NUL
  // Find the closing quote, counting backslashes; a backslash makes the next byte plain. Each
  // 16-byte block is walked through its bit masks, in order.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const unsigned char *p = st.text + start + 1;
  const unsigned char *found = nullptr;
  size_t escapes = 0;
  while (!found && end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
    unsigned slashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)));
    unsigned stops = quotes | slashes;
    size_t step = 16;
    while (stops) {
      unsigned i = static_cast<unsigned>(__builtin_ctz(stops));
      if (quotes & (1u << i)) {
        found = p + i;
        break;
      }
      ++escapes;
      stops &= stops - 1;
      if (i == 15) {
        step = 17;  // the escaped byte opens the next block
      } else {
        stops &= ~(1u << (i + 1));
      }
    }
    p += step;
  }
  if (!found) {
    while (p < end) {
      if (*p == '"') {
        found = p;
        break;
      }
      if (*p == '\\') {
        if (p + 1 >= end) break;  // a backslash cannot escape the end of the text
        ++escapes;
        p += 2;
      } else {
        ++p;
      }
    }
  }
  if (!found) {
    st.offset = start + 1;
    return false;
  }
  p = found;
  const unsigned char *open = st.text + start + 1;
  const unsigned char *close = p;
  const size_t size = static_cast<size_t>(close - open) - escapes + 1;
  unsigned char *text = reinterpret_cast<unsigned char *>(st.carver->bytes(owner, size));
  if (!text) return false;
  auto fail = [&](const unsigned char *at) {
    if (pelon_separate(owner, text)) st.hooks.deallocate(text);
    st.offset = static_cast<size_t>(at - st.text);
    return false;
  };
  unsigned char *w = text;
  const unsigned char *q = open;
  while (escapes > 0) {
    // Short runs go byte by byte; a longer one is found 16 bytes at a time and copied at once.
    for (int k = 0; k < 16 && q < close && *q != '\\'; ++k) *w++ = *q++;
    if (q < close && *q != '\\') {
      const unsigned char *bs = find_backslash(q, close);
      memcpy(w, q, static_cast<size_t>(bs - q));
      w += bs - q;
      q = bs;
    }
    if (q == close) break;
    size_t used = decode_escape(q, close, &w);
    if (used == 0) return fail(q);
    // A surrogate pair takes two escapes.
    escapes -= used == 12 ? 2 : 1;
    q += used;
  }
  size_t rest = static_cast<size_t>(close - q);
  memcpy(w, q, rest);
  w += rest;
  *w = '\0';
  *out = reinterpret_cast<char *>(text);
  if (out_length) *out_length = static_cast<size_t>(w - text);
  st.offset = static_cast<size_t>(close - st.text) + 1;
  return true;
}

bool parse_number(State &st, pelon_t *item) {
  // The text ends in a NUL, which ends the number.
  double value = 0;
  size_t used = pelon_scan_number(reinterpret_cast<const char *>(st.text + st.offset),
                                  reinterpret_cast<const char *>(st.text + st.length - 1), &value);
  if (used == 0) return false;
  item->type = PELON_TYPE_DOUBLE;
  item->value.dbl = value;
  st.offset += used;
  return true;
}

// Reads the fields of "#pelon_bin %d %zu %s" from [p, e) as the printer wrote them.
bool read_int(const unsigned char *&p, const unsigned char *e, long long *value) {
  while (p < e && is_space(*p)) ++p;
  bool negative = false;
  if (p < e && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (p == e || !is_digit(*p)) return false;
  long long v = 0;
  for (; p < e && is_digit(*p); ++p) {
    v = v * 10 + (*p - '0');
    if (v > 2147483648LL) return false;
  }
  v = negative ? -v : v;
  if (v > 2147483647LL) return false;
  *value = v;
  return true;
}

bool read_length(const unsigned char *&p, const unsigned char *e, uint64_t *value) {
  while (p < e && is_space(*p)) ++p;
  if (p < e && *p == '+') ++p;
  if (p == e || !is_digit(*p)) return false;
  uint64_t v = 0;
  for (; p < e && is_digit(*p); ++p) {
    unsigned d = *p - '0';
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

bool parse_binary(State &st, pelon_t *item) {
  const unsigned char *open = st.text + st.offset;
  const unsigned char *end = st.text + st.length - 1;
  const unsigned char *close = static_cast<const unsigned char *>(
      memchr(open + 1, '"', static_cast<size_t>(end - open - 1)));
  if (!close) return false;
  const unsigned char *p = open + kBinaryPrefixLength;
  long long code = 0;
  uint64_t length = 0;
  if (!read_int(p, close, &code) || !read_length(p, close, &length)) return false;
  while (p < close && is_space(*p)) ++p;
  const unsigned char *token = p;
  while (p < close && !is_space(*p)) ++p;
  size_t decoded_length = 0;
  unsigned char *decoded = pelon_base64_decode(reinterpret_cast<const char *>(token),
                                               static_cast<size_t>(p - token), &decoded_length);
  if (!decoded) return false;
  // The declared length must match what the text really holds.
  bool ok = decoded_length == length;
  // A payload that an extension type would release or reference is an object address; one read
  // from text points at nothing this process owns.
  const pelon_extend_handle_t *h = pelon_find_extend_handle(static_cast<int>(code & 0xFF));
  if (h && (h->release || h->duplicate)) ok = false;
  pelon_binary_t *block = nullptr;
  if (ok) {
    block = static_cast<pelon_binary_t *>(st.hooks.allocate(sizeof(pelon_binary_t) + length));
    if (block) {
      block->code = static_cast<uint8_t>(code & 0xFF);
      block->length = length;
      if (length) memcpy(block->data, decoded, length);
    }
  }
  free(decoded);
  if (!block) return false;
  item->type = PELON_TYPE_BINARY;
  item->value.bin = block;
  st.offset = static_cast<size_t>(close - st.text) + 1;
  return true;
}

// A value that is not a container.
bool parse_scalar(State &st, pelon_t *item) {
  if (st.at_end()) return false;
  const unsigned char *cur = st.text + st.offset;
  switch (*cur) {
    case 'n':
      if (!st.can_access(4) || memcmp(cur, "null", 4) != 0) return false;
      item->type = PELON_TYPE_NULL;
      st.offset += 4;
      return true;
    case 'f':
      if (!st.can_access(5) || memcmp(cur, "false", 5) != 0) return false;
      item->type = PELON_TYPE_FALSE;
      st.offset += 5;
      return true;
    case 't':
      if (!st.can_access(4) || memcmp(cur, "true", 4) != 0) return false;
      item->type = PELON_TYPE_TRUE;
      st.offset += 4;
      return true;
    case '"': {
      if (st.can_access(kBinaryPrefixLength) &&
          memcmp(cur, kBinaryPrefix, kBinaryPrefixLength) == 0) {
        return parse_binary(st, item);
      }
      char *text = nullptr;
      if (!parse_string(st, item, &text)) return false;
      item->type = PELON_TYPE_STRING;
      item->value.str = text;
      return true;
    }
    default:
      if (*cur == '-' || is_digit(*cur)) return parse_number(st, item);
      return false;
  }
}

struct Open {
  pelon_t *container;
  pelon_t *last;  // last child so far
};

bool parse_value(State &st, pelon_t *root) {
  PelonStack<Open> open;
  pelon_t *item = root;
  for (;;) {
    // Parse one value into item.
    unsigned char c = st.at();
    bool element = false;
    if (c == '[' || c == '{') {
      if (st.depth >= kNestingLimit) return false;
      ++st.depth;
      const unsigned char close = c == '[' ? ']' : '}';
      item->type = c == '[' ? PELON_TYPE_ARRAY : PELON_TYPE_OBJECT;
      ++st.offset;
      st.skip_whitespace();
      if (st.at() == close) {
        ++st.offset;
        --st.depth;
      } else {
        if (c == '[' && st.at_end()) return false;
        if (!open.push(Open{item, nullptr})) return false;
        element = true;
      }
    } else if (!parse_scalar(st, item)) {
      return false;
    }

    // After a complete value: close containers until one continues with an element.
    while (!element) {
      if (open.empty()) return true;
      st.skip_whitespace();
      const bool is_array = open.top().container->type == PELON_TYPE_ARRAY;
      unsigned char n = st.at();
      if (n == ',') {
        ++st.offset;
        element = true;
      } else if (n == (is_array ? ']' : '}')) {
        ++st.offset;
        --st.depth;
        open.pop();
      } else {
        return false;
      }
    }

    // Start the next element of the innermost container.
    Open &top = open.top();
    pelon_t *child = st.carver->item();
    if (!child) return false;
    // Parsed lists leave the first child's prev NULL.
    if (top.last) {
      top.last->next = child;
      child->prev = top.last;
    } else {
      top.container->child = child;
    }
    top.last = child;
    st.skip_whitespace();
    if (top.container->type == PELON_TYPE_OBJECT) {
      size_t key_length = 0;
      if (!parse_string(st, child, &child->key, &key_length)) return false;
      if (key_length == sizeof(PELON_CODE_KEY) - 1 &&
          memcmp(child->key, PELON_CODE_KEY, key_length) == 0) {
        st.tagged = true;
      }
      st.skip_whitespace();
      if (st.at() != ':') return false;
      ++st.offset;
      st.skip_whitespace();
    }
    item = child;
  }
}

}  // namespace

pelon_t *pelon_parse_with_opts(const char *text, const char **end, int require_end, bool *tagged) {
  g_error_at.store(nullptr, std::memory_order_relaxed);
  if (tagged) *tagged = false;
  if (!text) return nullptr;
  State st;
  st.text = reinterpret_cast<const unsigned char *>(text);
  st.length = strlen(text) + 1;
  st.offset = 0;
  st.depth = 0;
  st.hooks = pelon_current_hooks();
  st.tagged = false;
  PelonCarver carver(st.hooks, st.length);
  st.carver = &carver;

  pelon_t *root = carver.item();
  bool ok = root != nullptr;
  if (ok) {
    if (st.length - 1 >= 4 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) st.offset = 3;
    st.skip_whitespace();
    ok = parse_value(st, root);
    if (ok && require_end) {
      st.skip_whitespace();
      ok = st.at() == '\0';
    }
  }
  // The blocks take their counts before any item is freed.
  carver.finish();
  if (!ok) {
    // Nothing made by a failed parse holds a reference, so nothing is released.
    pelon_shallow_delete(&root);
    const char *stop = text + (st.offset >= st.length ? st.length - 1 : st.offset);
    g_error_at.store(stop, std::memory_order_relaxed);
    if (end) *end = stop;
    return nullptr;
  }
  if (end) *end = text + st.offset;
  if (tagged) *tagged = st.tagged;
  return root;
}

pelon_t *pelon_parse_shallow(const char *text) { return pelon_parse_with_opts(text, nullptr, 0); }

pelon_t *pelon_parse(const char *text) {
  bool tagged = false;
  pelon_t *root = pelon_parse_with_opts(text, nullptr, 0, &tagged);
  // Without a "#pelon_code" member or a registered type the conversion changes nothing.
  if (tagged && pelon_has_extend_types()) pelon_parse_extend(root);
  return root;
}

const char *pelon_error_info(void) { return g_error_at.load(std::memory_order_relaxed); }
