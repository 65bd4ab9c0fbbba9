# topk runs from the default module's library.
target_link_libraries(bench_topk_bench PRIVATE loom_default)
