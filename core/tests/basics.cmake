# Environment, logging, atomics and the whole-file reader (an internal, from the core's archive).
pelora_add_gtest(core_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/env_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/log_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/atomic_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/file_reader_test.cc
  LIBS pelora_core_static
  LABELS tsan)
