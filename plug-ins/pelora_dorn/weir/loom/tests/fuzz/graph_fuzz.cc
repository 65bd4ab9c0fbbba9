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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static toy_workspaces *ws = new toy_workspaces();
  (void)quiet;
  _parade_t *g = parade_deserialize_memory(data, size, &ws->env);
  if (g) {
    if (parade_infer_shapes(g) && parade_prepare(g)) parade_forward(g);
    parade_free(g);
  }
  toy_events().clear();
  return 0;
}
