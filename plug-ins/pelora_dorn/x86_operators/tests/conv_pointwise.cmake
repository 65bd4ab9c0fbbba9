# The pointwise and per-channel convolutions: 1x1 direct, depthwise, row-scatter and the
# algorithm-10 entries, bit for bit against ordered references at every level, and against
# torch (by /usr/bin/python3) in float64.
pelora_add_gtest(yew_x86_conv_pointwise_test
  SOURCES conv_k1x1_test.cc conv_depthwise_test.cc conv_rowscatter_test.cc
          conv_pointwise_torch_test.cc
  LIBS yew_x86_test_support yew_x86_python_reference)
