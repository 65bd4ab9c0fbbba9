# The normalisation, scaling and reduction layer types through the x86 backend, by both
# description paths, against plain references.
pelora_add_gtest(yewwrapper_normalisation_test
  SOURCES normalisation_layers_test.cc normalisation_support.cc
  LIBS yewwrapper_layer_test_support yewwrapper_test_support yew_x86_test_support)
