# The activation and element-wise layer types through the x86 backend.
pelora_add_gtest(yewwrapper_activation_test
  SOURCES activation_layers_test.cc
  LIBS yewwrapper_layer_test_support yewwrapper_test_support)
