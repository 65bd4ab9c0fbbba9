#include "sorrel_server.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <rapidjson/document.h>
#include <vector>

#include "sorrel_http.h"

namespace sorrel {

using clock_type = std::chrono::steady_clock;

namespace {

constexpr int kPollMs = 200;
// Connections beyond this wait in the listen backlog; the oldest one still sending its head
// gives way to a newcomer.
constexpr size_t kMaxConnections = 512;
// A connection that sends no byte of its head, or takes no byte of its answer, for this long is
// closed.
constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr size_t kReadChunk = size_t{64} << 10;
constexpr size_t kFileChunk = size_t{64} << 10;

std::string real_path(const std::string &path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool inside(const std::string &path, const std::string &root) {
  if (path == root) return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         (root == "/" || path[root.size()] == '/');
}

// The host part of "host", "host:port" or "[v6]:port".
std::string host_of(const std::string &hostport) {
  if (!hostport.empty() && hostport[0] == '[') {
    const size_t end = hostport.find(']');
    return end == std::string::npos ? hostport : hostport.substr(1, end - 1);
  }
  return hostport.substr(0, hostport.find(':'));
}

bool is_loopback(const std::string &host) {
  return host == "localhost" || host.compare(0, 4, "127.") == 0 || host == "::1";
}

// A decoded request path that names a dot file or climbs out: "..", ".env", ".git/config".
bool hidden_path(const std::string &path) {
  for (size_t i = 0; i < path.size(); ++i)
    if (path[i] == '.' && (i == 0 || path[i - 1] == '/')) return true;
  return false;
}

// "host:port", "[v6]:port" or a bare port (every interface).
bool split_listen(const std::string &listen, std::string *host, std::string *port) {
  if (listen.find_first_not_of("0123456789") == std::string::npos) {
    *host = "0.0.0.0";
    *port = listen;
    return !listen.empty();
  }
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon + 1 == listen.size()) return false;
  *host = host_of(listen.substr(0, colon));
  *port = listen.substr(colon + 1);
  return port->find_first_not_of("0123456789") == std::string::npos;
}

int bind_listener(const std::string &host, const std::string &port, int *bound_port) {
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo *list = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return -1;
  int fd = -1;
  for (addrinfo *a = list; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 128) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  if (fd < 0) return -1;
  sockaddr_storage addr;
  socklen_t size = sizeof addr;
  *bound_port = 0;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size) == 0) {
    if (addr.ss_family == AF_INET)
      *bound_port = ntohs(reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
    else if (addr.ss_family == AF_INET6)
      *bound_port = ntohs(reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port);
  }
  return fd;
}

const char *reason(int code) {
  switch (code) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

}  // namespace

// One accepted socket, owned by the poll thread.
struct connection {
  enum class phase { head, answer, websocket };
  int fd = -1;
  phase at = phase::head;
  std::string in;           // bytes read and not used yet
  std::string out;          // bytes to write, from out_at on
  size_t out_at = 0;
  int file = -1;            // a file body still being read into out
  uint64_t file_left = 0;
  bool close_after = false;  // close once out (and the file) is written
  bool closed = false;       // to be dropped after this pass
  bool close_sent = false;   // the WebSocket close frame is queued
  uint64_t skip = 0;         // payload bytes of a client frame that is ignored
  clock_type::time_point last = clock_type::now();  // last byte of a head
  http::request request;
  std::shared_ptr<client> queue;  // for an upgraded connection

