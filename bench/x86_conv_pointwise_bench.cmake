# The 1x1 and depthwise convolutions beside oneDNN (libdnnl-dev) and the generic matrix product.
find_library(X86_CONV_POINTWISE_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_x86_conv_pointwise_bench PRIVATE yew_x86_operators
                      ${X86_CONV_POINTWISE_BENCH_DNNL})
