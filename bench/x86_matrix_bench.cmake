# The matrix operators of the x86 operator library beside OpenBLAS on one thread.
find_library(PELORA_OPENBLAS openblas REQUIRED)
target_link_libraries(bench_x86_matrix_bench PRIVATE yew_x86_operators ${PELORA_OPENBLAS})
