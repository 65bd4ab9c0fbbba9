// Thin private layer over the operating system; the rest of the core calls only this for clocks,
// threads, locks, thread keys and dynamic libraries.
#ifndef PELORA_CORE_PLATFORM_H
#define PELORA_CORE_PLATFORM_H

#include <pthread.h>
#include <stdint.h>

#include "mutex_guard.h"

namespace pelora::platform {

struct WallTime {
  int64_t seconds;      // since 1970-01-01 UTC
  int64_t nanoseconds;  // within the second, 100 ns resolution
};

WallTime wall_clock();
// Microseconds since 1970, as pointcut records carry them.
int64_t wall_clock_us();

using ThreadId = pthread_t;
ThreadId thread_self();
bool thread_equal(ThreadId a, ThreadId b);
// The kernel's id of the calling thread, for printing and pointcut records.
uint32_t thread_os_id();

using Mutex = pthread_mutex_t;
void mutex_init(Mutex *m);
void mutex_lock(Mutex *m);
void mutex_unlock(Mutex *m);
void mutex_destroy(Mutex *m);

using pelora::MutexGuard;

using ThreadKey = pthread_key_t;
// The destructor runs on the ending thread with its non-NULL value.
bool key_create(ThreadKey *key, void (*destructor)(void *));
void key_delete(ThreadKey key);
void *key_get(ThreadKey key);
void key_set(ThreadKey key, void *value);

// The path goes unchanged to the system loader, whose search rules apply to a bare file name;
// a bare name not found there is also looked for in the core library's own folder.
void *dl_open(const char *path);
void *dl_symbol(void *lib, const char *name);
void dl_close(void *lib);
// WRN "[path]: <system text>" for the last loading failure.
void dl_report_error(const char *path);

}  // namespace pelora::platform

#endif
