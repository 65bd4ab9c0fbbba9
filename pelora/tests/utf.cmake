# UTF-8 / UTF-16 helpers, through libpelora. The random cases come from Debian's python3.
set(PELORA_TEST_PYTHON "/usr/bin/python3" CACHE FILEPATH
    "Python whose codecs the UTF helpers are compared with")
pelora_add_gtest(pelora_utf_tests
  SOURCES utf_test.cc
  LIBS pelora)
target_compile_definitions(pelora_utf_tests PRIVATE
  "PELORA_TEST_PYTHON=\"${PELORA_TEST_PYTHON}\""
  "UTF_CASES_SCRIPT=\"${CMAKE_CURRENT_SOURCE_DIR}/utf_cases.py\"")

add_test(NAME pelora_utf_exports
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:pelora>
          "-DREQUIRED=pelora_u8_to_wstring;pelora_wsting_to_u8;pelora_wstring_strlen"
          -P ${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake)
