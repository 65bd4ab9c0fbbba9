# tansy.plp: the annotator over the network front end. tansy_forward holds the network layer,
# which the plug-in and the network tests link.
add_library(tansy_forward STATIC ${CMAKE_CURRENT_LIST_DIR}/forward.cc)
target_include_directories(tansy_forward PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tansy_forward PUBLIC tansy_tokens pelora)

pelora_add_plugin(tansy SOURCES ${CMAKE_CURRENT_LIST_DIR}/tansy.cc
                  LIBS pelora pelora_core tansy_forward tansy_tokens fennel)
