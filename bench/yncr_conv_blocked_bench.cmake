# The runtime's 16-channel blocked direct convolutions beside oneDNN (its own layout) on one
# thread.
find_library(YNCR_BLOCKED_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_yncr_conv_blocked_bench PRIVATE yew_runtime ${YNCR_BLOCKED_BENCH_DNNL})
