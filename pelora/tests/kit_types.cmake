# The kit's pelon extension types and the record of printed objects.
find_package(ZLIB REQUIRED)
pelora_add_gtest(kit_types_tests
  SOURCES kit_types_test.cc
  LIBS pelora pelora_core ZLIB::ZLIB)
pelora_add_gtest(kit_types_thread_tests
  SOURCES kit_types_thread_test.cc
  LIBS pelora pelora_core
  LABELS tsan)

# The record of printed objects alone, from libpelora's archive.
pelora_add_gtest(live_objects_tests
  SOURCES live_objects_test.cc
  LIBS pelora_static pelora_core)
