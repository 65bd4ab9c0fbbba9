# The layer library on the residual test network beside OpenCV's DNN module.
find_package(OpenCV REQUIRED COMPONENTS core dnn)
get_property(yew_net_bench_networks GLOBAL PROPERTY YEWWRAPPER_NETWORK_ORACLE)
target_link_libraries(bench_yew_net_bench PRIVATE yewwrapper ${OpenCV_LIBS})
target_include_directories(bench_yew_net_bench PRIVATE ${OpenCV_INCLUDE_DIRS})
target_compile_definitions(bench_yew_net_bench PRIVATE
  YEW_NET_BENCH_NETWORKS="${yew_net_bench_networks}")
if(TARGET network_oracle)
  add_dependencies(bench_yew_net_bench network_oracle)
endif()
