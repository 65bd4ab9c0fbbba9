# The shape and data-movement layer types, run as small networks through the x86 backend.
pelora_add_gtest(yewwrapper_shape_layers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shape_layers_test.cc ${CMAKE_CURRENT_LIST_DIR}/shape_layers_support.cc
          ${CMAKE_CURRENT_LIST_DIR}/model_support.cc
  LIBS yewwrapper_layer_test_support yewwrapper_test_support)

# The same layer types in caffe networks that OpenCV's DNN module ran at build time.
pelora_add_gtest(yewwrapper_shape_oracle_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shape_oracle_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/normalisation_support.cc
  LIBS yewwrapper_layer_test_support yewwrapper_test_support)
yewwrapper_opencv_oracle(yewwrapper_shape_oracle_test shape_opencv_reference.py SHAPE_ORACLE)
