# The runtime's data-movement and resampling entries beside oneDNN (libdnnl-dev) and memcpy.
find_library(YNCR_MOVEMENT_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_yncr_movement_bench PRIVATE yew_runtime ${YNCR_MOVEMENT_BENCH_DNNL})
