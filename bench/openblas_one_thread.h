// OpenBLAS, a yardstick beside oneDNN, on one thread as well, and the GFLOP/s counter the
// matrix benchmarks report: include this in the benchmark program once.
#ifndef PELORA_BENCH_OPENBLAS_ONE_THREAD_H
#define PELORA_BENCH_OPENBLAS_ONE_THREAD_H

#include <benchmark/benchmark.h>
#include <cblas.h>

namespace openblas_bench {

inline const bool kOneThread = [] {
  openblas_set_num_threads(1);
  return true;
}();

inline void rate(benchmark::State &state, double flops) {
  state.counters["GFLOP/s"] =
      benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace openblas_bench

#endif
