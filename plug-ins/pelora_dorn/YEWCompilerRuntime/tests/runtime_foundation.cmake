# The runtime's foundations in one program: logger, CPU record, half precision, aligned memory,
# arrays and the constant codec.
pelora_add_gtest(yew_runtime_foundation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logger_test.cc
  LIBS yew_runtime)
