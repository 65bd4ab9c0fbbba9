# The shape and data-movement layer types, run as small networks through the x86 backend.
pelora_add_gtest(yewwrapper_shape_layers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shape_layers_test.cc ${CMAKE_CURRENT_LIST_DIR}/shape_layers_support.cc
          ${CMAKE_CURRENT_LIST_DIR}/model_support.cc
  LIBS yewwrapper_layer_test_support yewwrapper_test_support)
