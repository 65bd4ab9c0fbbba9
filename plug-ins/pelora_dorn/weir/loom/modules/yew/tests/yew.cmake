# The yew module's net operator: directly through the op table, and end to end as a graph of a
# folder model package through the network front end on the plug-in.
pelora_add_gtest(yew_net_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/yew_net_test.cc ${CMAKE_CURRENT_LIST_DIR}/yew_net_nets.cc
  LIBS weir pelora)

pelora_add_gtest(yew_net_plugin_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/yew_net_plugin_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/yew_net_nets.cc
  LIBS dorn_test_support)
add_dependencies(yew_net_plugin_test pelora_dorn)

# The layer library's OpenCV test networks (its network_oracle target writes them) through the
# front end; the manifest reader is compiled in, since the layer library is in the plug-in file.
set(yew_net_oracle_src ${CMAKE_SOURCE_DIR}/plug-ins/pelora_dorn/yewwrapper_m/src/yewwrapper/tests)
target_sources(yew_net_plugin_test PRIVATE ${yew_net_oracle_src}/oracle_support.cc)
target_include_directories(yew_net_plugin_test PRIVATE ${yew_net_oracle_src})
target_compile_definitions(yew_net_plugin_test PRIVATE
  NETWORK_ORACLE="${CMAKE_BINARY_DIR}/plug-ins/pelora_dorn/yewwrapper_m/src/yewwrapper/network_opencv")
add_dependencies(yew_net_plugin_test network_oracle)
