/*
 * Turns client bytes into request and frame structures and builds the handshake, frame and escaped
 * strings that go back, with no I/O and no state kept between calls. parse_head finds the end of a
 * head, gives its first line to parse_request_line, which also decodes the path, and stores the
 * other lines as headers for the request methods to query. For an upgrade, websocket_accept chains
 * sha1 and base64; after it, parse_frame_head and frame_head_bytes handle the frame heads. Both
 * parsers start at the first byte of the caller's buffer on each call, so the caller keeps
 * unfinished input and removes what was used.
 */
#include "sorrel_http.h"

#include <string.h>
#include <strings.h>


namespace sorrel::http {

namespace {

// Takes an unsigned char so that bytes from 0x80 up fail the upper bound instead of turning
// negative. The lower bound also keeps NUL away from strchr, which would match its terminator.
bool is_token_char(unsigned char c) {
  return c > 32 && c < 127 && !strchr("()<>@,;:\\\"/[]?={}", c);
}

std::string trim(const char *b, const char *e) {
  while (b < e && (*b == ' ' || *b == '\t')) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
  return std::string(b, e);
}

// SHA-1 (FIPS 180-4), which the handshake needs of a few dozen bytes: kept here rather than
// bringing in a library with process-wide state for it.
void sha1(const unsigned char *data, size_t size, unsigned char digest[20]) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  std::string msg(reinterpret_cast<const char *>(data), size);
  // Padding is one 0x80 byte, zeros up to 56 modulo 64, then the bit count in eight bytes. A
  // 60-byte text grows to 61, then 120, then 128 bytes, which makes two blocks.
  msg.push_back(static_cast<char>(0x80));
  while (msg.size() % 64 != 56) msg.push_back('\0');
  // Taken from size, not msg.size(), because the padding must not count: 60 bytes give 480, stored
  // as 01 E0 in the last two bytes.
  const uint64_t bits = uint64_t{size} * 8;
  for (int i = 7; i >= 0; --i) msg.push_back(static_cast<char>(bits >> (8 * i)));
  for (size_t block = 0; block < msg.size(); block += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const auto *b = reinterpret_cast<const unsigned char *>(msg.data() + block + 4 * i);
      // Words are big-endian whatever the host order; widening to uint32_t first keeps a high byte
      // shifted by 24 out of signed overflow.
      w[i] = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    }
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      // Computed before the registers move, as it needs the old a and e. The moves below run from
      // e back to a so that none overwrites a value still to be copied; sums wrap modulo 2^32 as
      // SHA-1 requires.
      const uint32_t t = rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  // Writes each word high byte first: digest[5] is h[1] shifted right by 16.
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<unsigned char>(h[i / 4] >> (24 - 8 * (i % 4)));
}

std::string base64(const unsigned char *data, size_t size) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    // Packs three bytes into 24 bits, with zeros for missing ones, and cuts them into four 6-bit
    // indexes. The single byte 0x4D gives indexes 19 and 16, so "TQ==". The 20-byte digest gives
    // 28 characters, the last one '='.
    const uint32_t n = uint32_t{data[i]} << 16 | (i + 1 < size ? uint32_t{data[i + 1]} << 8 : 0) |
                       (i + 2 < size ? data[i + 2] : 0);
    out.push_back(kAlphabet[n >> 18 & 63]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    out.push_back(i + 1 < size ? kAlphabet[n >> 6 & 63] : '=');
    out.push_back(i + 2 < size ? kAlphabet[n & 63] : '=');
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The request line "METHOD SP target SP HTTP/1.x".
bool parse_request_line(const char *b, const char *e, request *out) {
  const char *sp1 = static_cast<const char *>(memchr(b, ' ', e - b));
  if (!sp1 || sp1 == b) return false;
  // Only the first two spaces split the line; a third lands in the version and fails the
  // comparison below.
  const char *sp2 = static_cast<const char *>(memchr(sp1 + 1, ' ', e - sp1 - 1));
  if (!sp2 || sp2 == sp1 + 1) return false;
  for (const char *p = b; p < sp1; ++p)
    if (!is_token_char(static_cast<unsigned char>(*p))) return false;
  out->method.assign(b, sp1);
  out->target.assign(sp1 + 1, sp2);
  out->version.assign(sp2 + 1, e);
  if (out->version != "HTTP/1.1" && out->version != "HTTP/1.0") return false;
  // The unsigned char matters: bytes from 0x80 up pass, where a signed char would be negative and
  // count as a control character.
  for (unsigned char c : out->target)
    if (c <= 32 || c == 127) return false;
  if (out->target.empty() || out->target[0] != '/') return false;
  out->raw_path = out->target.substr(0, out->target.find_first_of("?#"));
  // A failed decode may leave a partial path behind, so it is cleared. The line still parses, and
  // the server answers an empty path with 404. For "/a%20b?x=1" raw_path is "/a%20b" and path is
  // "/a b".
  if (!percent_decode(out->raw_path, &out->path)) out->path.clear();
  return true;
}

}  // namespace

// The pointer refers into headers and lasts only until the request is changed or parsed into
// again.
const std::string *request::header(const char *name) const {
  for (const auto &h : headers)
    if (strcasecmp(h.first.c_str(), name) == 0) return &h.second;
  return nullptr;
}

bool request::keep_alive() const {
  const std::string *c = header("Connection");
  // HTTP/1.0 closes unless asked to stay open, HTTP/1.1 stays open unless asked to close; a
  // missing header leaves that default.
  if (version == "HTTP/1.0") return c && has_token(*c, "keep-alive");
  return !(c && has_token(*c, "close"));
}

bool request::has_body() const {
  if (header("Transfer-Encoding")) return true;
  // Anything but a length of zero (digits "0" only) counts as a body, a broken length included.
  const std::string *length = header("Content-Length");
  const bool zero = length && !length->empty() && length->find_first_not_of('0') == std::string::npos;
  return length && !zero;
}

parse_result parse_head(const char *data, size_t size, request *out, size_t *used) {
  // The end must lie within the first kMaxHead bytes, even when the buffer holds more, so the
  // limit does not depend on how the bytes arrived.
  const size_t window = size < kMaxHead ? size : kMaxHead;
  const char *end = nullptr;
  for (size_t i = 3; i < window; ++i) {
    if (data[i] == '\n' && data[i - 1] == '\r' && data[i - 2] == '\n' && data[i - 3] == '\r') {
      end = data + i + 1;
      break;
    }
  }
  // Returns before *out is reset, so an incomplete head leaves the request untouched; a bad one
  // may leave it partly filled.
  if (!end) return size >= kMaxHead ? parse_result::too_large : parse_result::incomplete;
  *out = request();
  const char *line = data;
  bool first = true;
  // end - 2 is where the closing empty line starts, so that line is not parsed as a header. Its
  // '\r' also guarantees that the search below finds one and that eol[1] is inside the head.
  while (line < end - 2) {
    const char *eol = static_cast<const char *>(memchr(line, '\r', end - line));
    // A '\r' without its '\n' is refused here, so a value cannot contain one.
    if (!eol || eol[1] != '\n') return parse_result::bad;
    if (first) {
      if (!parse_request_line(line, eol, out)) return parse_result::bad;
      first = false;
    } else {
      // Folded lines are obsolete and refused, as is a name with anything but token bytes.
      const char *colon = static_cast<const char *>(memchr(line, ':', eol - line));
      if (!colon || colon == line) return parse_result::bad;
      for (const char *p = line; p < colon; ++p)
        if (!is_token_char(static_cast<unsigned char>(*p))) return parse_result::bad;
      for (const char *p = colon + 1; p < eol; ++p)
        if (*p == '\0' || *p == '\n') return parse_result::bad;
      if (out->headers.size() == kMaxHeaders) return parse_result::too_large;
      out->headers.emplace_back(std::string(line, colon), trim(colon + 1, eol));
    }
    line = eol + 2;
  }
  if (first) return parse_result::bad;
  *used = static_cast<size_t>(end - data);
  return parse_result::done;
}

bool percent_decode(const std::string &in, std::string *out) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Both digits must be present: "%41" passes with i + 2 = 2 below size 3, while "%4" fails.
      if (i + 2 >= in.size()) return false;
      const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Catches a plain NUL as well as "%00"; the server passes the path on as a C string, which
    // would end there.
    if (c == '\0') return false;
    out->push_back(c);
  }
  return true;
}

