# Buffers and memory pools. The fake devices testdev and testdev2 are real plug-in files; they land
# next to the core, which finds them by bare file name.
set(buffer_test_devices testdev testdev2)
foreach(dev ${buffer_test_devices})
  pelora_add_test_plugin(${dev} SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/plugins/testdev.cc
                         NAME_MACRO TD_NAME)
endforeach()

pelora_add_gtest(pelora_buffer_tests
  SOURCES buffer_test.cc buffer_copy_test.cc mempool_test.cc
  LIBS pelora)
pelora_add_gtest(pelora_buffer_thread_tests
  SOURCES mempool_thread_test.cc
  LIBS pelora
  LABELS tsan)
foreach(t pelora_buffer_tests pelora_buffer_thread_tests)
  # The tests read buffer records directly to build the cases the interface cannot make.
  target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/common ${CMAKE_SOURCE_DIR}/pelora/src
                             ${CMAKE_CURRENT_SOURCE_DIR}/plugins)
  add_dependencies(${t} ${buffer_test_devices})
endforeach()

add_test(NAME pelora_buffer_exports
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:pelora>
          "-DREQUIRED=pelora_buffer_alloc;pelora_buffer_make;pelora_buffer_ref;pelora_buffer_free;pelora_buffer_duplicate;pelora_buffer_slice;pelora_buffer_map;pelora_buffer_raw_pointer;pelora_buffer_size;pelora_buffer_capacity;pelora_buffer_get_ref_cnt;pelora_buffer_dev_hdl;pelora_buffer_mem_type;pelora_buffer_mem_device_id;pelora_buffer_mem_device_name;pelora_buffer_resize;pelora_buffer_shrink;pelora_buffer_set;pelora_buffer_append;pelora_buffer_append_and_free;pelora_buffer_append_data;pelora_buffer_copy;pelora_buffer_copy2D;pelora_buffer_copy_async;pelora_buffer_copy2D_async;pelora_buffer_copy_await;pelora_mempool_alloc;pelora_mempool_free;pelora_mempool_get;pelora_mempool_put;pelora_mempool_get_buffer;pelora_mempool_capacity;pelora_mempool_granularity;pelora_mempool_idle;pelora_mempool_usage;pelora_mempool_max_chunk;pelora_mempool_mem_type"
          "-DFORBIDDEN=^_ZN6pelora3lib"
          -P ${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake)

# A device unloaded while its objects live; vanishdev.plp is a plug-in whose code really goes.
pelora_add_test_plugin(vanishdev SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/plugins/vanishdev.cc
                       NAME_MACRO VD_NAME LIBS pelora_core)
pelora_add_gtest(pelora_device_unload_tests
  SOURCES device_unload_test.cc
  LIBS pelora
  LABELS tsan)
target_include_directories(pelora_device_unload_tests PRIVATE ${CMAKE_SOURCE_DIR}/common)
add_dependencies(pelora_device_unload_tests vanishdev)
