# Tests of the default module. Each group of operators brings its own <name>.cmake here; they are
# included in order. Graphs are written at test time by the project's graph writer and run
# through the graph reader; numpy references run under /usr/bin/python3.
set(LOOM_DEFAULT_PYTHON /usr/bin/python3)

add_library(loom_default_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/default_fixture.cc)
pelora_test_support(loom_default_test_support)
target_include_directories(loom_default_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
                           PRIVATE ${CMAKE_SOURCE_DIR}/common)
target_link_libraries(loom_default_test_support PUBLIC loom_default loom_test_support)
target_compile_definitions(loom_default_test_support PRIVATE
  LOOM_DEFAULT_PYTHON="${LOOM_DEFAULT_PYTHON}")

file(GLOB loom_default_test_parts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
list(SORT loom_default_test_parts)
foreach(part IN LISTS loom_default_test_parts)
  include(${part})
endforeach()