bool has_token(const std::string &value, const char *token) {
  const size_t n = strlen(token);
  size_t start = 0;
  // The <= lets an empty last item be looked at; start then moves to size + 1, which ends the loop
  // even for an empty value.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    const std::string item = trim(value.data() + start, value.data() + comma);
    if (item.size() == n && strncasecmp(item.c_str(), token, n) == 0) return true;
    start = comma + 1;
  }
  return false;
}

std::string websocket_accept(const std::string &key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[20];
  sha1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
  return base64(digest, sizeof digest);
}

// Checks the size before each part is read and fills *out only on success, so the caller can retry
// with more bytes. An unmasked head is still accepted here; the server's read_frames closes the
// connection for it.
int parse_frame_head(const unsigned char *data, size_t size, frame_head *out) {
  if (size < 2) return 0;
  frame_head h;
  h.fin = (data[0] & 0x80) != 0;
  h.opcode = data[0] & 0x0F;
  h.masked = (data[1] & 0x80) != 0;
  uint64_t length = data[1] & 0x7F;
  size_t at = 2;
  // 126 and 127 are markers, not lengths: the real length follows in 2 or 8 bytes, high byte
  // first. Bytes 81 FE 01 00 mean 256, and with the mask the head is 8 bytes long.
  if (length == 126 || length == 127) {
    const size_t bytes = length == 126 ? 2 : 8;
    if (size < at + bytes) return 0;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | data[at + i];
    at += bytes;
    if (length >> 63) return -1;
  }
  if (h.opcode >= 8 && (length > 125 || !h.fin)) return -1;
  if (h.masked) {
    if (size < at + 4) return 0;
    memcpy(h.mask, data + at, 4);
    at += 4;
  }
  h.length = length;
  h.size = at;
  *out = h;
  return 1;
}

