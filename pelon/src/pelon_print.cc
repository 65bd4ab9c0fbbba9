// pelon text printer: formatted or compact JSON with the "#pelon_bin" binary form. The tree is
// walked with an explicit stack, so deep trees built in memory cannot overflow the call stack.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pelon_internal.h"
#include "pelon_number.h"
#include "pelon_stack.h"

namespace {

const size_t kMaxCapacity = INT_MAX;

struct Printer {
  char *buffer = nullptr;
  size_t capacity = 0;
  size_t offset = 0;
  bool noalloc = false;
  bool format = false;
  pelon_hooks_t hooks{};

  // Room for n more bytes and a NUL, or NULL.
  char *ensure(size_t n) {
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

  bool put(const char *s, size_t n) {
    char *w = ensure(n);
    if (!w) return false;
    memcpy(w, s, n);
    offset += n;
    return true;
  }
  bool put(char c) { return put(&c, 1); }
  bool put(const char *s) { return put(s, strlen(s)); }
  bool tabs(size_t n) {
    char *w = ensure(n);
    if (!w) return false;
    memset(w, '\t', n);
    offset += n;
    return true;
  }

  bool number(const pelon_t *item);
  bool string(const char *text, bool is_value);
  bool binary(const pelon_t *item);
  bool scalar(const pelon_t *item, size_t depth);
  bool value(const pelon_t *item);
};

bool Printer::number(const pelon_t *item) {
  double d = pelon_kind(item) == PELON_TYPE_INT ? static_cast<double>(item->value.i64)
                                                : item->value.dbl;
  // NaN and the infinities have no JSON form.
  if (d * 0 != 0) return put("null", 4);
  char scratch[26];
  size_t n = pelon_format_number(d, scratch);
  return n > 0 && put(scratch, n);
}

bool Printer::string(const char *text, bool is_value) {
  if (!text) return put("\"\"", 2);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  size_t length = 0;
  size_t extra = 0;
  for (const unsigned char *p = s; *p; ++p, ++length) {
    switch (*p) {
      case '"':
      case '\\':
      case '\b':
      case '\f':
      case '\n':
      case '\r':
      case '\t':
        extra += 1;
        break;
      default:
        if (*p < 0x20) extra += 5;
    }
  }
  // A String that begins like the binary form would read back as binary (or not at all): its
  // '#' is escaped so that it stays a String.
  const bool guard = is_value && strncmp(text, "#pelon_bin ", 11) == 0;
  if (guard) extra += 5;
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
  for (; *p; ++p) {
    unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\') {
      *w++ = static_cast<char>(c);
      continue;
    }
    *w++ = '\\';
    switch (c) {
      case '"':
        *w++ = '"';
        break;
      case '\\':
        *w++ = '\\';
        break;
      case '\b':
        *w++ = 'b';
        break;
      case '\f':
        *w++ = 'f';
        break;
      case '\n':
        *w++ = 'n';
        break;
      case '\r':
        *w++ = 'r';
        break;
      case '\t':
        *w++ = 't';
        break;
      default: {
        static const char kHex[] = "0123456789abcdef";
        *w++ = 'u';
        *w++ = '0';
        *w++ = '0';
        *w++ = kHex[c >> 4];
        *w++ = kHex[c & 15];
      }
    }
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

bool Printer::value(const pelon_t *root) {
  PelonStack<const pelon_t *> open;  // containers being printed; their count is the depth
  const pelon_t *item = root;
  for (;;) {
    // Begin item; a member's key was written before.
    int kind = pelon_kind(item);
    bool container = (kind == PELON_TYPE_ARRAY || kind == PELON_TYPE_OBJECT) && item->child;
    if (!container) {
      if (!scalar(item, open.size())) return false;
    } else {
      if (!put(kind == PELON_TYPE_ARRAY ? '[' : '{')) return false;
      if (kind == PELON_TYPE_OBJECT && format && !put('\n')) return false;
      if (!open.push(item)) return false;
      item = item->child;
    }

    // Move to the next item to begin, closing finished containers on the way.
    if (!container) {
      for (;;) {
        if (open.empty()) return true;
        const pelon_t *parent = open.top();
        bool object = pelon_kind(parent) == PELON_TYPE_OBJECT;
        if (item->next) {
          if (!put(',')) return false;
          if (format && !put(object ? '\n' : ' ')) return false;
          item = item->next;
          break;
        }
        open.pop();
        if (object) {
          if (format && !(put('\n') && tabs(open.size()))) return false;
          if (!put('}')) return false;
        } else if (!put(']')) {
          return false;
        }
        item = parent;
      }
    }

    if (pelon_kind(open.top()) == PELON_TYPE_OBJECT) {
      if (format && !tabs(open.size())) return false;
      if (!string(item->key, false) || !put(':')) return false;
      if (format && !put('\t')) return false;
    }
  }
}

char *print_to_new(const pelon_t *item, size_t prebuffer, bool formatted, bool shrink) {
  Printer p;
  p.hooks = pelon_current_hooks();
  p.format = formatted;
  p.capacity = prebuffer > 0 ? prebuffer : 1;
  p.buffer = static_cast<char *>(p.hooks.allocate(p.capacity));
  if (!p.buffer) return nullptr;
  if (!p.value(item)) {
    if (p.buffer) p.hooks.deallocate(p.buffer);
    return nullptr;
  }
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

}  // namespace

char *pelon_print(const pelon_t *item, int formatted) {
  if (!item) return nullptr;
  // Without an item that the conversion would change, the converted copy prints the same as
  // the tree itself, so the copy is skipped.
  if (!pelon_needs_print_convert(item)) return print_to_new(item, 256, formatted != 0, true);
  int dropped = 0;
  pelon_t *converted = pelon_print_convert(item, &dropped);
  if (!converted) return nullptr;
  char *text = print_to_new(converted, 256, formatted != 0, true);
  pelon_deep_delete(&converted);
  return text;
}

char *pelon_print_buffered(const pelon_t *item, int prebuffer, int formatted) {
  if (!item || prebuffer < 0) return nullptr;
  return print_to_new(item, static_cast<size_t>(prebuffer), formatted != 0, false);
}

int pelon_print_preallocated(const pelon_t *item, char *buffer, int length, int formatted) {
  if (!item || !buffer || length < 0) return 0;
  Printer p;
  p.hooks = pelon_current_hooks();
  p.format = formatted != 0;
  p.buffer = buffer;
  p.capacity = static_cast<size_t>(length);
  p.noalloc = true;
  if (!p.value(item)) return 0;
  p.buffer[p.offset] = '\0';
  return 1;
}

void pelon_free_string(char **text) {
  if (!text || !*text) return;
  pelon_free(*text);
  *text = nullptr;
}
