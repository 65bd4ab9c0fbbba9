# Tokens: the facade's word split and life, token windows, and tag post-processing. The last
# program links the fennel archive plainly, so its tokenizer registry is empty.
pelora_add_gtest(tansy_tokens_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tokenizer_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/token_windowizer_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/post_processer_test.cc
  LIBS tansy_tokens fennel pelora pelora_core)
target_include_directories(tansy_tokens_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})

pelora_add_gtest(tansy_tokens_unregistered_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tokenizer_unregistered_test.cc
  LIBS tansy_tokens fennel_archive pelora pelora_core)
target_include_directories(tansy_tokens_unregistered_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The whole token path over random lines, tags and labels.json; scripts/fuzz-tokens runs it
# under libFuzzer. The replay corpus is the seeds plus the inputs a fuzzing run kept (merged).
pelora_add_fuzz(tokens_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/tokens_fuzz.cc
  LIBS tansy_tokens fennel pelora pelora_core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/tokens)
target_include_directories(tokens_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR})
