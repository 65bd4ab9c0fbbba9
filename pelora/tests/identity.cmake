# The revision of both libraries against git's HEAD of the source tree, and the build script on an
# exported copy of the tree (no git there).
pelora_add_gtest(revision_tests
  SOURCES revision_test.cc
  LIBS pelora pelora_core)
target_compile_definitions(revision_tests PRIVATE
                           PELORA_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                           PELORA_TEST_CMAKE="${CMAKE_COMMAND}"
                           PELORA_TEST_TMP_DIR="${CMAKE_CURRENT_BINARY_DIR}")

# The chief header stays C: a C11 program includes it, strict and pedantic, and calls both
# libraries.
add_executable(c_header_test ${CMAKE_CURRENT_LIST_DIR}/c_header_test.c)
set_target_properties(c_header_test PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON
                      C_EXTENSIONS OFF)
target_compile_options(c_header_test PRIVATE -std=c11 -Wall -Werror -pedantic)
target_link_libraries(c_header_test PRIVATE pelora pelora_core)
add_test(NAME c_header_test COMMAND c_header_test)
