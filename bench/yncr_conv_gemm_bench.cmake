# The runtime's convolution by im2col and GEMM at the FMA and SSE levels beside oneDNN (nchw) and
# im2col + OpenBLAS (one thread).
find_library(YNCR_CONV_GEMM_BENCH_OPENBLAS openblas REQUIRED)
find_library(YNCR_CONV_GEMM_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_yncr_conv_gemm_bench PRIVATE yew_runtime
                      ${YNCR_CONV_GEMM_BENCH_OPENBLAS} ${YNCR_CONV_GEMM_BENCH_DNNL})
