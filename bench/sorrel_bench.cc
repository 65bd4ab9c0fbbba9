// The cost of one sorrel_handle call (format and queue on every client) with 0, 1 and 10 reading
// WebSocket clients, and with one client that never reads. The plug-in is loaded as the core
// would load it; the clients are plain sockets that complete the upgrade and then drain.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "pelora/pelora_aspect.h"
#include "pelora/pelora_plugin.h"

namespace {

constexpr int kPort = 18931;

struct Service {
  const pelora_aspect_ops_t *ops = nullptr;
  bool ok = false;
  Service() {
    void *lib = dlopen(SORREL_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    auto reg = reinterpret_cast<pelora_plugin_t *(*)()>(dlsym(lib, "register_plugin_sorrel"));
    if (!reg) return;
    ops = static_cast<const pelora_aspect_ops_t *>(reg()->ops);
    if (!freopen("/dev/null", "r", stdin)) return;  // start-up waits for a key
    const std::string config = "{\"listen\": \"127.0.0.1:" + std::to_string(kPort) + "\"}";
    ok = ops->startup(nullptr, config.c_str()) == 0;
  }
  static Service &get() {
    static Service s;
    return s;
  }
};

// A client that upgrades and then reads everything (or, stalled, nothing).
struct Client {
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread reader;
  explicit Client(bool reads) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return;
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(kPort) +
                             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                             "Sec-WebSocket-Version: 13\r\n\r\n";
    if (write(fd, head.data(), head.size()) < 0) return;
    char buf[4096];
    if (read(fd, buf, sizeof buf) <= 0) return;  // the 101 answer
    if (reads) {
      reader = std::thread([this] {
        char chunk[1 << 16];
        while (!stop && read(fd, chunk, sizeof chunk) > 0) {
        }
      });
    }
  }
  ~Client() {
    stop = true;
    shutdown(fd, SHUT_RDWR);
    if (reader.joinable()) reader.join();
    close(fd);
  }
};

void BM_Handle(benchmark::State &state) {
  Service &s = Service::get();
  if (!s.ok) {
    state.SkipWithError("the service did not start");
    return;
  }
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < state.range(0); ++i) clients.push_back(std::make_unique<Client>(true));
  if (state.range(1)) clients.push_back(std::make_unique<Client>(false));
  usleep(300000);  // the upgrades are registered
  pelora_pointcut_t pc;
  memset(&pc, 0, sizeof pc);
  strcpy(pc.name, "ta_echo");
  strcpy(pc.operation, "process");
  pc.phase = 'B';
  for (auto _ : state) {
    ++pc.time_us;
    s.ops->handle(nullptr, &pc);
  }
  clients.clear();
  usleep(300000);
}
BENCHMARK(BM_Handle)->Args({0, 0})->Args({1, 0})->Args({10, 0})->Args({0, 1})->Args({10, 1});

}  // namespace
