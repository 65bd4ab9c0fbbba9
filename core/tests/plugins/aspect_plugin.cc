// One source for the recording aspect plug-ins; definitions pick the name and behaviour:
//   ASP_NAME            identifier: __plugin_name and the record's name
//   ASP_STARTUP_FAILS   startup refuses (returns -4)
//   ASP_NO_HANDLE       the table has no handle operation
//   ASP_QUIET           handle only counts (for benchmarks), nothing is logged
// Every call is logged with the tag "asp" ("startup <plug-in> [<config>]", "handle <plug-in>
// <name>.<operation> <phase>", "terminate <plug-in>"), so tests can follow the order, and the
// records are kept for asp_records, which tests find with dlsym.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "pelora/pelora_aspect.h"
#include "pelora/pelora_log.h"
#include "test_plugin_naming.h"

#define ASP_LOG(...) PELORA_LOG_TAGGED(PELORA_LOG_INF, "asp", __VA_ARGS__)

TPN_IDENTITY(ASP_NAME)

namespace {

const char kName[] = TPN_STR(ASP_NAME);
int g_instance;  // its address is the instance

constexpr int kKept = 256;
pelora_pointcut_t g_records[kKept];
std::atomic<int> g_count{0};

void *asp_install(pelora_env_t *) { return &g_instance; }
void asp_uninstall(void *) {}

int asp_startup(void *instance, const char *config) {
  ASP_LOG("startup %s [%s]%s\n", kName, config ? config : "(null)",
          instance == &g_instance ? "" : " with a foreign instance");
#ifdef ASP_STARTUP_FAILS
  return -4;
#else
  return 0;
#endif
}

[[maybe_unused]] void asp_handle(void *instance, const pelora_pointcut_t *pc) {
  int i = g_count.fetch_add(1);
  if (i < kKept) memcpy(&g_records[i], pc, sizeof *pc);
#ifndef ASP_QUIET
  ASP_LOG("handle %s %s.%s %c%s\n", kName, pc->name, pc->operation, pc->phase,
          instance == &g_instance ? "" : " with a foreign instance");
#endif
}

void asp_terminate(void *instance) {
  ASP_LOG("terminate %s%s\n", kName, instance == &g_instance ? "" : " with a foreign instance");
}

const pelora_aspect_ops_t g_ops = {
    asp_startup,
#ifdef ASP_NO_HANDLE
    nullptr,
#else
    asp_handle,
#endif
    asp_terminate,
};

pelora_plugin_t g_record = {TPN_STR(ASP_NAME), PELORA_PLUGIN_ASPECT, tpn::version, tpn::revision,
                            asp_install,       asp_uninstall,        &g_ops};

}  // namespace

TPN_REGISTER(ASP_NAME, g_record)

// The records handled so far (at most 256 are kept) and how many there were.
extern "C" PELORA_API const pelora_pointcut_t *asp_records(int *count) {
  *count = g_count.load();
  return g_records;
}
