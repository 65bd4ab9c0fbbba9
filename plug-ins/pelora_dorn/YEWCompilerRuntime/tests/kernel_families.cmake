# Every kernel family of the runtime against the build: the tables its declarations name (read
# from the source tree) against the sets the build compiled, and every family folder declared.
pelora_add_gtest(yew_kernel_families_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernel_families_test.cc
  LIBS pelora_simd)
target_include_directories(yew_kernel_families_test PRIVATE ${YEW_RUNTIME_GENERATED_DIR})
target_compile_definitions(yew_kernel_families_test PRIVATE
  YEW_RUNTIME_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}/..")