  bool writing() const { return out_at < out.size() || file >= 0; }
};

options parse_options(const char *config) {
  options out;
  if (!config) return out;
  rapidjson::Document doc;
  doc.Parse(config);
  if (doc.HasParseError() || !doc.IsObject()) return out;
  auto text = [&](const char *key, std::string &into) {
    auto it = doc.FindMember(key);
    if (it != doc.MemberEnd() && it->value.IsString() && it->value.GetStringLength() > 0)
      into.assign(it->value.GetString(), it->value.GetStringLength());
  };
  text("listen", out.listen);
  text("root", out.root);
  auto bytes = doc.FindMember("queue_bytes");
  if (bytes != doc.MemberEnd() && bytes->value.IsUint64() && bytes->value.GetUint64() > 0)
    out.queue_bytes = static_cast<size_t>(bytes->value.GetUint64());
  return out;
}

manager::manager() = default;

manager::~manager() {
  free();
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool manager::init(const options &opts) {
  opts_ = opts;
  root_ = real_path(opts.root);
  if (root_.empty()) return false;
  std::string port;
  if (!split_listen(opts.listen, &host_, &port)) return false;
  loopback_ = is_loopback(host_);
  listener_ = bind_listener(host_, port, &port_);
  if (listener_ < 0) return false;
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    close(listener_);
    listener_ = -1;
    return false;
  }
  stopped_ = false;
  poller_ = std::thread([this] { poll_loop(); });
  return true;
}

void manager::wake() {
  if (wake_fd_ >= 0 && !wake_pending_.exchange(true)) {
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }
}

void manager::free() {
  stopped_ = true;
  wake();
  if (poller_.joinable()) poller_.join();
  // Upgraded clients are told the service goes away (1001) as far as their socket takes it.
  for (auto &c : connections_) {
    if (c->at == connection::phase::websocket) {
      const unsigned char close_frame[4] = {0x88, 0x02, 0x03, 0xE9};
      (void)!send(c->fd, close_frame, sizeof close_frame, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (c->file >= 0) close(c->file);
    close(c->fd);
  }
  connections_.clear();
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    clients_.clear();
  }
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
  // The wake descriptor stays until the manager goes: a broadcast may still be on its way to it.
}

bool manager::host_allowed(const std::string &host_header) const {
  if (!loopback_) return true;
  const std::string host = host_of(host_header);
  return host == "localhost" || host == "127.0.0.1" || host == host_;
}

// 0 when the request may be answered, else the status that refuses it.
int manager::refusal(const connection &c) const {
  const http::request &r = c.request;
  // A page elsewhere must not reach this server through a name that resolves to loopback.
  const std::string *host = r.header("Host");
  if (host && !host_allowed(*host)) return 403;
  const std::string *origin = r.header("Origin");
  if (r.header("Upgrade") && origin) {
    const size_t scheme = origin->find("://");
    const std::string rest = scheme == std::string::npos ? std::string() : origin->substr(scheme + 3);
    const std::string origin_host = scheme == std::string::npos
                                        ? std::string()
                                        : host_of(rest.substr(0, rest.find('/')));
    const bool allowed = !origin_host.empty() &&
                         (loopback_ ? host_allowed(origin_host)
                                    : host && origin_host == host_of(*host));
    if (!allowed) return 403;
  }
  // Nothing outside the root, and no dot files: the path is checked as sent and decoded, and
  // the real path of what it names must stay inside the root.
  if (r.path.empty() || hidden_path(r.raw_path) || hidden_path(r.path)) return 404;
  const std::string target = real_path(root_ + r.path);
  if (!target.empty() && !inside(target, root_)) return 404;
  return 0;
}

void manager::poll_loop() {
  std::vector<pollfd> fds;
  std::vector<connection *> polled;
  while (!stopped_) {
    fds.clear();
    polled.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    // While nobody can be taken the listener is left alone for a pass, not polled in a spin.
    const bool accepting = clock_type::now() >= accept_pause_;
    fds.push_back({accepting ? listener_ : -1, POLLIN, 0});
    for (auto &c : connections_) {
      short events = 0;
      if (c->at != connection::phase::answer) events |= POLLIN;
      if (c->out_at < c->out.size()) events |= POLLOUT;
      fds.push_back({c->fd, events, 0});
      polled.push_back(c.get());
    }
    if (poll(fds.data(), fds.size(), kPollMs) < 0 && errno != EINTR) break;
    if (stopped_) break;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      (void)!read(wake_fd_, &count, sizeof count);
      wake_pending_ = false;
    }
    for (size_t i = 0; i < polled.size(); ++i) {
      connection &c = *polled[i];
      const short ev = fds[i + 2].revents;
      if (ev & (POLLIN | POLLHUP | POLLERR)) read_from(c);
    }
    if (fds[1].revents & POLLIN) accept_all();
    const auto now = clock_type::now();
    for (auto &c : connections_) {
      if (c->closed) continue;
      if (c->at == connection::phase::websocket) take_pending(*c);
      if (c->writing()) write_to(*c);
      // A head that stops coming, or an answer that nobody takes, ends the connection.
      if (c->at != connection::phase::websocket && now - c->last > kIdleTimeout) c->closed = true;
    }
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->closed) {
        drop(**it);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void manager::accept_all() {
  for (;;) {
    if (connections_.size() >= kMaxConnections) {
      // The oldest connection that has not finished its head gives way, or nobody is taken.
      connection *oldest = nullptr;
      for (auto &c : connections_)
        if (c->at == connection::phase::head && !c->closed && (!oldest || c->last < oldest->last))
          oldest = c.get();
      if (!oldest) {
        accept_pause_ = clock_type::now() + std::chrono::milliseconds(kPollMs);
        return;
      }
      oldest->closed = true;
      drop(*oldest);
      connections_.remove_if([](const std::unique_ptr<connection> &c) { return c->fd < 0; });
    }
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: the backlog keeps the rest a while.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
        accept_pause_ = clock_type::now() + std::chrono::milliseconds(kPollMs);
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    auto c = std::make_unique<connection>();
    c->fd = fd;
    connections_.push_back(std::move(c));
  }
}

void manager::drop(connection &c) {
  if (c.queue) {
    std::lock_guard<std::mutex> lock(list_mu_);
    clients_.remove(c.queue);
    c.queue.reset();
  }
  if (c.file >= 0) close(c.file);
  c.file = -1;
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
}

void manager::read_from(connection &c) {
  if (c.closed) return;
  char buf[kReadChunk];
  const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    c.closed = true;
    return;
  }
  if (n < 0) return;
  if (c.at == connection::phase::websocket) {
    c.in.append(buf, static_cast<size_t>(n));
    read_frames(c);
    return;
  }
  c.in.append(buf, static_cast<size_t>(n));
  c.last = clock_type::now();
  answer(c);
}

// Answers the head at the start of the input, if it is whole.
void manager::answer(connection &c) {
  if (c.at != connection::phase::head || c.closed) return;
  size_t used = 0;
  const http::parse_result r = http::parse_head(c.in.data(), c.in.size(), &c.request, &used);
  if (r == http::parse_result::incomplete) return;
  int code = r == http::parse_result::too_large ? 431 : r == http::parse_result::bad ? 400 : 0;
  if (code == 0) {
    c.in.erase(0, used);
    code = refusal(c);
  }
  c.at = connection::phase::answer;
  if (code == 0 && c.request.header("Upgrade") &&
      http::has_token(*c.request.header("Upgrade"), "websocket")) {
    upgrade(c);
    return;
  }
  if (code == 0 && c.request.method != "GET" && c.request.method != "HEAD") code = 405;
  if (code != 0) {
    // Written whole here, and the connection closed after it: what follows is not read.
    const char *text = reason(code);
    char head[256];
    snprintf(head, sizeof head,
             "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n"
             "Connection: close\r\n\r\n%s\n",
             code, text, strlen(text) + 1, text);
    c.out += head;
    c.close_after = true;
    return;
  }
  // A body is not read: the connection ends with the answer.
  c.close_after = !c.request.keep_alive() || c.request.has_body();
  serve(c, c.request.method == "HEAD");
}

void manager::serve(connection &c, bool head_only) {
  const http::request &r = c.request;
  const std::string path = root_ + r.path;
  auto reply = [&](int code, const char *type, const std::string &body, uint64_t length,
                   const std::string &extra) {
    char head[512];
    snprintf(head, sizeof head,
             "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %llu\r\n%sConnection: %s\r\n\r\n",
             code, reason(code), type, static_cast<unsigned long long>(length), extra.c_str(),
             c.close_after ? "close" : "keep-alive");
    c.out += head;
    if (!head_only) c.out += body;
  };
  auto not_found = [&] {
    const std::string body = "Not Found\n";
    reply(404, "text/plain", body, body.size(), "");
  };
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return not_found();
  std::string file = path;
  if (S_ISDIR(st.st_mode)) {
    if (r.path.empty() || r.path.back() != '/') {
      const std::string location = "Location: " + r.raw_path + "/\r\n";
      return reply(301, "text/plain", "", 0, location);
    }
    file.clear();
    for (const char *index : {"index.html", "index.htm"}) {
      struct stat ist;
      const std::string candidate = path + index;
      if (stat(candidate.c_str(), &ist) == 0 && S_ISREG(ist.st_mode)) {
        file = candidate;
        break;
      }
    }
    if (file.empty()) {
      // The listing names what the folder holds, dot files left out as they are refused.
      std::vector<std::string> names;
      if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d)) {
          if (e->d_name[0] == '.') continue;
          std::string name = e->d_name;
          struct stat est;
          if (stat((path + name).c_str(), &est) == 0 && S_ISDIR(est.st_mode)) name += '/';
          names.push_back(name);
        }
        closedir(d);
      }
      std::sort(names.begin(), names.end());
      const std::string title = "Index of " + http::html_escape(r.path);
      std::string body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
                         "</title></head>\n<body><h1>" + title + "</h1>\n<ul>\n";
      if (r.path != "/") body += "<li><a href=\"../\">../</a></li>\n";
      for (const auto &n : names)
        body += "<li><a href=\"" + http::url_escape(n) + "\">" + http::html_escape(n) +
                "</a></li>\n";
      body += "</ul></body></html>\n";
      return reply(200, "text/html; charset=utf-8", body, body.size(), "");
    }
  }
  // Not blocking, so that a FIFO in the folder cannot hold the server.
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat fst;
  if (fd < 0 || fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode)) {
    if (fd >= 0) close(fd);
    return not_found();
  }
  reply(200, http::mime_type(file), "", static_cast<uint64_t>(fst.st_size), "");
  if (head_only || fst.st_size == 0) {
    close(fd);
    return;
  }
  c.file = fd;
  c.file_left = static_cast<uint64_t>(fst.st_size);
}

