# The runtime's layout reorders beside oneDNN's reorder (libdnnl-dev) and memcpy.
find_library(YNCR_REORDER_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_yncr_reorder_bench PRIVATE yew_runtime ${YNCR_REORDER_BENCH_DNNL})
