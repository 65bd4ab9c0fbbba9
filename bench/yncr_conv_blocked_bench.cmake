# The runtime's blocked (n16chw) direct convolutions beside oneDNN on data in its own layout, with
# the fused add and ReLU (one thread, at most AVX2).
find_library(YNCR_CONV_BLOCKED_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_yncr_conv_blocked_bench PRIVATE yew_runtime
                      ${YNCR_CONV_BLOCKED_BENCH_DNNL})
