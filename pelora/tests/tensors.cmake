# Tensors and element types; device cases use the fake devices of buffers.cmake.
pelora_add_gtest(pelora_tensor_tests
  SOURCES tensor_test.cc
  LIBS pelora)
target_include_directories(pelora_tensor_tests PRIVATE ${CMAKE_SOURCE_DIR}/pelora/src ${CMAKE_CURRENT_LIST_DIR}/plugins)
add_dependencies(pelora_tensor_tests testdev testdev2)
