# The runtime's single-input element-wise entries beside oneDNN's eltwise (libdnnl-dev).
find_library(YNCR_UNARY_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_yncr_unary_bench PRIVATE yew_runtime ${YNCR_UNARY_BENCH_DNNL})
