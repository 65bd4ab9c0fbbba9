# The generated direct 3x3/5x5 and depthwise 3x3 convolutions in one program: the micro-kernels,
# stores, packers and sizes, and the whole convolutions against ordered references, the operator
# library's drivers and torch (by the shared reference helper).
pelora_add_gtest(yew_generated_conv_test OPTIMISED
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conv_direct_test.cc ${CMAKE_CURRENT_LIST_DIR}/conv_ds_test.cc
  LIBS yew_runtime yew_x86_operators yew_x86_test_support yew_x86_python_reference)
