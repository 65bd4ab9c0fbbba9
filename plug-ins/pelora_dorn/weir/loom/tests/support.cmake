# What the loom test areas share. Graph files are made at test time by the project's graph
# writer.
set(LOOM_GRAPH_PYTHON /usr/bin/python3)
set(LOOM_GRAPH_TOOL ${CMAKE_SOURCE_DIR}/tools/loom_graph.py)

