# The runtime's 16-channel blocked convolution families beside oneDNN on data in its own blocked
# layout (one thread, at most AVX2).
find_library(YNCR_CONV_BLOCKED_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_yncr_conv_blocked_bench PRIVATE yew_runtime
                      ${YNCR_CONV_BLOCKED_BENCH_DNNL})
