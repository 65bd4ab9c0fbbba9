# Convolution kernels: the direct 3x3/5x5 path and the generic path, against ordered references
# from conv_support.h and torch (by /usr/bin/python3).
pelora_add_gtest(yew_x86_conv_test
  SOURCES conv_direct_test.cc
  LIBS yew_x86_test_support yew_x86_python_reference)
