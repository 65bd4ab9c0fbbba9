#include "sorrel_server.h"

#include <limits.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>

#include <civetweb.h>
#include <rapidjson/document.h>
#include <vector>

namespace sorrel {

namespace {

manager *owner(const mg_connection *conn) {
  return static_cast<manager *>(mg_get_user_data(mg_get_context(conn)));
}

int request_shim(mg_connection *conn) { return owner(conn)->on_request(conn); }
int connect_shim(const mg_connection *conn, void *self) {
  return static_cast<manager *>(self)->on_connect(conn);
}
void ready_shim(mg_connection *conn, void *self) { static_cast<manager *>(self)->on_ready(conn); }
int data_shim(mg_connection *, int, char *, size_t, void *) {
  return 1;  // frames sent by clients are ignored; the connection stays open
}
void close_shim(const mg_connection *conn, void *self) {
  static_cast<manager *>(self)->on_close(conn);
}
int quiet_log(const mg_connection *, const char *) { return 1; }

// The answer to a refused request, written whole here: the engine's error page leaves the head
// out for upgrade requests.
int refuse(mg_connection *conn, int code) {
  const char *text = code == 403 ? "Forbidden" : "Not Found";
  mg_printf(conn,
            "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n"
            "Connection: close\r\n\r\n%s\n",
            code, text, strlen(text) + 1, text);
  return code;
}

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
  return host == "localhost" || host.compare(0, 4, "127.") == 0;
}

// A decoded request path that names a dot file or climbs out: "..", ".env", ".git/config".
bool hidden_path(const char *path) {
  for (const char *p = path; *p; ++p)
    if (*p == '.' && (p == path || p[-1] == '/')) return true;
  return false;
}

}  // namespace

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

bool manager::init(const options &opts) {
  opts_ = opts;
  root_ = real_path(opts.root);
  if (root_.empty()) return false;
  host_ = host_of(opts.listen);
  loopback_ = is_loopback(host_);
  // No file of the root runs as a program, nothing is served across origins, and only the
  // index names below are looked for.
  const char *settings[] = {"listening_ports",        opts_.listen.c_str(),
                            "document_root",          root_.c_str(),
                            "enable_directory_listing", "yes",
                            "cgi_pattern",            "",
                            "ssi_pattern",            "",
                            "access_control_allow_origin", "",
                            "index_files",            "index.html,index.htm",
                            "enable_keep_alive",      "yes",
                            "num_threads",            "64",
                            nullptr};
  mg_callbacks callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.begin_request = request_shim;
  callbacks.log_message = quiet_log;
  ctx_ = mg_start(&callbacks, this, settings);
  if (!ctx_) return false;
  mg_set_websocket_handler(ctx_, "/", connect_shim, ready_shim, data_shim, close_shim, this);
  mg_server_port ports[4];
  memset(ports, 0, sizeof ports);
  port_ = mg_get_server_ports(ctx_, 4, ports) > 0 ? ports[0].port : 0;
  stopped_ = false;
  return true;
}

void manager::free() {
  stopped_ = true;
  if (ctx_) {
    // Stopping ends every connection; each upgraded one's close handler joins its sender.
    mg_stop(ctx_);
    ctx_ = nullptr;
  }
  std::lock_guard<std::mutex> lock(list_mu_);
  clients_.clear();
}

bool manager::host_allowed(const char *host_header) const {
  if (!loopback_) return true;
  const std::string host = host_of(host_header);
  return host == "localhost" || host == "127.0.0.1" || host == host_;
}

