# The kit's pelon extension types and the record of printed objects.
find_package(ZLIB REQUIRED)
pelora_add_gtest(kit_types_tests
  SOURCES kit_types_test.cc
  LIBS pelora pelora_core ZLIB::ZLIB)
target_include_directories(kit_types_tests PRIVATE ${CMAKE_SOURCE_DIR}/common
                           ${CMAKE_SOURCE_DIR}/core/tests)
pelora_add_gtest(kit_types_thread_tests
  SOURCES kit_types_thread_test.cc
  LIBS pelora pelora_core
  LABELS tsan)
target_include_directories(kit_types_thread_tests PRIVATE ${CMAKE_SOURCE_DIR}/common)

# libpelora keeps the types' internals to itself.
add_test(NAME kit_types_exports
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:pelora> "-DREQUIRED=pelora_init;pelora_deinit"
          "-DFORBIDDEN=kit_|live_|buffer_ref_if_alive"
          -P ${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake)
