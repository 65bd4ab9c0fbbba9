// Cost of one pelora_pointcut: with no handler installed (a single test) and with one handler
// that only counts and keeps the record.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "pelora.h"

namespace {

// Starts the environment with the handler list given (NULL: none); false when it did not start
// or the handler did not install.
bool start(const char *list) {
  unsetenv("PELORA_ASPECT_CFG");
  if (list) {
    setenv("PELORA_ASPECT", list, 1);
  } else {
    unsetenv("PELORA_ASPECT");
  }
  pelora_log_set_level(PELORA_LOG_ERR);
  if (pelora_env_init("pointcut_bench") != 0) return false;
  return !list || pelora_plugin_exist(list);
}

void run(benchmark::State &state, const char *list) {
  if (!start(list)) {
    state.SkipWithError("environment or handler did not start");
    pelora_env_deinit();
    return;
  }
  int object = 0;
  for (auto _ : state) {
    pelora_pointcut('B', 't', "annotator", reinterpret_cast<uintptr_t>(&object), "process");
  }
  pelora_env_deinit();
  state.SetItemsProcessed(state.iterations());
}

void BM_PointcutNoHandler(benchmark::State &state) { run(state, nullptr); }
void BM_PointcutOneHandler(benchmark::State &state) { run(state, "bench_aspect"); }

BENCHMARK(BM_PointcutNoHandler);
BENCHMARK(BM_PointcutOneHandler);

}  // namespace