std::string frame_head_bytes(int opcode, uint64_t length) {
  std::string head;
  head.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  // Picks the shortest form, since 126 and 127 are taken as markers. A text frame of 300 bytes
  // starts 81 7E 01 2C.
  if (length < 126) {
    head.push_back(static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    head.push_back(static_cast<char>(126));
    head.push_back(static_cast<char>(length >> 8));
    head.push_back(static_cast<char>(length));
  } else {
    head.push_back(static_cast<char>(127));
    for (int i = 0; i < 8; ++i) head.push_back(static_cast<char>(length >> (56 - 8 * i)));
  }
  return head;
}

const char *mime_type(const std::string &name) {
  static const struct {
    const char *ext, *type;
  } kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript"},            {".mjs", "text/javascript"},
      {".css", "text/css"},                  {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"}, {".log", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                 {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
  };
  const size_t dot = name.rfind('.');
  // The dot must belong to the last path component, so "a.b/c" has no extension and gets the
  // default type.
  if (dot != std::string::npos && name.find('/', dot) == std::string::npos) {
    for (const auto &t : kTypes)
      if (strcasecmp(name.c_str() + dot, t.ext) == 0) return t.type;
  }
  return "application/octet-stream";
}

std::string html_escape(const std::string &text) {
  std::string out;
  for (char c : text) {
    // Each input character is looked at once, so the '&' of an entity just written is not escaped
    // again.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string url_escape(const std::string &name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    // '/' stays so that a folder's trailing slash still works in a link, while ':' is escaped so
    // that a name such as "a:b" is not read as a URL scheme. strchr also matches its terminator
    // for NUL, hence the extra test below.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       strchr("-._~/", c) != nullptr;
    if (plain && c != 0) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // Works on bytes, not characters: 中 becomes "%E4%B8%AD".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace sorrel::http
