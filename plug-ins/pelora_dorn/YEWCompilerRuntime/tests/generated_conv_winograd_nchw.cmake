# The generated non-fused Winograd convolutions on nchw tensors, F(2x2,3x3) and F(6x6,3x3): the
# whole convolution bit for bit against the scalar reference of its passes at several L3 sizes
# behind guard pages, block rule, sizes and filter layout, refused shapes, and torch.
pelora_add_gtest(yew_conv_winograd_nchw_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conv_winograd_nchw_test.cc
  LIBS yew_runtime yew_conv_kit yew_x86_operators yew_x86_test_support yew_x86_python_reference)
