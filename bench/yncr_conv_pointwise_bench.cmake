# The runtime's 1x1 direct convolution beside oneDNN (nchw), the operator library's 1x1 and
# OpenBLAS on one thread.
find_library(YNCR_POINTWISE_BENCH_DNNL dnnl REQUIRED)
find_library(YNCR_POINTWISE_BENCH_OPENBLAS openblas REQUIRED)
target_link_libraries(bench_yncr_conv_pointwise_bench PRIVATE yew_runtime yew_x86_operators
                      ${YNCR_POINTWISE_BENCH_DNNL} ${YNCR_POINTWISE_BENCH_OPENBLAS})
