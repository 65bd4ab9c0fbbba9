# The runtime's general direct convolution, plain and with the fused ReLU, beside oneDNN on
# nchw data (one thread, at most AVX2).
find_library(YNCR_CONV_GENERAL_DIRECT_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_yncr_conv_general_direct_bench PRIVATE yew_runtime
                      ${YNCR_CONV_GENERAL_DIRECT_BENCH_DNNL})
