// The wire formats the service speaks, apart from any socket: HTTP/1.x request heads, the
// WebSocket handshake and frame heads, and the little HTML and MIME work of serving a folder.
#ifndef SORREL_HTTP_H
#define SORREL_HTTP_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace sorrel::http {

// A request head larger than this is refused; it bounds what an unfinished one may hold.
constexpr size_t kMaxHead = size_t{16} << 10;
constexpr size_t kMaxHeaders = 100;

struct request {
  std::string method, target, version;  // version: "HTTP/1.0" or "HTTP/1.1"
  std::string raw_path;                 // the target before any '?' or '#', as sent
  std::string path;                     // raw_path percent-decoded; empty when it cannot be
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, values trimmed

  // The value of the first header of that name (letter case ignored), or NULL.
  const std::string *header(const char *name) const;
  // Whether the connection stays open after the answer, by version and "Connection".
  bool keep_alive() const;
  // Whether a body follows the head ("Content-Length" above 0 or any "Transfer-Encoding").
  bool has_body() const;
};

enum class parse_result { incomplete, done, bad, too_large };

// Parses the head at the start of data. On done, *used is its length up to and including the
// empty line; incomplete asks for more bytes (never past kMaxHead, which is too_large).
parse_result parse_head(const char *data, size_t size, request *out, size_t *used);

// The "%XX" escapes decoded; false for a broken escape or a decoded NUL.
bool percent_decode(const std::string &in, std::string *out);
// Whether a comma-separated header value lists the token (letter case ignored).
bool has_token(const std::string &value, const char *token);

// Sec-WebSocket-Accept for a Sec-WebSocket-Key (RFC 6455, section 4.2.2).
std::string websocket_accept(const std::string &key);

// A frame head as a client sends it.
struct frame_head {
  bool fin = false;
  int opcode = 0;
  bool masked = false;
  uint64_t length = 0;
  unsigned char mask[4] = {0, 0, 0, 0};
  size_t size = 0;  // bytes of the head itself
};
// 1 with *out filled, 0 when more bytes are needed, -1 for a head no peer may send (a control
// frame longer than 125 bytes or fragmented, a length with its top bit set).
int parse_frame_head(const unsigned char *data, size_t size, frame_head *out);
// The head of one final, unmasked frame of the opcode carrying length bytes.
std::string frame_head_bytes(int opcode, uint64_t length);

// The Content-Type for a file name, by its extension.
const char *mime_type(const std::string &name);
// Text made safe inside HTML, and a name made safe inside a URL path.
std::string html_escape(const std::string &text);
std::string url_escape(const std::string &name);

}  // namespace sorrel::http

#endif
