# Frames, pixel formats and frame pools, over the fake devices of the buffer tests.
pelora_add_gtest(pelora_frame_tests
  SOURCES frame_test.cc frame_copy_test.cc frame_pool_test.cc
  LIBS pelora)
pelora_add_gtest(pelora_frame_thread_tests
  SOURCES frame_pool_thread_test.cc
  LIBS pelora
  LABELS tsan)
foreach(t pelora_frame_tests pelora_frame_thread_tests)
  target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/common ${CMAKE_SOURCE_DIR}/pelora/src
                             ${CMAKE_CURRENT_SOURCE_DIR}/plugins)
  add_dependencies(${t} testdev testdev2)
endforeach()

add_test(NAME pelora_frame_exports
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:pelora>
          "-DREQUIRED=pelora_frame_alloc;pelora_frame_make;pelora_mempool_get_frame;pelora_frame_ref;pelora_frame_roi;pelora_frame_map;pelora_frame_free;pelora_frame_duplicate;pelora_frame_copy;pelora_frame_copy_async;pelora_frame_copy_await;pelora_frame_upload;pelora_frame_download;pelora_frame_upload_async;pelora_frame_download_async;pelora_frame_reset;pelora_frame_size;pelora_frame_inferred_size;pelora_frame_is_contiguous;pelora_frame_mem_type;pelora_frame_get_ref_cnt;pelora_frame_pixel_size;pelora_frame_plane_num;pelora_frame_pixfmt_to_string;pelora_frame_string_to_pixfmt;pelora_frame_attach_extra_info;pelora_frame_detach_extra_info;pelora_frame_get_extra_info;pelora_frame_pool_alloc;pelora_frame_pool_get;pelora_frame_pool_free;pelora_frame_pool_allocated;pelora_frame_pool_usage;pelora_frame_pool_capacity;pelora_frame_pool_mem_type;pelora_frame_pool_video_param"
          "-DFORBIDDEN=^_ZN6pelora3lib"
          -P ${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake)
