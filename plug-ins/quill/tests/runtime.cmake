# The script runtime, driven through quill's operations over folder, tar and ZIP fixtures.
find_package(ZLIB REQUIRED)
pelora_add_gtest(quill_runtime_tests
  SOURCES runtime_test.cc
  LIBS quill_core ZLIB::ZLIB)
target_include_directories(quill_runtime_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# Random bytes as a module (scripts/fuzz-quill runs it under libFuzzer).
pelora_add_fuzz(quill_module_fuzz
  SOURCES fuzz/module_fuzz.cc
  LIBS quill_core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/module)
