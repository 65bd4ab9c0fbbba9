// Workspaces (one instance of a module) and the choice of the workspace an op is created in.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loom_op.h"

// name_format has to take one int: "toy_%d" with a counter of 2 gives "toy_2". The counter moves
// on only after success, so a failed creation uses up no number.
workspace_t *workspace_create(const module_type_t *module, const char *name_format,
                              unsigned *counter) {
  workspace_t *ws = static_cast<workspace_t *>(std::calloc(1, sizeof(workspace_t)));
  if (!ws) return nullptr;
  char name[64];
  std::snprintf(name, sizeof(name), name_format, static_cast<int>(*counter));
  ws->name = strdup(name);
  if (!ws->name) {
    std::free(ws);
    return nullptr;
  }
  ws->module = module;
  ++*counter;
  return ws;
}

void workspace_destroy(workspace_t *ws) {
  if (!ws) return;
  std::free(ws->name);
  std::free(ws);
}

const char *workspace_get_name(workspace_t *ws) { return ws ? ws->name : nullptr; }

bool workspace_supports(workspace_t *ws, uint64_t typecode, bool exact) {
  if (!ws || !ws->module || !ws->module->ops) return false;
  const uint64_t module_high = uint64_t{ws->module->id} << 32;
  // A whole comparison includes the module id in the high 32 bits. Bit 31 forces it, so
  // 0x0000000780000000 matches only in a module with id 7.
  const bool whole = exact || (typecode & 0x80000000u);
  for (const op_table_entry_t *e = ws->module->ops; e->tp; ++e) {
    if (whole ? typecode == (module_high | e->tp->typecode)
              : static_cast<uint32_t>(typecode) == static_cast<uint32_t>(e->tp->typecode))
      return true;
  }
  return false;
}

workspace_t *workspace_find_for_typecode(uint64_t typecode, workspace_t *const *list) {
  if (!list) return nullptr;
  // The exact pass runs over the whole list first, so an exact match late in the list beats a
  // match on the low 32 bits earlier on. Both passes stop at the null that ends the list.
  for (workspace_t *const *ws = list; *ws; ++ws)
    if (workspace_supports(*ws, typecode, true)) return *ws;
  for (workspace_t *const *ws = list; *ws; ++ws)
    if (workspace_supports(*ws, typecode, false)) return *ws;
  return nullptr;
}
