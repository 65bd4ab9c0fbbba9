// One source for every test plug-in; the build picks the name and behaviour with definitions:
//   TP_NAME           identifier: what __plugin_name returns and the record's name
//   TP_TYPE           the record's type
//   TP_INSTALL_FAILS  install returns NULL
//   TP_NO_REGISTER    no register_plugin_<name> export
//   TP_NO_VERSION     the record has no version function
// register_plugin_<name> clears and refills its record like the kit's plug-ins.
// Every call the core makes into it is logged with the tag "tp", so tests can follow the order.
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "identity.h"
#include "pelora/pelora_device.h"
#include "pelora/pelora_log.h"

#define TP_STR2(x) #x
#define TP_STR(x) TP_STR2(x)
#define TP_CAT2(a, b) a##b
#define TP_CAT(a, b) TP_CAT2(a, b)
#define TP_IDENTITY(n) PELORA_DEFINE_IDENTITY(n)
#define TP_LOG(...) PELORA_LOG_TAGGED(PELORA_LOG_INF, "tp", __VA_ARGS__)

TP_IDENTITY(TP_NAME)

namespace {

const char kName[] = TP_STR(TP_NAME);
int g_instance;  // its address is the instance

[[maybe_unused]] unsigned os_tid() { return static_cast<unsigned>(syscall(SYS_gettid)); }

void *tp_install(pelora_env_t *env) {
  // The environment begins with the product name.
  TP_LOG("install %s for [%s]\n", kName, reinterpret_cast<const char *>(env));
#ifdef TP_INSTALL_FAILS
  return nullptr;
#else
  return &g_instance;
#endif
}

void tp_uninstall(void *instance) {
  TP_LOG("uninstall %s%s\n", kName, instance == &g_instance ? "" : " with a foreign instance");
}

#if TP_TYPE == 0
// Device id from the argument text: none gives 1, "refuse" makes bind fail, else its number.
int tp_bind(void *instance, const char *args) {
  int id = !args ? 1 : strcmp(args, "refuse") == 0 ? -1 : atoi(args);
  TP_LOG("bind %s [%s] -> %d on thread %u\n", kName, args ? args : "(null)", id, os_tid());
  return id;
}
void tp_unbind(void *instance, int id) {
  TP_LOG("unbind %s %d on thread %u%s\n", kName, id, os_tid(),
         instance == &g_instance ? "" : " with a foreign instance");
}
const pelora_device_ops_t g_ops = {tp_bind, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, tp_unbind, nullptr, nullptr};
#else
const void *const g_ops[8] = {};  // other types: a table nobody calls
#endif

[[maybe_unused]] const char *tp_version() { return "0.0.1"; }
const char *tp_revision() { return "test-revision"; }

[[maybe_unused]] const pelora_plugin_t kFilled = {
    TP_STR(TP_NAME),
    TP_TYPE,
#ifdef TP_NO_VERSION
    nullptr,
#else
    tp_version,
#endif
    tp_revision,
    tp_install,
    tp_uninstall,
    &g_ops,
};
[[maybe_unused]] pelora_plugin_t g_record;

}  // namespace

#ifndef TP_NO_REGISTER
// As the kit's plug-ins do, every call clears the record and fills it again; each call is logged
// with the tag "tpr" (apart from the lifecycle lines), so tests can count them.
extern "C" PELORA_API pelora_plugin_t *TP_CAT(register_plugin_, TP_NAME)(void) {
  PELORA_LOG_TAGGED(PELORA_LOG_INF, "tpr", "register %s\n", kName);
  memset(&g_record, 0, sizeof g_record);
  g_record = kFilled;
  return &g_record;
}
#endif
