# The fully connected, matrix, softmax and arg-max layer types in small networks against plain
# references.
pelora_add_gtest(yewwrapper_classifier_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/classifier_layers_test.cc
  LIBS yewwrapper_layer_test_support yewwrapper_test_support)
