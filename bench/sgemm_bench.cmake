# The operator library's GEMM beside OpenBLAS; the peak loop is compiled for FMA alone.
find_library(SGEMM_BENCH_OPENBLAS openblas REQUIRED)
pelora_isa_sources(fma TARGET bench_sgemm_bench ${CMAKE_CURRENT_SOURCE_DIR}/sgemm_bench_peak_fma.cc)
target_link_libraries(bench_sgemm_bench PRIVATE yew_x86_operators ${SGEMM_BENCH_OPENBLAS})