int manager::on_request(mg_connection *conn) {
  const mg_request_info *ri = mg_get_request_info(conn);
  // A page elsewhere must not reach this server through a name that resolves to loopback.
  const char *host = mg_get_header(conn, "Host");
  if (host && !host_allowed(host)) {
    return refuse(conn, 403);
  }
  const char *upgrade = mg_get_header(conn, "Upgrade");
  const char *origin = mg_get_header(conn, "Origin");
  if (upgrade && origin) {
    const char *scheme = strstr(origin, "://");
    const std::string origin_host = scheme ? host_of(std::string(scheme + 3).substr(
                                                 0, std::string(scheme + 3).find('/')))
                                           : std::string();
    const bool allowed = !origin_host.empty() &&
                         (loopback_ ? host_allowed(origin_host.c_str())
                                    : host && origin_host == host_of(host));
    if (!allowed) {
      return refuse(conn, 403);
    }
  }
  // Nothing outside the root, and no dot files: the decoded path is checked as sent, and the
  // real path of what it names must stay inside the root.
  if (!ri->local_uri_raw || hidden_path(ri->local_uri_raw) || !ri->local_uri) {
    return refuse(conn, 404);
  }
  const std::string target = real_path(root_ + ri->local_uri);
  if (!target.empty() && !inside(target, root_)) {
    return refuse(conn, 404);
  }
  return 0;
}

int manager::on_connect(const mg_connection *) { return stopped_ ? 1 : 0; }

void manager::on_ready(mg_connection *conn) {
  auto c = std::make_unique<client>();
  c->conn = conn;
  client *raw = c.get();
  std::lock_guard<std::mutex> lock(list_mu_);
  raw->sender = std::thread([this, raw] { send_loop(raw); });
  clients_.push_back(std::move(c));
}

void manager::on_close(const mg_connection *conn) {
  std::unique_ptr<client> gone;
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
      if ((*it)->conn == conn) {
        gone = std::move(*it);
        clients_.erase(it);
        break;
      }
    }
  }
  if (!gone) return;
  {
    std::lock_guard<std::mutex> lock(gone->mu);
    gone->closing = true;
  }
  gone->wake.notify_all();
  if (gone->sender.joinable()) gone->sender.join();
}

void manager::send_loop(client *c) {
  std::string batch;
  for (;;) {
    bool close_frame = false;
    {
      std::unique_lock<std::mutex> lock(c->mu);
      c->wake.wait(lock, [c] { return c->closing || !c->pending.empty() || c->overflowed; });
      if (c->closing) return;
      batch.swap(c->pending);
      close_frame = c->overflowed;
    }
    // Everything queued leaves in one write, outside the lock: a broadcast only ever waits
    // for the swap above.
    bool written = true;
    if (!batch.empty()) {
      mg_lock_connection(c->conn);
      written = mg_write(c->conn, batch.data(), batch.size()) > 0;
      mg_unlock_connection(c->conn);
      batch.clear();
    }
    if (!written) close_frame = false;
    if (close_frame || !written) {
      if (close_frame) {
        const unsigned char code[2] = {0x03, 0xF0};  // 1008, policy violation
        mg_websocket_write(c->conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE,
                           reinterpret_cast<const char *>(code), sizeof code);
      }
      std::unique_lock<std::mutex> lock(c->mu);
      c->wake.wait(lock, [c] { return c->closing; });
      return;
    }
  }
}

void manager::broadcast(const char *line, size_t length) {
  if (stopped_) return;
  // One final, unmasked text frame (RFC 6455): its head once, copied into every queue.
  unsigned char head[10];
  size_t head_size = 2;
  head[0] = 0x81;
  if (length < 126) {
    head[1] = static_cast<unsigned char>(length);
  } else if (length <= 0xFFFF) {
    head[1] = 126;
    head[2] = static_cast<unsigned char>(length >> 8);
    head[3] = static_cast<unsigned char>(length);
    head_size = 4;
  } else {
    head[1] = 127;
    for (int i = 0; i < 8; ++i) head[2 + i] = static_cast<unsigned char>(uint64_t{length} >> (56 - 8 * i));
    head_size = 10;
  }
  const size_t frame = head_size + length;
  std::lock_guard<std::mutex> lock(list_mu_);
  for (auto &c : clients_) {
    {
      std::lock_guard<std::mutex> client_lock(c->mu);
      if (c->overflowed || c->closing) continue;
      if (c->pending.size() + frame > opts_.queue_bytes) {
        c->overflowed = true;  // this client keeps no pace: it gets no more lines
      } else {
        c->pending.append(reinterpret_cast<const char *>(head), head_size);
        c->pending.append(line, length);
      }
    }
    c->wake.notify_one();
  }
}

}  // namespace sorrel