void manager::upgrade(connection &c) {
  const http::request &r = c.request;
  const std::string *key = r.header("Sec-WebSocket-Key");
  const std::string *version = r.header("Sec-WebSocket-Version");
  const std::string *conn = r.header("Connection");
  if (r.method != "GET" || !key || key->empty() || !version || *version != "13" || !conn ||
      !http::has_token(*conn, "upgrade") || stopped_) {
    const char text[] = "Bad Request";
    char head[256];
    snprintf(head, sizeof head,
             "HTTP/1.1 400 %s\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n"
             "Sec-WebSocket-Version: 13\r\nConnection: close\r\n\r\n%s\n",
             text, sizeof text, text);
    c.out += head;
    c.close_after = true;
    return;
  }
  c.out += "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           http::websocket_accept(*key) + "\r\n\r\n";
  c.at = connection::phase::websocket;
  c.queue = std::make_shared<client>();
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    clients_.push_back(c.queue);
  }
  read_frames(c);  // frames that came with the head
}

// Frames from the client: a close is answered and ends the connection, a ping is answered, and
// everything else is ignored; payloads being ignored are never kept.
void manager::read_frames(connection &c) {
  for (;;) {
    if (c.skip) {
      const size_t n = c.in.size() < c.skip ? c.in.size() : static_cast<size_t>(c.skip);
      c.in.erase(0, n);
      c.skip -= n;
      if (c.skip) return;
    }
    http::frame_head h;
    const int got = http::parse_frame_head(reinterpret_cast<const unsigned char *>(c.in.data()),
                                           c.in.size(), &h);
    if (got == 0) {
      if (c.in.size() > 16) c.closed = true;  // a head never needs this much
      return;
    }
    if (got < 0 || !h.masked) {
      c.closed = true;
      return;
    }
    if (h.opcode < 8) {
      c.in.erase(0, h.size);
      c.skip = h.length;
      continue;
    }
    if (c.in.size() < h.size + h.length) return;  // a control frame, at most 125 bytes
    std::string payload = c.in.substr(h.size, static_cast<size_t>(h.length));
    for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= static_cast<char>(h.mask[i % 4]);
    c.in.erase(0, h.size + static_cast<size_t>(h.length));
    if (h.opcode == 8) {
      if (!c.close_sent) {
        c.out += http::frame_head_bytes(8, payload.size() >= 2 ? 2 : 0);
        if (payload.size() >= 2) c.out += payload.substr(0, 2);
        c.close_sent = true;
      }
      c.close_after = true;
      c.at = connection::phase::answer;  // nothing more is read
      return;
    }
    if (h.opcode == 9 && !c.close_sent) c.out += http::frame_head_bytes(10, payload.size()) + payload;
  }
}

