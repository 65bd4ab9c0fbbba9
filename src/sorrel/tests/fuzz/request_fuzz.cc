// Fuzz target: the service's request parser in process. The first byte picks the reader: request
// heads (whole, and fed a byte at a time as a connection delivers them) or WebSocket frame heads;
// the rest is what the peer sent.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sorrel_http.h"

namespace {

using namespace sorrel::http;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void heads(const char *data, size_t size) {
  request whole;
  size_t used = 0;
  const parse_result r = parse_head(data, size, &whole, &used);
  if (r == parse_result::done) {
    check(used > 0 && used <= size && used <= kMaxHead);
    check(whole.headers.size() <= kMaxHeaders);
    check(whole.version == "HTTP/1.0" || whole.version == "HTTP/1.1");
    check(whole.target.compare(0, whole.raw_path.size(), whole.raw_path) == 0);
    for (const auto &h : whole.headers) check(whole.header(h.first.c_str()) != nullptr);
    (void)whole.keep_alive();
    (void)whole.has_body();
    std::string decoded;
    if (percent_decode(whole.raw_path, &decoded)) check(decoded == whole.path);
    for (const auto &h : whole.headers) (void)has_token(h.second, "upgrade");
    if (const std::string *key = whole.header("Sec-WebSocket-Key")) (void)websocket_accept(*key);
    (void)mime_type(whole.path);
    (void)html_escape(whole.path);
    (void)url_escape(whole.path);
  }
  // A head that arrives in pieces reads as it does whole: incomplete until its last byte.
  for (size_t n = 0; n < size && n < 2048; ++n) {
    request part;
    size_t part_used = 0;
    const parse_result p = parse_head(data, n, &part, &part_used);
    if (p == parse_result::done) {
      check(r == parse_result::done && part_used == used && part.target == whole.target &&
            part.headers == whole.headers);
      break;
    }
    if (p != parse_result::incomplete) break;
  }
}

void frames(const unsigned char *data, size_t size) {
  frame_head head;
  const int r = parse_frame_head(data, size, &head);
  check(r >= -1 && r <= 1);
  if (r != 1) return;
  check(head.size >= 2 && head.size <= 14 && head.size <= size);
  check(head.opcode >= 0 && head.opcode <= 15);
  check(head.length >> 63 == 0);
  // The head this service would send for the same opcode and length reads back the same.
  const std::string sent = frame_head_bytes(head.opcode, head.length);
  frame_head back;
  if (parse_frame_head(reinterpret_cast<const unsigned char *>(sent.data()), sent.size(), &back) == 1)
    check(back.opcode == head.opcode && back.length == head.length && !back.masked &&
          back.size == sent.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    frames(data + 1, size - 1);
  else
    heads(reinterpret_cast<const char *>(data + 1), size - 1);
  return 0;
}
