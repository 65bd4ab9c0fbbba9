# The convolution operator over its descriptors: sizes per level, pack + forward against torch
# (one /usr/bin/python3 run), stale packed weights and the checks; the deconvolution and the
# local convolution likewise.
pelora_add_gtest(yew_x86_conv_op_test
  SOURCES conv_op_test.cc
  LIBS yew_x86_test_support yew_x86_python_reference)
pelora_add_gtest(yew_x86_deconv_test
  SOURCES deconv_test.cc
  LIBS yew_x86_test_support yew_x86_python_reference)
pelora_add_gtest(yew_x86_local_conv_test
  SOURCES local_conv_test.cc
  LIBS yew_x86_test_support yew_x86_python_reference)
# Random convolutions through the queries, pack and forward, against the generic path.
pelora_add_fuzz(yew_x86_conv_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/conv_fuzz.cc
  LIBS yew_x86_operators
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/conv_seeds)
