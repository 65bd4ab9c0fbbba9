// Fuzz target: graph files through parade_deserialize, into workspaces of the stub modules; a
// graph that loads is also shaped, prepared, run and freed.
#include <cstdio>

#include "loom.h"
#include "toy_module.h"

namespace {

// Refusals print their check messages; ASan and libFuzzer write to the descriptor, not here.
const bool quiet = [] {
  if (FILE *null = std::fopen("/dev/null", "w")) stderr = null;
  return true;
}();

// Shapes come from the file; the stub ops would size storage from them. Runs are left to graphs
// whose tensors fit a few megabytes, so that huge shapes exercise the reader, not the allocator.
bool small_enough(_parade_t *g) {
  constexpr uint64_t kLimit = 16 << 20;
  for (uint64_t i = 0; i < g->input_count; ++i) {
    uint64_t bytes = 0;
    if (!shape_bytes(&g->input_tensors[i]->shape, LOOM_DT_FLOAT64, &bytes) || bytes > kLimit)
      return false;
  }
  for (uint64_t i = 0; i < g->constant_count; ++i) {
    uint64_t bytes = 0;
    if (!shape_bytes(&g->constants[i]->shape, LOOM_DT_FLOAT64, &bytes) || bytes > kLimit)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static toy_workspaces *ws = new toy_workspaces();
  (void)quiet;
  _parade_t *g = parade_deserialize_memory(data, size, &ws->env);
  if (g) {
    if (small_enough(g) && parade_infer_shapes(g) && parade_prepare(g)) parade_forward(g);
    parade_free(g);
  }
  toy_events().clear();
  return 0;
}
