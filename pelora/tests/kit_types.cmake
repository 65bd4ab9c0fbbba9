# The kit's pelon extension types and the record of printed objects.
find_package(ZLIB REQUIRED)
pelora_add_gtest(kit_types_tests
  SOURCES kit_types_test.cc
  LIBS pelora pelora_core ZLIB::ZLIB)
pelora_add_gtest(kit_types_thread_tests
  SOURCES kit_types_thread_test.cc
  LIBS pelora pelora_core
  LABELS tsan)
