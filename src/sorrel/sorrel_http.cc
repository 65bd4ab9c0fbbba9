#include "sorrel_http.h"

#include <string.h>
#include <strings.h>

#include <openssl/evp.h>

namespace sorrel::http {

namespace {

bool is_token_char(unsigned char c) {
  return c > 32 && c < 127 && !strchr("()<>@,;:\\\"/[]?={}", c);
}

std::string trim(const char *b, const char *e) {
  while (b < e && (*b == ' ' || *b == '\t')) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
  return std::string(b, e);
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
  const char *sp2 = static_cast<const char *>(memchr(sp1 + 1, ' ', e - sp1 - 1));
  if (!sp2 || sp2 == sp1 + 1) return false;
  for (const char *p = b; p < sp1; ++p)
    if (!is_token_char(static_cast<unsigned char>(*p))) return false;
  out->method.assign(b, sp1);
  out->target.assign(sp1 + 1, sp2);
  out->version.assign(sp2 + 1, e);
  if (out->version != "HTTP/1.1" && out->version != "HTTP/1.0") return false;
  for (unsigned char c : out->target)
    if (c <= 32 || c == 127) return false;
  if (out->target.empty() || out->target[0] != '/') return false;
  out->raw_path = out->target.substr(0, out->target.find_first_of("?#"));
  if (!percent_decode(out->raw_path, &out->path)) out->path.clear();
  return true;
}

}  // namespace

const std::string *request::header(const char *name) const {
  for (const auto &h : headers)
    if (strcasecmp(h.first.c_str(), name) == 0) return &h.second;
  return nullptr;
}

bool request::keep_alive() const {
  const std::string *c = header("Connection");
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
  const size_t window = size < kMaxHead ? size : kMaxHead;
  const char *end = nullptr;
  for (size_t i = 3; i < window; ++i) {
    if (data[i] == '\n' && data[i - 1] == '\r' && data[i - 2] == '\n' && data[i - 3] == '\r') {
      end = data + i + 1;
      break;
    }
  }
  if (!end) return size >= kMaxHead ? parse_result::too_large : parse_result::incomplete;
  *out = request();
  const char *line = data;
  bool first = true;
  while (line < end - 2) {
    const char *eol = static_cast<const char *>(memchr(line, '\r', end - line));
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
      if (i + 2 >= in.size()) return false;
      const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return false;
    out->push_back(c);
  }
  return true;
}

bool has_token(const std::string &value, const char *token) {
  const size_t n = strlen(token);
  size_t start = 0;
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
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &digest_size, EVP_sha1(), nullptr) != 1)
    return std::string();
  unsigned char encoded[64];
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_size));
  return std::string(reinterpret_cast<const char *>(encoded), n > 0 ? static_cast<size_t>(n) : 0);
}

int parse_frame_head(const unsigned char *data, size_t size, frame_head *out) {
  if (size < 2) return 0;
  frame_head h;
  h.fin = (data[0] & 0x80) != 0;
  h.opcode = data[0] & 0x0F;
  h.masked = (data[1] & 0x80) != 0;
  uint64_t length = data[1] & 0x7F;
  size_t at = 2;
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
  if (dot != std::string::npos && name.find('/', dot) == std::string::npos) {
    for (const auto &t : kTypes)
      if (strcasecmp(name.c_str() + dot, t.ext) == 0) return t.type;
  }
  return "application/octet-stream";
}

std::string html_escape(const std::string &text) {
  std::string out;
  for (char c : text) {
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
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       strchr("-._~/", c) != nullptr;
    if (plain && c != 0) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace sorrel::http
