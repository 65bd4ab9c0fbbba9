# The operator library's pooling and permute.
target_link_libraries(bench_x86_pool_bench PRIVATE yew_x86_operators)
