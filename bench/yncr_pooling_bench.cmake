# The runtime's pooling entries beside oneDNN's pooling_forward (libdnnl-dev).
find_library(YNCR_POOLING_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_yncr_pooling_bench PRIVATE yew_runtime ${YNCR_POOLING_BENCH_DNNL})
