# The convolution and matrix products of the default module beside OpenBLAS on one thread.
find_library(PELORA_OPENBLAS openblas)
if(PELORA_OPENBLAS)
  target_link_libraries(bench_conv_bench PRIVATE loom_default ${PELORA_OPENBLAS})
  target_compile_definitions(bench_conv_bench PRIVATE PELORA_HAVE_OPENBLAS=1)
else()
  target_link_libraries(bench_conv_bench PRIVATE loom_default)
endif()
