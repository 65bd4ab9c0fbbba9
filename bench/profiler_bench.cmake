# The profiler's operations, called directly from its static library.
target_link_libraries(bench_profiler_bench PRIVATE profiler_trace)
