// oneDNN yardsticks run on one thread and at most AVX2: include this in the benchmark program
// (once) before its first oneDNN call.
#ifndef PELORA_BENCH_ONEDNN_ONE_THREAD_H
#define PELORA_BENCH_ONEDNN_ONE_THREAD_H

#include <oneapi/dnnl/dnnl.hpp>
#include <stdlib.h>

// oneDNN's OpenMP runtime reads its environment before the program's initialisers run, so the
// thread count is set through the call as well.
extern "C" void omp_set_num_threads(int) __attribute__((weak));

namespace onednn_bench {

inline const bool kOneThreadAvx2 = [] {
  setenv("OMP_NUM_THREADS", "1", 1);
  if (omp_set_num_threads) omp_set_num_threads(1);
  dnnl::set_max_cpu_isa(dnnl::cpu_isa::avx2);
  return true;
}();

}  // namespace onednn_bench

#endif
