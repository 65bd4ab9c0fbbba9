# The generated 1x1 direct convolution on nchw tensors: every micro-kernel through its selector,
# the blocking, packing and sizes, and the whole convolution against the block-order reference
# (at forced L2 sizes, small planes against guard pages) and torch.
pelora_add_gtest(yew_conv_direct_f1sn_test OPTIMISED
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conv_direct_f1sn_test.cc
  LIBS yew_runtime yew_conv_kit yew_x86_test_support yew_x86_python_reference)
