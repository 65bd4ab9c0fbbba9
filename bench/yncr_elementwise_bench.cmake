# The runtime's broadcasting add and exp/tanh/GELU entries beside oneDNN's binary and eltwise
# (libdnnl-dev).
find_library(YNCR_ELEMENTWISE_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_yncr_elementwise_bench PRIVATE yew_runtime ${YNCR_ELEMENTWISE_BENCH_DNNL})
