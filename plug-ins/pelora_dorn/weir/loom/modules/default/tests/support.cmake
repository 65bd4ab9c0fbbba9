# What the default module's test areas (one per group of operators) share. Graphs are written
# at test time by the project's graph writer and run through the graph reader; numpy references
# run under /usr/bin/python3.
set(LOOM_DEFAULT_PYTHON /usr/bin/python3)

add_library(loom_default_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/default_fixture.cc)
pelora_test_support(loom_default_test_support)
target_include_directories(loom_default_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(loom_default_test_support PUBLIC loom_default loom_test_support)
target_compile_definitions(loom_default_test_support PRIVATE
  LOOM_DEFAULT_PYTHON="${LOOM_DEFAULT_PYTHON}")

