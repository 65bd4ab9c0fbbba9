# The runtime interface and the schedulers over graphs built in place: memory plans with their
# exact offsets, the offset allocator, partial runs, preparation, lookups and options.
pelora_add_gtest(yew_runtime_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_core_test.cc
  LIBS yew_runtime)
