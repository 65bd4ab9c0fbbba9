# The op table, the element-wise unary and binary operators, and the fast paths.
pelora_add_gtest(loom_default_elementwise_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/op_table_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/unary_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/binary_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/fold_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/common_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/fast_path_test.cc
  LIBS loom_default_test_support)
