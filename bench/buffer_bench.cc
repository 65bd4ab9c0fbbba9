// A 64 MB host buffer copy beside a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "pelora.h"

namespace {

// Times pelora_buffer_copy between two host buffers and a bare memcpy of as many bytes, so the gap
// between the two rates shows what the buffer call adds.
constexpr uint64_t kBytes = 64ull << 20;

// The static runs the initialisation once and remembers its result, so a failure is not retried by
// later calls.
bool environment() {
  static const bool up = pelora_env_init("buffer_bench") == 0;
  return up;
}

void BM_BufferCopyHost64MB(benchmark::State &state) {
  if (!environment()) {
    state.SkipWithError("no environment");
    return;
  }
  pelora_buffer_t *src = pelora_buffer_alloc(kBytes, PELORA_MEM_HOST);
  pelora_buffer_t *dst = pelora_buffer_alloc(kBytes, PELORA_MEM_HOST);
  // Writing both buffers here makes the system back their pages with memory before timing starts,
  // which keeps first-touch page faults out of the loop.
  memset(pelora_buffer_raw_pointer(src), 0x5a, kBytes);
  memset(pelora_buffer_raw_pointer(dst), 0, kBytes);  // touched, like the vector below
  for (auto _ : state) {
    int rc = pelora_buffer_copy(src, dst);
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
  pelora_buffer_free(&src);
  pelora_buffer_free(&dst);
}
BENCHMARK(BM_BufferCopyHost64MB)->Unit(benchmark::kMillisecond);

void BM_Memcpy64MB(benchmark::State &state) {
  std::vector<unsigned char> src(kBytes, 0x5a), dst(kBytes);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), kBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Memcpy64MB)->Unit(benchmark::kMillisecond);

}  // namespace
