# The JSON conformance corpus lives beside the repository; a build elsewhere names it here. The
# corpus test skips, saying so, when it is absent (fails with -DPELORA_REQUIRE_SHARED=ON).
set(PELON_JSON_SUITE_DIR "${CMAKE_SOURCE_DIR}/../shared/testdata/json-suite" CACHE PATH
    "JSON conformance corpus (y_*, n_*, i_* files) read by the pelon parser tests")

# The exported document interface, through libpelora.
pelora_add_gtest(pelon_tests
  SOURCES
    pelon_item_test.cc
    pelon_block_test.cc
    pelon_extend_test.cc
    pelon_parse_test.cc
    pelon_print_test.cc
  LIBS pelora pelora_core)
target_compile_definitions(pelon_tests PRIVATE
  "PELON_JSON_SUITE_DIR=\"${PELON_JSON_SUITE_DIR}\""
  "PELON_JSON_SUITE_REQUIRED=$<BOOL:${PELORA_REQUIRE_SHARED}>"
  "PELON_GOLDEN_DIR=\"${CMAKE_SOURCE_DIR}/testdata/pelon\""
  "PELON_LOCALE_DIR=\"${CMAKE_CURRENT_BINARY_DIR}/locale\"")

pelora_add_gtest(pelon_block_thread_tests
  SOURCES pelon_block_thread_test.cc
  LIBS pelora pelora_core
  LABELS tsan)

# The internal operations, from pelon's archive (libpelora keeps them hidden).
pelora_add_gtest(pelon_internal_tests
  SOURCES pelon_internal_test.cc
  LIBS pelon_static pelora_core)

# Parse/print fuzz target; seeds: the golden texts and a few small documents of every kind.
pelora_add_fuzz(pelon_parse_fuzz
  SOURCES fuzz/pelon_parse_fuzz.cc
  LIBS pelon_static
  CORPUS ${CMAKE_SOURCE_DIR}/testdata/pelon ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus)
