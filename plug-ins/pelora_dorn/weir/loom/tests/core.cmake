# Tests of the loom core. The stub modules and the graph-writer helper are shared with the other
# loom test parts through loom_test_support.
add_library(loom_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/graph_tool.cc
  ${CMAKE_CURRENT_LIST_DIR}/toy_module.cc)
target_include_directories(loom_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(loom_test_support PUBLIC loom_core GTest::gtest)
target_compile_definitions(loom_test_support PRIVATE
  LOOM_GRAPH_PYTHON="${LOOM_GRAPH_PYTHON}" LOOM_GRAPH_TOOL="${LOOM_GRAPH_TOOL}")

pelora_add_gtest(loom_core_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tensor_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/settings_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/op_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/parade_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/graph_file_test.cc
  LIBS loom_test_support)
