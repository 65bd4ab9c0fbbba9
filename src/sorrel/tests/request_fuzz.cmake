# The request parser in process, under libFuzzer through scripts/fuzz-sorrel and otherwise as the
# replay of its seeds.
pelora_add_fuzz(sorrel_request_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/request_fuzz.cc ${CMAKE_CURRENT_LIST_DIR}/../sorrel_http.cc
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus)
target_include_directories(sorrel_request_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
