# Tensors and element types; device cases use the fake devices of buffers.cmake.
pelora_add_gtest(pelora_tensor_tests
  SOURCES tensor_test.cc
  LIBS pelora)
target_include_directories(pelora_tensor_tests PRIVATE ${CMAKE_SOURCE_DIR}/common
                           ${CMAKE_SOURCE_DIR}/pelora/src ${CMAKE_CURRENT_SOURCE_DIR}/plugins)
add_dependencies(pelora_tensor_tests testdev testdev2)

add_test(NAME pelora_tensor_exports
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:pelora>
          "-DREQUIRED=pelora_data_type_size;pelora_tensor_alloc;pelora_tensor_make;pelora_tensor_ref;pelora_tensor_free;pelora_tensor_duplicate;pelora_tensor_copy;pelora_tensor_contiguous;pelora_tensor_reshape;pelora_tensor_roi;pelora_tensor_reset;pelora_tensor_raw_pointer;pelora_tensor_mem_type;pelora_tensor_data_at;pelora_tensor_data_at_ex;pelora_tensor_calc_offset;pelora_tensor_calc_offset_ex;pelora_tensor_count;pelora_tensor_capacity;pelora_tensor_is_contiguous;pelora_tensor_generate_contiguous_shape"
          "-DFORBIDDEN=^_ZN6pelora3lib"
          -P ${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake)
