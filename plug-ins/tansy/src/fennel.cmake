# fennel: the text tokenizers of tansy (a registry by class name and the BERT WordPiece tokenizer).
# Programs link `fennel`, which brings the archive in whole: the tokenizers register themselves
# from static constructors that nothing references by symbol, and a plain static link would drop
# them.
find_package(utf8cpp CONFIG REQUIRED)
find_path(FENNEL_UTF8PROC_INCLUDE_DIR utf8proc.h REQUIRED)
find_library(FENNEL_UTF8PROC_LIBRARY utf8proc REQUIRED)

add_library(fennel_archive STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fennel/bert_tokenizer.cc
  ${CMAKE_CURRENT_LIST_DIR}/fennel/text_tokenizer_registry.cc)
target_include_directories(fennel_archive PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_include_directories(fennel_archive SYSTEM PRIVATE ${FENNEL_UTF8PROC_INCLUDE_DIR})
target_link_libraries(fennel_archive PRIVATE utf8cpp ${FENNEL_UTF8PROC_LIBRARY})

add_library(fennel INTERFACE)
target_link_libraries(fennel INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,fennel_archive>")
