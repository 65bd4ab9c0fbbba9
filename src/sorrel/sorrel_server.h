// The live trace service's server: an embedded HTTP server (civetweb) behind the few operations
// the plug-in needs. Upgraded WebSocket connections are kept in a list of our own; each has a
// bounded queue and a sender thread, so a broadcast never waits on the network.
#ifndef SORREL_SERVER_H
#define SORREL_SERVER_H

#include <stddef.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct mg_context;
struct mg_connection;

namespace sorrel {

struct options {
  std::string listen = "127.0.0.1:8000";  // host:port; loopback unless it says otherwise
  std::string root = ".";                 // the folder served
  size_t queue_bytes = size_t{1} << 20;   // per client
};

// Reads "listen", "root" and "queue_bytes" from a JSON configuration text (NULL, not JSON or
// other members: ignored, defaults kept).
options parse_options(const char *config);

// One upgraded connection. Its queue is filled by broadcasts and drained by its sender thread.
struct client {
  mg_connection *conn = nullptr;
  std::mutex mu;
  std::condition_variable wake;
  std::string pending;  // encoded text frames, waiting for the sender
  bool overflowed = false;  // past the cap: no more lines, a close frame once drained
  bool closing = false;
  std::thread sender;
};

class manager {
 public:
  // mg_mgr_init + mg_bind: starts the engine on the listen address. False when it cannot bind
  // (nothing is left running and nothing is printed).
  bool init(const options &opts);
  // mg_mgr_free: stops the engine; every connection is closed and its sender joined.
  void free();
  // mg_next + mg_send_websocket_frame over every upgraded connection: queues the line as one
  // text frame on each. Never waits on the network.
  void broadcast(const char *line, size_t length);
  bool stopped() const { return stopped_.load(); }
  int port() const { return port_; }
  const std::string &host() const { return host_; }
  bool loopback() const { return loopback_; }
  const std::string &root() const { return root_; }

  // Engine callbacks (public for the C shims).
  int on_request(mg_connection *conn);
  int on_connect(const mg_connection *conn);
  void on_ready(mg_connection *conn);
  void on_close(const mg_connection *conn);

 private:
  void send_loop(client *c);
  bool host_allowed(const char *host_header) const;

  mg_context *ctx_ = nullptr;
  options opts_;
  std::string root_, host_;
  int port_ = 0;
  bool loopback_ = true;
  std::atomic<bool> stopped_{true};
  std::mutex list_mu_;
  std::list<std::unique_ptr<client>> clients_;
};

}  // namespace sorrel

#endif
