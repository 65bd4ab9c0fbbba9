# The operator library's element-wise passes.
target_link_libraries(bench_x86_eltwise_bench PRIVATE yew_x86_operators)
