// The live trace service's server: one poll thread serves every connection (the listener, plain
// HTTP requests for the folder and upgraded WebSocket clients), so no client, however slow or
// idle, keeps another from being answered. Each WebSocket client has a bounded queue that
// broadcasts fill from any thread; the poll thread drains it, so a broadcast never waits on the
// network.
#ifndef SORREL_SERVER_H
#define SORREL_SERVER_H

#include <stddef.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sorrel {

struct options {
  std::string listen = "127.0.0.1:8000";  // host:port; loopback unless it says otherwise
  std::string root = ".";                 // the folder served
  size_t queue_bytes = size_t{1} << 20;   // per client
};

// Reads "listen", "root" and "queue_bytes" from a JSON configuration text (NULL, not JSON or
// other members: ignored, defaults kept).
options parse_options(const char *config);

// What broadcasts leave for one upgraded connection, taken by the poll thread.
struct client {
  std::mutex mu;
  std::string pending;      // encoded text frames, waiting for the poll thread
  bool overflowed = false;  // past the cap: no more lines, a close frame once drained
};

struct connection;

class manager {
 public:
  manager();
  ~manager();
  manager(const manager &) = delete;
  manager &operator=(const manager &) = delete;

  // Binds the listen address and starts the poll thread. False when it cannot bind (nothing is
  // left running and nothing is printed).
  bool init(const options &opts);
  // Stops the poll thread and closes every connection and the listener. Idempotent.
  void free();
  // Queues the line as one text frame on every upgraded connection. Never waits on the network.
  void broadcast(const char *line, size_t length);
  bool stopped() const { return stopped_.load(); }
  int port() const { return port_; }
  const std::string &host() const { return host_; }
  bool loopback() const { return loopback_; }
  const std::string &root() const { return root_; }

 private:
  void poll_loop();
  void wake();
  void accept_all();
  void read_from(connection &c);
  void answer(connection &c);
  void serve(connection &c, bool head_only);
  void upgrade(connection &c);
  void read_frames(connection &c);
  void take_pending(connection &c);
  bool flush(connection &c);
  void write_to(connection &c);
  void drop(connection &c);
  bool host_allowed(const std::string &host_header) const;
  int refusal(const connection &c) const;

  options opts_;
  std::string root_, host_;
  int port_ = 0;
  bool loopback_ = true;
  int listener_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> wake_pending_{false};
  std::atomic<bool> stopped_{true};
  std::thread poller_;
  std::chrono::steady_clock::time_point accept_pause_;  // no accepting before it
  std::list<std::unique_ptr<connection>> connections_;  // the poll thread's alone
  std::mutex list_mu_;                                   // guards clients_
  std::list<std::shared_ptr<client>> clients_;
};

}  // namespace sorrel

#endif
