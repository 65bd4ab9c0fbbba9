# The runtime on a 1000-kernel ReLU chain beside the same chain of default-module ops through
# pelora_dorn; the model and the graph come from the repository's writers.
target_link_libraries(bench_yncr_runtime_bench PRIVATE yew_runtime)
target_compile_definitions(bench_yncr_runtime_bench PRIVATE
  YNCR_BENCH_MODEL_TOOL="${CMAKE_SOURCE_DIR}/tools/yncr_model.py"
  YNCR_BENCH_GRAPH_TOOL="${CMAKE_SOURCE_DIR}/tools/loom_graph.py")
add_dependencies(bench_yncr_runtime_bench pelora_dorn)
