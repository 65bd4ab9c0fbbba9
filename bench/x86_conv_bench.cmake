# The operator library's convolution paths beside oneDNN (one thread; see the source's header).
find_library(X86_CONV_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_x86_conv_bench PRIVATE yew_x86_operators ${X86_CONV_BENCH_DNNL})
