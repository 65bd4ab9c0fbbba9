# Features, arrays and packets.
pelora_add_gtest(pelora_objects_tests
  SOURCES objects_test.cc
  LIBS pelora)
pelora_add_gtest(pelora_objects_thread_tests
  SOURCES objects_thread_test.cc
  LIBS pelora
  LABELS tsan)
target_include_directories(pelora_objects_tests PRIVATE ${CMAKE_SOURCE_DIR}/common)

add_test(NAME pelora_objects_exports
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:pelora>
          "-DREQUIRED=pelora_feature_alloc;pelora_feature_make;pelora_feature_ref;pelora_feature_free;pelora_feature_duplicate;pelora_feature_dimension;pelora_feature_magnitude;pelora_feature_distance;pelora_feature_distance_normalized;pelora_array_alloc;pelora_array_make;pelora_array_ref;pelora_array_free;pelora_array_duplicate;pelora_packet_alloc;pelora_packet_make;pelora_packet_ref;pelora_packet_free;pelora_packet_get_ref_cnt"
          -P ${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake)
