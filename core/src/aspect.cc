// Aspect handlers: the table that start-up fills from the environment variables, and the
// pointcut that hands one record to every installed handler on the caller's thread.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kit_log.h"
#include "env.h"
#include "pelora/pelon.h"
#include "pelora/pelora_aspect.h"
#include "plugin_registry.h"

namespace pelora::core {

namespace {

constexpr int kSlots = 8;

struct AspectSlot {
  const pelora_plugin_t *record;
  void *instance;
};

// Written only while the environment starts or stops, when no front-end call is in flight; read
// without a lock by every pointcut. The walk stops at the first empty slot.
AspectSlot g_slots[kSlots];

const pelora_aspect_ops_t *ops_of(const AspectSlot &s) {
  return static_cast<const pelora_aspect_ops_t *>(s.record->ops);
}

void log_banner(int level, const char *middle) {
  static const char kHashes[] = "###################################################";  // 51
  KIT_LOG(level, "%s\n", kHashes);
  KIT_LOG(level, "%s\n", middle);
  KIT_LOG(level, "%s\n", kHashes);
}

bool install_one(const char *name, const char *config) {
  int slot = 0;
  while (slot < kSlots && g_slots[slot].record) ++slot;
  if (slot == kSlots) {
    KIT_LOG(PELORA_LOG_WRN, "Skip aspact [%s], Too many aspect handler added, %d handler at most!\n",
             name, kSlots);
    return false;
  }
  void *instance = nullptr;
  bool refused;
  pelora_plugin_t *record = plugin_find_or_load(name, &instance, &refused, nullptr);
  if (!record) {
    KIT_LOG(PELORA_LOG_ERR, "load plugin [%s.plp] failed.\n", name);
    return false;
  }
  // Another type's table has other slots at these places: calling them as aspect operations
  // would jump into arbitrary code.
  if (record->type != PELORA_PLUGIN_ASPECT) {
    KIT_LOG(PELORA_LOG_ERR, "plugin [%s] is not an aspect handler (type %d).\n", name,
             static_cast<int>(record->type));
    return false;
  }
  auto *ops = static_cast<const pelora_aspect_ops_t *>(record->ops);
  if (!ops || !ops->handle) {
    KIT_LOG(PELORA_LOG_ERR, "aspect plugin [%s] has no handle operation.\n", name);
    return false;
  }
  if (ops->startup && ops->startup(instance, config) != 0) {
    KIT_LOG(PELORA_LOG_ERR, "aspect plugin startup failed.\n");
    return false;
  }
  g_slots[slot] = AspectSlot{record, instance};
  return true;
}

int install_from_list(const char *list) {
  int count = 0;
  for (const char *p = list;;) {
    const char *end = strchr(p, ';');
    std::string name = end ? std::string(p, end) : std::string(p);
    if (!name.empty() && install_one(name.c_str(), nullptr)) ++count;
    if (!end) break;
    p = end + 1;
  }
  return count;
}

// The handler count, or -4 when the file gives no document.
int install_from_file(const char *path) {
  void *bytes = nullptr;
  size_t size = 0;
  pelon_t *doc = nullptr;
  if (read_whole_file(path, &bytes, &size) == PELORA_OK) {
    // The reader does not terminate the bytes; the parser needs text.
    char *text = static_cast<char *>(realloc(bytes, size + 1));
    if (text) {
      text[size] = '\0';
      // Plain JSON: the core's copy of pelon has no extension types to convert.
      doc = pelon_parse_shallow(text);
      bytes = text;
    }
    free(bytes);
  }
  if (!doc) {
    KIT_LOG(PELORA_LOG_ERR, "cannot parse aspect_config file\n");
    return PELORA_E_FAIL;
  }
  int count = 0;
  if (!pelon_is_array(doc) || pelon_array_size(doc) == 0) {
    KIT_LOG(PELORA_LOG_ERR, "invalid aspect config\n");
  } else {
    int index = 0;
    for (pelon_t *e = pelon_child(doc); e; e = pelon_next(e), ++index) {
      pelon_t *aspect = pelon_is_object(e) ? pelon_get_object_item(e, "aspect") : nullptr;
      if (!aspect) break;
      if (!pelon_is_string(aspect)) {
        KIT_LOG(PELORA_LOG_ERR, "aspect config element %d: \"aspect\" is not a string, skipped.\n",
                 index);
        continue;
      }
      pelon_t *config = pelon_get_object_item(e, "config");
      char *text = config ? pelon_print(config, 1) : nullptr;
      if (install_one(pelon_get_string(aspect), text)) ++count;
      pelon_free_string(&text);
    }
  }
  pelon_deep_delete(&doc);
  return count;
}

// The kernel's thread id costs a system call; each thread asks once. A forked child's thread has
// a new id, so the child forgets the copy of the thread that forked.
thread_local uint32_t t_os_tid = 0;
void forget_os_tid() { t_os_tid = 0; }
[[maybe_unused]] const int g_atfork = pthread_atfork(nullptr, nullptr, forget_os_tid);

uint32_t cached_os_tid() {
  if (t_os_tid == 0) t_os_tid = platform::thread_os_id();
  return t_os_tid;
}

void copy_cut(char *field, size_t field_size, const char *text) {
  if (!text) return;
  memcpy(field, text, strnlen(text, field_size - 1));  // the record is zeroed: the NUL is there
}

}  // namespace

void aspects_install() {
  const char *cfg = getenv("PELORA_ASPECT_CFG");
  const char *list = getenv("PELORA_ASPECT");
  if (!cfg && !list) return;
  log_banner(PELORA_LOG_INF, "###     Installing Pelora Aspect Handlers      ###");
  int count = cfg ? install_from_file(cfg) : install_from_list(list);
  if (count <= 0) {
    log_banner(PELORA_LOG_WRN, "###      No Usable Handler, Aspect Disable      ###");
  } else if (cfg && list) {
    KIT_LOG(PELORA_LOG_WRN,
             "Both PELORA_ASPECT and PELORA_ASPECT_CFG environment set, use PELORA_ASPECT_CFG [%s]!\n",
             cfg);
  }
}

void aspects_terminate() {
  for (int i = 0; i < kSlots && g_slots[i].record; ++i) {
    if (ops_of(g_slots[i])->terminate) ops_of(g_slots[i])->terminate(g_slots[i].instance);
  }
  memset(g_slots, 0, sizeof g_slots);
}

}  // namespace pelora::core

using namespace pelora;
using namespace pelora::core;

extern "C" {

PELORA_API void pelora_pointcut(char phase, char kind, const char *name, uint64_t object,
                                const char *operation) {
  if (!g_slots[0].record) return;
  pelora_pointcut_t pc;
  memset(&pc, 0, sizeof pc);
  copy_cut(pc.name, sizeof pc.name, name);
  copy_cut(pc.operation, sizeof pc.operation, operation);
  // Whole microseconds, in integers: a double holding nanoseconds since 1970 keeps only about a
  // quarter of a microsecond of resolution.
  pc.time_us = static_cast<uint64_t>(platform::wall_clock_us());
  pc.object = object;
  pc.thread_id = cached_os_tid();
  pc.phase = phase;
  pc.kind = kind;
  for (int i = 0; i < kSlots && g_slots[i].record; ++i) {
    ops_of(g_slots[i])->handle(g_slots[i].instance, &pc);
  }
}

}  // extern "C"
