# The runtime's fully connected, matrix multiply, GRU and transposed convolution entries beside
# oneDNN (one thread, at most AVX2) and OpenBLAS.
find_library(YNCR_FC_GRU_BENCH_OPENBLAS openblas REQUIRED)
find_library(YNCR_FC_GRU_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_yncr_fc_gru_bench PRIVATE yew_runtime ${YNCR_FC_GRU_BENCH_OPENBLAS}
                      ${YNCR_FC_GRU_BENCH_DNNL})
