// The live trace service: identity exports, the record, start-up with its console dialogue and
// signal rule, the per-pointcut broadcast and terminate.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>

#include "identity.h"
#include "pelora/pelora_aspect.h"
#include "pelora/pelora_base.h"
#include "plugin_record.h"
#include "sorrel_server.h"

PELORA_DEFINE_IDENTITY_LABEL_BANNER(sorrel, "1.5.14")

namespace {

struct sorrel_state {
  sorrel::manager manager;
  std::thread stopper;  // stops the engine when a signal or terminate asks
  int wake[2] = {-1, -1};
  struct sigaction old_int, old_term, old_pipe;
};

// 0 while the server may serve; otherwise the signal that stopped it (15 after terminate).
std::atomic<int> sorrel_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler writes sorrel_stop");
std::atomic<int> g_wake_fd{-1};
sorrel_state *g_state = nullptr;
std::shared_mutex g_life;  // handle reads the state; terminate frees it

// Only stores the number and wakes the stopper: nothing else is safe in a signal handler.
void sorrel_on_signal(int sig) {
  sorrel_stop.store(sig);
  const int fd = g_wake_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    (void)!write(fd, &byte, 1);
  }
}

void restore_signals(const sorrel_state &st) {
  sigaction(SIGINT, &st.old_int, nullptr);
  sigaction(SIGTERM, &st.old_term, nullptr);
}

void *sorrel_install(pelora_env_t *) { return reinterpret_cast<void *>(1); }
void sorrel_uninstall(void *) {}

int sorrel_startup(void *, const char *config) {
  std::unique_lock<std::shared_mutex> life(g_life);
  if (g_state) return PELORA_E_FAIL;
  const sorrel::options opts = sorrel::parse_options(config);
  auto *st = new (std::nothrow) sorrel_state;
  if (!st) return PELORA_E_FAIL;
  if (pipe2(st->wake, O_CLOEXEC) != 0) {
    delete st;
    return PELORA_E_FAIL;
  }
  // Without SA_RESTART, so that a signal ends the wait for a key at the prompt.
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = sorrel_on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, nullptr, &st->old_pipe);
  sorrel_stop.store(0);  // a service started again after terminate serves again
  g_wake_fd.store(st->wake[1]);
  sigaction(SIGINT, &action, &st->old_int);
  sigaction(SIGTERM, &action, &st->old_term);
  if (!st->manager.init(opts)) {
    restore_signals(*st);
    sigaction(SIGPIPE, &st->old_pipe, nullptr);
    g_wake_fd.store(-1);
    close(st->wake[0]);
    close(st->wake[1]);
    delete st;
    return PELORA_E_FAIL;
  }
  st->stopper = std::thread([st] {
    char byte;
    while (read(st->wake[0], &byte, 1) < 0 && errno == EINTR) {
    }
    st->manager.free();
  });
  const std::string host =
      st->manager.host() == "0.0.0.0" || st->manager.host().empty() ? "127.0.0.1"
                                                                     : st->manager.host();
  printf("Sorrel startup @ http://%s:%d\n\nPrint any key to continue...", host.c_str(),
         st->manager.port());
  fflush(stdout);
  g_state = st;
  life.unlock();
  (void)getchar();
  printf("\n");
  fflush(stdout);
  return 0;
}

void sorrel_handle(void *, const pelora_pointcut_t *pc) {
  if (!pc || sorrel_stop.load() != 0) return;
  std::shared_lock<std::shared_mutex> life(g_life);
  if (!g_state || g_state->manager.stopped()) return;
  char line[1024] = {0};
  const int n = snprintf(line, sizeof line, "[%lld][%c] %.127s.%.63s\n",
                         static_cast<long long>(pc->time_us), pc->phase, pc->name, pc->operation);
  if (n > 0) g_state->manager.broadcast(line, static_cast<size_t>(n));
}

void sorrel_terminate(void *) {
  std::unique_lock<std::shared_mutex> life(g_life);
  sorrel_state *st = g_state;
  if (!st) return;
  g_state = nullptr;
  if (sorrel_stop.load() == 0) sorrel_stop.store(15);
  const char byte = 1;
  (void)!write(st->wake[1], &byte, 1);
  st->stopper.join();
  restore_signals(*st);
  sigaction(SIGPIPE, &st->old_pipe, nullptr);
  g_wake_fd.store(-1);
  close(st->wake[0]);
  close(st->wake[1]);
  delete st;
}

const pelora_aspect_ops_t g_ops = {sorrel_startup, sorrel_handle, sorrel_terminate};

}  // namespace

PELORA_DEFINE_PLUGIN_RECORD(sorrel, PELORA_PLUGIN_ASPECT, sorrel_install, sorrel_uninstall, &g_ops)
