// UTF-8 <-> UTF-16 conversion. Output goes into the caller's buffer while it lasts, then into a
// buffer of our own that doubles as it fills. Ill-formed input fails the whole conversion.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "pelora/pelora_utf.h"

namespace {

// The converters' output: the caller's buffer first, our own (malloc) once that is too small.
template <typename T>
class Output {
 public:
  Output(T *dst, size_t capacity) : data_(dst), capacity_(dst ? capacity : 0), caller_(dst) {}
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;
  // Whatever was not handed out by finish() is ours to free; the caller's buffer never is.
  ~Output() {
    if (owned()) free(data_);
  }

  // Appends n elements. When they do not fit, the capacity doubles (to 12 from nothing), to at
  // least size + at_least; nothing is written into a buffer before the whole group fits.
  bool append(const T *items, size_t n, size_t at_least) {
    if (capacity_ - size_ < n && !grow(at_least)) return false;
    memcpy(data_ + size_, items, n * sizeof(T));
    size_ += n;
    return true;
  }

  // Our own buffer is cut to what was written; returns the buffer the result is in.
  T *finish(size_t *written) {
    if (owned() && capacity_ > size_ && size_ > 0) {
      if (void *p = realloc(data_, size_ * sizeof(T))) {
        data_ = static_cast<T *>(p);
        capacity_ = size_;
      }
    }
    *written = size_;
    T *result = data_;
    data_ = nullptr;
    return result;
  }

 private:
  bool owned() const { return data_ && data_ != caller_; }

  bool grow(size_t at_least) {
    size_t grown = 12;
    if (capacity_) {
      if (capacity_ > SIZE_MAX / 2) return false;
      grown = capacity_ * 2;
    }
    if (at_least > SIZE_MAX - size_) return false;
    if (grown < size_ + at_least) grown = size_ + at_least;
    if (grown > SIZE_MAX / sizeof(T)) return false;
    T *p;
    if (owned()) {
      p = static_cast<T *>(realloc(data_, grown * sizeof(T)));
      if (!p) return false;
    } else {
      p = static_cast<T *>(malloc(grown * sizeof(T)));
      if (!p) return false;
      if (size_) memcpy(p, caller_, size_ * sizeof(T));
    }
    data_ = p;
    capacity_ = grown;
    return true;
  }

  T *data_;
  size_t capacity_;
  size_t size_ = 0;
  T *const caller_;
};

// Result for empty input: the caller's buffer, or a zeroed buffer of our own of one element, so
// that a caller may still terminate it.
template <typename T>
T *empty_result(T *dst, size_t *written) {
  *written = 0;
  if (dst) return dst;
  return static_cast<T *>(calloc(1, sizeof(T)));
}

// Decodes one well-formed UTF-8 sequence at s[0..left); 0 when it is ill-formed or cut short.
size_t decode_utf8(const uint8_t *s, size_t left, uint32_t *cp) {
  const uint8_t c = s[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t n;
  uint32_t value;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    value = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // overlong below U+0800
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    value = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // overlong below U+10000
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const uint8_t b = s[k];
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  *cp = value;
  return n;
}

size_t encode_utf8(uint32_t cp, char out[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Decodes all of s as UTF-8, handing each code point's one or two UTF-16 units to emit(units,
// n); false when s is ill-formed or emit refuses.
template <typename Emit>
bool decode_all(const uint8_t *s, size_t length, Emit emit) {
  for (size_t i = 0; i < length;) {
    uint16_t units[2];
    const uint8_t c = s[i];
    if (c < 0x80) {
      units[0] = c;
      ++i;
      if (!emit(units, 1)) return false;
      continue;
    }
    // Three bytes under a lead whose second byte may be any continuation (most of CJK): the
    // result decode_utf8 gives, without its general checks.
    if (c >= 0xE1 && c <= 0xEF && c != 0xED && length - i >= 3 && (s[i + 1] & 0xC0) == 0x80 &&
        (s[i + 2] & 0xC0) == 0x80) {
      units[0] = static_cast<uint16_t>((c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F));
      i += 3;
      if (!emit(units, 1)) return false;
      continue;
    }
    uint32_t cp;
    const size_t used = decode_utf8(s + i, length - i, &cp);
    if (!used) return false;
    i += used;
    size_t n = 1;
    if (cp <= 0xFFFF) {
      units[0] = static_cast<uint16_t>(cp);
    } else {
      units[0] = static_cast<uint16_t>((cp >> 10) + 0xD7C0);
      units[1] = static_cast<uint16_t>((cp & 0x3FF) | 0xDC00);
      n = 2;
    }
    if (!emit(units, n)) return false;
  }
  return true;
}

}  // namespace

uint16_t *pelora_u8_to_wstring(const char *src, size_t length, uint16_t *dst, size_t *count) {
  if (!count || (!src && length)) return nullptr;
  if (length == 0) return empty_result(dst, count);
  const uint8_t *s = reinterpret_cast<const uint8_t *>(src);
  if (dst && *count >= length) {
    // n bytes never give more than n units: straight into the caller's buffer.
    size_t n = 0;
    const bool ok = decode_all(s, length, [&](const uint16_t *units, size_t k) {
      for (size_t q = 0; q < k; ++q) dst[n++] = units[q];
      return true;
    });
    if (!ok) return nullptr;
    *count = n;
    return dst;
  }
  Output<uint16_t> out(dst, *count);
  if (!decode_all(s, length, [&](const uint16_t *units, size_t k) { return out.append(units, k, 2); }))
    return nullptr;
  return out.finish(count);
}

char *pelora_wsting_to_u8(const uint16_t *src, size_t count, char *dst, size_t *length) {
  if (!length || (!src && count)) return nullptr;
  if (count == 0) return empty_result(dst, length);
  Output<char> out(dst, *length);
  for (size_t i = 0; i < count;) {
    uint32_t cp = src[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (count - i < 2) return nullptr;
      const uint32_t low = src[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return nullptr;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return nullptr;
    } else {
      i += 1;
    }
    char bytes[4];
    if (!out.append(bytes, encode_utf8(cp, bytes), 6)) return nullptr;
  }
  return out.finish(length);
}

size_t pelora_wstring_strlen(const uint16_t *text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}
