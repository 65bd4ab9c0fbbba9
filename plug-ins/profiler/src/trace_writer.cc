// The trace stream and the lock that keeps terminate apart from handle.
#include "trace_writer.h"

#include <pthread.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "pelora/pelon.h"
#include "pelora/pelora_log.h"

namespace {

constexpr size_t kBufferBytes = 0x100000;
constexpr off_t kRecord = sizeof(pelora_pointcut_t);
const char kDefaultPath[] = "pelora_tracing.dat";

#define PROFILER_ERR(...) PELORA_LOG_TAGGED(PELORA_LOG_ERR, "", __VA_ARGS__)

// Handle holds it shared, startup and terminate exclusive, so no record is cut by the close and
// none reaches a closed stream. Writers first: a stream of handles never holds terminate off.
pthread_rwlock_t g_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
FILE *g_stream = nullptr;
char *g_buffer = nullptr;
// Set by the first failed write. From then on nothing is written, so the file stays a prefix of
// the records handed in, which terminate cuts back to whole records.
std::atomic<bool> g_failed{false};

// The path is the document's text: the caller deletes the document after the open.
bool output_path(pelon_t *doc, const char **path) {
  if (!doc) {
    *path = kDefaultPath;
    return true;
  }
  *path = pelon_is_object(doc) ? pelon_get_string(pelon_get_object_item(doc, "output")) : nullptr;
  return *path != nullptr;
}

void cut_to_whole_records(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  off_t whole = st.st_size - st.st_size % kRecord;
  if (whole != st.st_size && ftruncate(fd, whole) != 0) return;
}

}  // namespace

extern "C" {

void *profiler_install(pelora_env_t *) { return reinterpret_cast<void *>(1); }

void profiler_uninstall(void *) {}

int profiler_startup(void *, const char *config) {
  pthread_rwlock_wrlock(&g_lock);
  int status = PELORA_E_FAIL;
  pelon_t *doc = config ? pelon_parse(config) : nullptr;
  const char *path = nullptr;
  if (g_stream) {
    // Named twice: a second stream would leak the first and write every record twice.
    PROFILER_ERR("profiler already started\n");
  } else if (!output_path(doc, &path)) {
    PROFILER_ERR("no binary output path found\n");
  } else if (!(g_stream = fopen(path, "wb"))) {
    PROFILER_ERR("open path failed\n");
  } else {
    // glibc's setvbuf ignores the size when it is to allocate the buffer itself (it keeps one
    // block), so the 1 MiB buffer is ours, freed after the close.
    g_buffer = static_cast<char *>(malloc(kBufferBytes));
    if (g_buffer && setvbuf(g_stream, g_buffer, _IOFBF, kBufferBytes) != 0) {
      free(g_buffer);
      g_buffer = nullptr;
    }
    g_failed.store(false, std::memory_order_relaxed);
    status = PELORA_OK;
  }
  pelon_deep_delete(&doc);
  pthread_rwlock_unlock(&g_lock);
  return status;
}

void profiler_handle(void *, const pelora_pointcut_t *pointcut) {
  pthread_rwlock_rdlock(&g_lock);
  // One item: the stream's own lock keeps each record whole and each thread's records in order.
  if (g_stream && !g_failed.load(std::memory_order_relaxed) &&
      fwrite(pointcut, sizeof *pointcut, 1, g_stream) != 1) {
    g_failed.store(true, std::memory_order_relaxed);
  }
  pthread_rwlock_unlock(&g_lock);
}

void profiler_terminate(void *) {
  pthread_rwlock_wrlock(&g_lock);
  if (g_stream) {
    bool failed = g_failed.load(std::memory_order_relaxed);
    if (failed) {
      __fpurge(g_stream);  // records accepted after the failure would land past a cut record
    } else if (fflush(g_stream) != 0) {
      failed = true;
    }
    if (failed) cut_to_whole_records(fileno(g_stream));
    if (fclose(g_stream) != 0) failed = true;
    if (failed) PROFILER_ERR("trace write failed\n");
    g_stream = nullptr;
    free(g_buffer);
    g_buffer = nullptr;
  }
  pthread_rwlock_unlock(&g_lock);
}

}  // extern "C"
