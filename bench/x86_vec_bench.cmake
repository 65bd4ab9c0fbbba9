# The operator library's vector kernels.
target_link_libraries(bench_x86_vec_bench PRIVATE yew_x86_operators)
