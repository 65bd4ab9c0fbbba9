# The data-movement, quantisation and tensor dump and load operators.
pelora_add_gtest(loom_default_movement_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/movement_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/movement_refusal_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/dump_test.cc
  LIBS loom_default_test_support)
