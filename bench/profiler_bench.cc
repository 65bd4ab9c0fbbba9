// Cost of one profiler_handle on 1 and 8 threads, beside its floor: a 216-byte fwrite into a
// stream with a 1 MiB buffer of its own. Both write to /dev/null, so the disk is not measured.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pelora.h"
#include "trace_writer.h"

namespace {

// An opaque non-null handle: startup, handle and terminate get the same value, and nothing here
// dereferences it.
void *const kInstance = reinterpret_cast<void *>(1);

pelora_pointcut_t sample_record(int thread) {
  pelora_pointcut_t r;
  // Zeroing first gives the bytes after the short strings a fixed value, since the raw benchmark
  // writes the whole struct.
  memset(&r, 0, sizeof r);
  strcpy(r.name, "annotator");
  strcpy(r.operation, "process");
  r.object = 0x7f0000001000u;
  r.thread_id = static_cast<uint32_t>(1000 + thread);
  r.phase = 'B';
  r.kind = 't';
  return r;
}

void BM_ProfilerHandle(benchmark::State &state) {
  if (state.thread_index() == 0) {
    pelora_log_set_level(PELORA_LOG_ERR);
    if (profiler_startup(kInstance, R"({"output": "/dev/null"})") != 0) {
      state.SkipWithError("profiler did not start");
    }
  }
  pelora_pointcut_t r = sample_record(state.thread_index());
  for (auto _ : state) {
    profiler_handle(kInstance, &r);
  }
  // The library holds all threads at the loop's start and end, so thread 0 can set up before it
  // and tear down after it without racing the others.
  if (state.thread_index() == 0) profiler_terminate(kInstance);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof r));
}

// Shared by all threads of a run; only thread 0 assigns them, outside the timed loop.
FILE *g_raw = nullptr;
char *g_raw_buffer = nullptr;

void BM_RawFwrite216(benchmark::State &state) {
  if (state.thread_index() == 0) {
    g_raw = fopen("/dev/null", "wb");
    g_raw_buffer = static_cast<char *>(malloc(0x100000));
    if (!g_raw || !g_raw_buffer || setvbuf(g_raw, g_raw_buffer, _IOFBF, 0x100000) != 0) {
      state.SkipWithError("no stream");
    }
  }
  pelora_pointcut_t r = sample_record(state.thread_index());
  for (auto _ : state) {
    // Threads share one stream, so with 8 threads the figure includes contention for stdio's lock.
    fwrite(&r, sizeof r, 1, g_raw);
  }
  if (state.thread_index() == 0) {
    // Close before freeing: fclose still flushes from the buffer given to setvbuf.
    if (g_raw) fclose(g_raw);
    free(g_raw_buffer);
    g_raw = nullptr;
    g_raw_buffer = nullptr;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof r));
}

// Rates use wall-clock time, so the 8-thread rows show combined throughput.
BENCHMARK(BM_ProfilerHandle)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_RawFwrite216)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
