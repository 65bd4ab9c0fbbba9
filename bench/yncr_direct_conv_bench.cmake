# The runtime's direct 3x3/5x5 and depthwise 3x3 convolutions beside oneDNN and the runtime's
# implicit-GEMM convolution (one thread).
find_library(YNCR_DIRECT_CONV_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_yncr_direct_conv_bench PRIVATE yew_runtime yew_x86_operators
                      ${YNCR_DIRECT_CONV_BENCH_DNNL})
