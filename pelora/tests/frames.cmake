# Frames, pixel formats and frame pools, over the fake devices of the buffer tests.
pelora_add_gtest(pelora_frame_tests
  SOURCES frame_test.cc frame_copy_test.cc frame_pool_test.cc
  LIBS pelora)
pelora_add_gtest(pelora_frame_thread_tests
  SOURCES frame_pool_thread_test.cc
  LIBS pelora
  LABELS tsan)
foreach(t pelora_frame_tests pelora_frame_thread_tests)
  target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/pelora/src
                             ${CMAKE_CURRENT_LIST_DIR}/plugins)
  add_dependencies(${t} testdev testdev2)
endforeach()
