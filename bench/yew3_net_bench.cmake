# A VGG-style compiled graph through the runtime and through pelora_dorn (yew3_net op), the same
# network as a caffe net through the yew_net op, and its convolutions alone beside oneDNN's
# convolution_forward (libdnnl-dev); the models are written by tools/yncr_model.py and
# tools/loom_graph.py at start.
find_library(YEW3_NET_BENCH_DNNL dnnl REQUIRED)
target_link_libraries(bench_yew3_net_bench PRIVATE yew_runtime ${YEW3_NET_BENCH_DNNL})
target_compile_definitions(bench_yew3_net_bench PRIVATE
  YNCR_MODEL_TOOLS="${CMAKE_SOURCE_DIR}/tools")
add_dependencies(bench_yew3_net_bench pelora_dorn)
