# Features, arrays and packets.
pelora_add_gtest(pelora_objects_tests
  SOURCES objects_test.cc
  LIBS pelora)
pelora_add_gtest(pelora_objects_thread_tests
  SOURCES objects_thread_test.cc
  LIBS pelora
  LABELS tsan)
