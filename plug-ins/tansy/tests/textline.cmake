# Text-line records and the document wrapper: tables of both forms, the malformed flat arrays
# and the depth limit, reading order, grouping and printing.
pelora_add_gtest(tansy_textline_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/textline_wrapper_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/textline_document_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/textline_flat_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/textline_order_test.cc
  LIBS tansy_textline pelora pelora_core)
target_include_directories(tansy_textline_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# Its Compact() clashes with the other files' own helper of that name: no unity batch for it.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/textline_document_test.cc
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# Random JSON read as both forms and written back; scripts/fuzz-textline runs it under libFuzzer.
pelora_add_fuzz(textline_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/textline_fuzz.cc
  LIBS tansy_textline pelora pelora_core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/textline)
