# oneDNN's convolution is the yardstick of the Winograd kernels (one OpenMP thread). Its CMake
# package asks for OpenCL headers the CPU engine does not need, so the library is found alone.
find_library(X86_WINOGRAD_BENCH_DNNL dnnl REQUIRED)
find_package(OpenMP REQUIRED)
target_link_libraries(bench_x86_conv_winograd_bench PRIVATE yew_x86_operators
                      ${X86_WINOGRAD_BENCH_DNNL} OpenMP::OpenMP_CXX)
