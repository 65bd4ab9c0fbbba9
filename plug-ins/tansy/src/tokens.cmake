# Tokens: the tokenizer facade, token windows and tag post-processing. The fennel tokenizer
# classes are not linked in here: programs link `fennel` beside this library (it must come in
# whole, once); a program that links the fennel archive plainly has an empty tokenizer registry.
add_library(tansy_tokens STATIC
  ${CMAKE_CURRENT_LIST_DIR}/tokenizer.cc
  ${CMAKE_CURRENT_LIST_DIR}/token_windowizer.cc
  ${CMAKE_CURRENT_LIST_DIR}/post_processer.cc)
target_include_directories(tansy_tokens PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tansy_tokens PUBLIC tansy_textline PRIVATE pelora_common)
