# Schema builder and validator, through libpelora.
pelora_add_gtest(pelon_schema_tests
  SOURCES pelon_schema_test.cc
  LIBS pelora pelora_core)
target_include_directories(pelon_schema_tests PRIVATE ${CMAKE_SOURCE_DIR}/common)

add_test(NAME pelon_schema_exports
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:pelora>
          "-DREQUIRED=pelon_schema_build;pelon_schema_validate"
          -P ${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake)
