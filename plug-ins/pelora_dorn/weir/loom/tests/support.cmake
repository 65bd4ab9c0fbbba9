# loom tests. Each part of loom brings its own <name>.cmake here; they are included in order.
# Graph files are made at test time by the project's graph writer.
set(LOOM_GRAPH_PYTHON /usr/bin/python3)
set(LOOM_GRAPH_TOOL ${CMAKE_SOURCE_DIR}/tools/loom_graph.py)

file(GLOB loom_test_parts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
list(SORT loom_test_parts)
foreach(part IN LISTS loom_test_parts)
  include(${part})
endforeach()
