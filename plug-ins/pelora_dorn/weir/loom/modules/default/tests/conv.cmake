# The convolution family, dense products, their numeric helpers and correlation.
pelora_add_gtest(loom_default_conv_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conv_torch_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/numeric_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/conv_check_test.cc
  LIBS loom_default_test_support)
# Its file-local helpers share names with the other two files': it stays out of unity batches.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/conv_check_test.cc
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