// Moves what broadcasts queued into the output once the output is written.
void manager::take_pending(connection &c) {
  if (!c.queue || c.close_sent || c.out_at < c.out.size()) return;
  c.out.clear();
  c.out_at = 0;
  std::lock_guard<std::mutex> lock(c.queue->mu);
  c.out.swap(c.queue->pending);
  if (c.queue->overflowed && c.out.empty()) {
    const unsigned char code[2] = {0x03, 0xF0};  // 1008, policy violation
    c.out = http::frame_head_bytes(8, 2) + std::string(reinterpret_cast<const char *>(code), 2);
    c.close_sent = true;
  }
}

// Writes what the socket takes; true once the output and any file body are all out.
bool manager::flush(connection &c) {
  for (;;) {
    if (c.out_at == c.out.size()) {
      c.out.clear();
      c.out_at = 0;
      if (c.file >= 0) {
        c.out.resize(c.file_left < kFileChunk ? static_cast<size_t>(c.file_left) : kFileChunk);
        const ssize_t n = read(c.file, &c.out[0], c.out.size());
        if (n <= 0) {
          // The file shrank or broke under us: the length sent can no longer be kept.
          c.closed = true;
          return false;
        }
        c.out.resize(static_cast<size_t>(n));
        c.file_left -= static_cast<uint64_t>(n);
        if (c.file_left == 0) {
          close(c.file);
          c.file = -1;
        }
      } else {
        return true;
      }
    }
    const ssize_t n = send(c.fd, c.out.data() + c.out_at, c.out.size() - c.out_at, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.closed = true;
      return false;
    }
    c.out_at += static_cast<size_t>(n);
    c.last = clock_type::now();
    if (c.out_at < c.out.size()) return false;  // the socket is full
  }
}

void manager::write_to(connection &c) {
  // One answer after the other while requests wait in the input behind the last one.
  while (flush(c)) {
    if (c.close_after) {
      c.closed = true;
      return;
    }
    if (c.at != connection::phase::answer) return;
    c.at = connection::phase::head;
    c.last = clock_type::now();
    answer(c);
    if (!c.writing()) return;
  }
}

void manager::broadcast(const char *line, size_t length) {
  if (stopped_) return;
  // One final, unmasked text frame (RFC 6455): its head once, copied into every queue.
  const std::string head = http::frame_head_bytes(1, length);
  const size_t frame = head.size() + length;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    for (auto &c : clients_) {
      std::lock_guard<std::mutex> client_lock(c->mu);
      if (c->overflowed) continue;
      if (c->pending.size() + frame > opts_.queue_bytes) {
        c->overflowed = true;  // this client keeps no pace: it gets no more lines
      } else {
        c->pending += head;
        c->pending.append(line, length);
      }
      queued = true;
    }
  }
  if (queued) wake();
}

}  // namespace sorrel
