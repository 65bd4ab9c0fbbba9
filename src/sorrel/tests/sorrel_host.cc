// A process for the service tests: starts the kit (which starts the aspect handlers named by
// PELORA_ASPECT_CFG) and then follows commands read line by line from a control FIFO, writing
// one answer line each to standard output.
//   open | process | emit <threads> <count> <per-second> | threads | rss | deinit | quit
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pelora/pelon.h"
#include "pelora/pelora_annotator.h"
#include "pelora/pelora_aspect.h"
#include "pelora/pelora_lib.h"
#include "pelora/pelora_log.h"

namespace {

int thread_count() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  return -1;
}

// Each thread raises count pointcuts named "t<k>" with operation "<sequence>", paced.
void emit(int threads, int count, int per_second) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([=] {
      const std::string name = "t" + std::to_string(t);
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < count; ++i) {
        if (per_second > 0 && i % 1000 == 0) {
          std::this_thread::sleep_until(start + std::chrono::microseconds(
                                                    static_cast<long long>(i) * 1000000 / per_second));
        }
        pelora_pointcut('B', 't', name.c_str(), 0, std::to_string(i).c_str());
      }
    });
  }
  for (auto &t : pool) t.join();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const int before = thread_count();
  pelora_log_set_level(PELORA_LOG_WRN);  // standard output carries the answers
  const int init = pelora_init("sorreltest");
  printf("READY %d threads %d %d\n", init, before, thread_count());
  fflush(stdout);
  FILE *control = fopen(argv[1], "r");
  if (!control) return 3;
  pelora_annotator_t *annotator = nullptr;
  char buf[256];
  for (;;) {
    // The service's signal handler does not restart reads: an interrupted one is read again.
    errno = 0;
    if (!fgets(buf, sizeof buf, control)) {
      if (errno == EINTR) {
        clearerr(control);
        continue;
      }
      break;
    }
    std::string cmd(buf);
    while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
    if (cmd == "open") {
      annotator = pelora_annotator_open("ta_echo", "{}");
      printf("opened %d\n", annotator != nullptr);
    } else if (cmd == "process") {
      pelon_t *request = pelon_parse(R"({"id": 1})");
      pelon_t *response = nullptr;
      const int status = pelora_annotator_process(annotator, request, &response);
      pelon_deep_delete(&response);
      pelon_deep_delete(&request);
      printf("processed %d\n", status);
    } else if (cmd.rfind("emit ", 0) == 0) {
      int threads = 0, count = 0, rate = 0;
      sscanf(cmd.c_str() + 5, "%d %d %d", &threads, &count, &rate);
      emit(threads, count, rate);
      printf("emitted\n");
    } else if (cmd == "threads") {
      printf("threads %d\n", thread_count());
    } else if (cmd == "rss") {
      printf("rss %ld\n", rss_kb());
    } else if (cmd == "deinit") {
      pelora_annotator_close(&annotator);
      const auto t0 = std::chrono::steady_clock::now();
      pelora_deinit();
      const double ms = std::chrono::duration<double, std::milli>(
                            std::chrono::steady_clock::now() - t0).count();
      printf("deinit %.0f threads %d\n", ms, thread_count());
    } else if (cmd == "quit") {
      printf("bye\n");
      fflush(stdout);
      break;
    }
    fflush(stdout);
  }
  pelora_annotator_close(&annotator);  // quit may come without deinit
  return 0;
}
