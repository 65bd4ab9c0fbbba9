# Text-line records: the document wrapper's glue, both "textline" forms, reading order and
# tree printing.
add_library(tansy_textline STATIC
  ${CMAKE_CURRENT_LIST_DIR}/textline.cc
  ${CMAKE_CURRENT_LIST_DIR}/textline_order.cc
  ${CMAKE_CURRENT_LIST_DIR}/textline_print.cc
  ${CMAKE_CURRENT_LIST_DIR}/textline_text.cc)
target_include_directories(tansy_textline PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# Every file of the plug-in logs the wrapper's misuse under the plug-in's tag.
target_compile_definitions(tansy_textline PUBLIC "PELON_DOCUMENT_LOG_TAG=\"tansy\"")
target_link_libraries(tansy_textline PUBLIC pelora pelora_headers PRIVATE pelora_common)
