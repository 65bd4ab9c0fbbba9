# The element-wise operators run from the default module's library.
target_link_libraries(bench_elementwise_bench PRIVATE loom_default)
