# The network engine runs from the layer library.
target_link_libraries(bench_layer_engine_bench PRIVATE yewwrapper)
