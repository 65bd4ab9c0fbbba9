#include "platform.h"

#include <dlfcn.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "kit_log.h"

namespace pelora::platform {

WallTime wall_clock() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return WallTime{static_cast<int64_t>(ts.tv_sec), (static_cast<int64_t>(ts.tv_nsec) / 100) * 100};
}

int64_t wall_clock_us() {
  WallTime t = wall_clock();
  return t.seconds * 1000000 + t.nanoseconds / 1000;
}

ThreadId thread_self() { return pthread_self(); }
bool thread_equal(ThreadId a, ThreadId b) { return pthread_equal(a, b) != 0; }
uint32_t thread_os_id() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void mutex_init(Mutex *m) { pthread_mutex_init(m, nullptr); }
void mutex_lock(Mutex *m) { pthread_mutex_lock(m); }
void mutex_unlock(Mutex *m) { pthread_mutex_unlock(m); }
void mutex_destroy(Mutex *m) { pthread_mutex_destroy(m); }

bool key_create(ThreadKey *key, void (*destructor)(void *)) {
  return pthread_key_create(key, destructor) == 0;
}
void key_delete(ThreadKey key) { pthread_key_delete(key); }
void *key_get(ThreadKey key) { return pthread_getspecific(key); }
void key_set(ThreadKey key, void *value) { pthread_setspecific(key, value); }

namespace {

// The folder of the core library itself, empty when unknown.
std::string core_directory() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void *>(&dl_open), &info) || !info.dli_fname) return {};
  const char *slash = strrchr(info.dli_fname, '/');
  return slash ? std::string(info.dli_fname, slash) : std::string();
}

}  // namespace

void *dl_open(const char *path) {
  void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib || !path || strchr(path, '/')) return lib;
  // A bare name goes to the system search first, where the core's RUNPATH names its own folder.
  // Wrappers around dlopen (the sanitizers' interceptors) make the loader ignore that RUNPATH,
  // so the core's folder is tried explicitly; when the file is not there either, the system's
  // text for the first attempt stays the one reported.
  std::string dir = core_directory();
  if (dir.empty()) return nullptr;
  std::string beside_core = dir + "/" + path;
  if (access(beside_core.c_str(), F_OK) != 0) return nullptr;
  return dlopen(beside_core.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void *dl_symbol(void *lib, const char *name) { return dlsym(lib, name); }
void dl_close(void *lib) {
  if (lib) dlclose(lib);
}

void dl_report_error(const char *path) {
  const char *err = dlerror();
  std::string text = err ? err : "no error text from the system loader";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  KIT_LOG(PELORA_LOG_WRN, "[%s]: %s\n", path ? path : "(null)", text.c_str());
}

}  // namespace pelora::platform
