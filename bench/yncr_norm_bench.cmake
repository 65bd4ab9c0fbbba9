# The runtime's normalisation, LRN and softmax entries beside oneDNN's (libdnnl-dev).
find_library(YNCR_NORM_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_yncr_norm_bench PRIVATE yew_runtime ${YNCR_NORM_BENCH_DNNL})
