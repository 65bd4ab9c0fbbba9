// base64 coders with the standard and the URL-safe alphabet.
#include <stdint.h>
#include <stdlib.h>

#include "pelon_internal.h"

namespace {

// The two alphabets differ only at positions 62 and 63, and index_of relies on this: it computes
// the other 62 values from character ranges and looks up just these two.
const char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Returns zero-terminated text from malloc, which the caller frees. NULL data is accepted with
// length 0 and gives the empty text.
char *encode(const void *data, size_t length, const char *alphabet) {
  if (!data && length) return nullptr;
  // Keeps groups * 4 + 1 below from wrapping, which would allocate too small a buffer.
  if (length > (SIZE_MAX - 4) / 4 * 3) return nullptr;
  size_t groups = (length + 2) / 3;
  char *out = static_cast<char *>(malloc(groups * 4 + 1));
  if (!out) return nullptr;
  const unsigned char *in = static_cast<const unsigned char *>(data);
  char *w = out;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    *w++ = alphabet[(v >> 18) & 63];
    *w++ = alphabet[(v >> 12) & 63];
    *w++ = alphabet[(v >> 6) & 63];
    *w++ = alphabet[v & 63];
  }
  // The missing low bits are zero and '=' fills the group to four characters: the single byte 0x4D
  // gives indexes 19 and 16, so "TQ==".
  if (length - i == 1) {
    uint32_t v = uint32_t{in[i]} << 16;
    *w++ = alphabet[(v >> 18) & 63];
    *w++ = alphabet[(v >> 12) & 63];
    *w++ = '=';
    *w++ = '=';
  } else if (length - i == 2) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    *w++ = alphabet[(v >> 18) & 63];
    *w++ = alphabet[(v >> 12) & 63];
    *w++ = alphabet[(v >> 6) & 63];
    *w++ = '=';
  }
  *w = '\0';
  return out;
}

// The union of both alphabets. decode skips whatever fails here, such as line breaks, while a
// character of the wrong alphabet passes and is then refused through index_of.
bool accepted(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '/' || c == '_';
}

int index_of(unsigned char c, const char *alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == static_cast<unsigned char>(alphabet[62])) return 62;
  if (c == static_cast<unsigned char>(alphabet[63])) return 63;
  return -1;  // a character of the other alphabet
}

unsigned char *decode(const char *text, size_t length, size_t *out_length, const char *alphabet) {
  if (!text) return nullptr;
  // At most three bytes per four characters, plus a partial group and the NUL.
  unsigned char *out = static_cast<unsigned char *>(malloc(length / 4 * 3 + 3));
  if (!out) return nullptr;
  size_t n = 0;
  uint32_t acc = 0;
  int held = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Padding is optional: the first '=' ends the input, and the leftover count alone decides the
    // last bytes.
    if (c == '=') break;
    if (!accepted(c)) continue;
    int v = index_of(c, alphabet);
    if (v < 0) {
      free(out);
      return nullptr;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++held == 4) {
      out[n++] = static_cast<unsigned char>(acc >> 16);
      out[n++] = static_cast<unsigned char>(acc >> 8);
      out[n++] = static_cast<unsigned char>(acc);
      acc = 0;
      held = 0;
    }
  }
  // Two leftover characters carry 12 bits, of which the low 4 are dropped: "TQ" gives 19 * 64 + 16
  // = 1232, and 1232 >> 4 is 0x4D. Three carry 18 bits and give two bytes.
  if (held == 2) {
    out[n++] = static_cast<unsigned char>(acc >> 4);
  } else if (held == 3) {
    out[n++] = static_cast<unsigned char>(acc >> 10);
    out[n++] = static_cast<unsigned char>(acc >> 2);
  }
  // The terminator is not counted in *out_length; decoded data may itself contain zero bytes, so
  // binary callers need that count.
  out[n] = '\0';
  if (out_length) *out_length = n;
  return out;
}

}  // namespace

char *pelon_base64_encode(const void *data, size_t length) { return encode(data, length, kStandard); }

char *pelon_base64url_encode(const void *data, size_t length) {
  return encode(data, length, kUrlSafe);
}

unsigned char *pelon_base64_decode(const char *text, size_t length, size_t *out_length) {
  return decode(text, length, out_length, kStandard);
}

// Text with '+' or '/' before any '=' gives NULL here, as '-' or '_' does in pelon_base64_decode.
unsigned char *pelon_base64url_decode(const char *text, size_t length, size_t *out_length) {
  return decode(text, length, out_length, kUrlSafe);
}
