// Fuzz target: a network's workspace configuration text, as the backend reads it: parsed and
// printed again, then its workspaces made in a pool and released. Whatever the text, every
// workspace a configuration lists is the pool's, and releasing them leaves the pool as it was.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "pelora/pelon.h"
#include "weir.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool in_pool(const dorn::weir::weir_pool_t &pool, const workspace_t *ws) {
  for (const auto &entry : pool)
    if (entry.ws == ws) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  pelon_t *doc = pelon_parse(bytes.c_str());
  char *printed = doc ? pelon_print(doc, 0) : nullptr;
  pelon_deep_delete(&doc);
  dorn::weir::weir_pool_t pool;
  for (const char *text : {bytes.c_str(), const_cast<const char *>(printed)}) {
    if (!text) continue;
    try {
      const size_t before = pool.size();
      dorn::weir::weir_config_t config = dorn::weir::weir_parse_workspaces(pool, text, nullptr);
      if (config.input_mem_type) {
        check(!config.workspaces.empty() && config.workspaces.back() == nullptr);
        for (size_t i = 0; i + 1 < config.workspaces.size(); ++i)
          check(in_pool(pool, config.workspaces[i]));
        check(pool.size() == before + config.workspaces.size() - 1);
        dorn::weir::weir_release_workspaces(pool, config.workspaces.data());
        check(pool.size() == before);
      }
    } catch (const std::invalid_argument &) {
    }
  }
  pelon_free_string(&printed);
  return 0;
}
