# The compiled-graph runtime's generated GEMM family beside OpenBLAS and oneDNN (one thread).
find_library(YNCR_GEMM_BENCH_OPENBLAS openblas REQUIRED)
find_library(YNCR_GEMM_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_yncr_gemm_bench PRIVATE yew_runtime ${YNCR_GEMM_BENCH_OPENBLAS}
                      ${YNCR_GEMM_BENCH_DNNL})
