# Tests of the loom core. The stub modules and the graph-writer helper are shared with the other
# loom test parts through loom_test_support.
add_library(loom_toy_modules STATIC ${CMAKE_CURRENT_LIST_DIR}/toy_module.cc)
target_include_directories(loom_toy_modules PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(loom_toy_modules PUBLIC loom_core)
if(PELORA_FUZZ)
  target_compile_options(loom_toy_modules PRIVATE -fsanitize=fuzzer-no-link)
endif()

add_library(loom_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/graph_tool.cc)
pelora_test_support(loom_test_support)
target_link_libraries(loom_test_support PUBLIC loom_toy_modules GTest::gtest)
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

# Fuzz target over the graph reader. Its seeds are written by the graph writer at build time from
# the descriptions in fuzz/seeds/.
file(GLOB loom_fuzz_seed_descriptions CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/*.json)
set(loom_fuzz_corpus ${CMAKE_CURRENT_BINARY_DIR}/tests/graph_fuzz_corpus)
set(loom_fuzz_seeds)
foreach(description IN LISTS loom_fuzz_seed_descriptions)
  get_filename_component(seed_name ${description} NAME_WE)
  set(seed ${loom_fuzz_corpus}/${seed_name}.graph)
  add_custom_command(
    OUTPUT ${seed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${loom_fuzz_corpus}
    COMMAND ${LOOM_GRAPH_PYTHON} ${LOOM_GRAPH_TOOL} ${description} ${seed}
    DEPENDS ${description} ${LOOM_GRAPH_TOOL}
    COMMENT "Writing the loom graph fuzz seed ${seed_name}"
    VERBATIM)
  list(APPEND loom_fuzz_seeds ${seed})
endforeach()
add_custom_target(loom_graph_fuzz_seeds ALL DEPENDS ${loom_fuzz_seeds})
pelora_add_fuzz(loom_graph_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/graph_fuzz.cc
  LIBS loom_toy_modules
  CORPUS ${loom_fuzz_corpus})
add_dependencies(loom_graph_fuzz loom_graph_fuzz_seeds)

# The graph writer's command line and refusals.
add_test(NAME loom_graph_tool
  COMMAND ${LOOM_GRAPH_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/loom_graph_tool_test.py ${LOOM_GRAPH_TOOL})
