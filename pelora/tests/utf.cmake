# UTF-8 / UTF-16 helpers, through libpelora. The random cases come from Debian's python3.
set(PELORA_TEST_PYTHON "/usr/bin/python3" CACHE FILEPATH
    "Python whose codecs the UTF helpers are compared with")
pelora_add_gtest(pelora_utf_tests
  SOURCES utf_test.cc
  LIBS pelora)
target_compile_definitions(pelora_utf_tests PRIVATE
  "PELORA_TEST_PYTHON=\"${PELORA_TEST_PYTHON}\""
  "UTF_CASES_SCRIPT=\"${CMAKE_CURRENT_LIST_DIR}/utf_cases.py\"")
