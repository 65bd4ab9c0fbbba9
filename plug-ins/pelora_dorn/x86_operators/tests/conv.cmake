# Convolution kernels against the ordered references of conv_support.h and torch (by
# /usr/bin/python3): the direct 3x3/5x5 path and the generic path, one program each.
pelora_add_gtest(yew_x86_conv_direct_test OPTIMISED
  SOURCES conv_direct_test.cc
  LIBS yew_x86_test_support yew_x86_python_reference)
pelora_add_gtest(yew_x86_conv_gemm_test
  SOURCES conv_gemm_test.cc
  LIBS yew_x86_test_support yew_x86_python_reference)
