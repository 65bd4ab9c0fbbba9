# The generated GEMM family in one program: the GEMM kernels, driver and few-rows path, im2col,
# col2im, the biased GEMM and the implicit-GEMM convolution, against the ordered references of
# reference/, the operator library's paths, OpenBLAS and torch (by the shared reference helper).
find_library(YEW_RUNTIME_OPENBLAS openblas REQUIRED)
pelora_add_gtest(yew_generated_gemm_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sgemm_test.cc ${CMAKE_CURRENT_LIST_DIR}/conv_helpers_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/implicit_gemm_test.cc
  LIBS yew_runtime yew_x86_operators yew_gemm_reference yew_x86_test_support
       yew_x86_python_reference
       ${YEW_RUNTIME_OPENBLAS})
