# The runtime's non-fused Winograd convolutions on nchw data beside oneDNN's direct nchw
# convolution (one thread, at most AVX2), im2col + GEMM and the operator library's Winograd; the
# fused n16chw Winograd convolutions beside oneDNN's direct convolution on its own layout.
find_library(YNCR_CONV_WINOGRAD_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_yncr_conv_winograd_bench PRIVATE yew_runtime yew_x86_operators
                      ${YNCR_CONV_WINOGRAD_BENCH_DNNL})
