# Two whole caffe networks (written at build time from the schema's Python module with seeded
# weights) through the layer library at every instruction-set level, against OpenCV's DNN module.
# The net op's end-to-end test and the benchmark read the same files.
get_property(caffe_peer_dir GLOBAL PROPERTY CAFFE_PROTO_PEER_DIR)
set(network_oracle ${CMAKE_CURRENT_BINARY_DIR}/network_opencv)
set_property(GLOBAL PROPERTY YEWWRAPPER_NETWORK_ORACLE ${network_oracle})
add_custom_command(
  OUTPUT ${network_oracle}/cases.txt
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/network_opencv_reference.py ${caffe_peer_dir}
          ${network_oracle}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/network_opencv_reference.py
          ${CMAKE_CURRENT_LIST_DIR}/caffe_opencv_oracle.py
          ${caffe_peer_dir}/caffe_full_pb2.py caffe_proto_python
  COMMENT "Running the whole test networks through OpenCV"
  VERBATIM)
add_custom_target(network_oracle DEPENDS ${network_oracle}/cases.txt)

pelora_add_gtest(yewwrapper_network_oracle_test
  SOURCES network_oracle_test.cc
  LIBS yewwrapper_layer_test_support yewwrapper_test_support yew_x86_test_support)
add_dependencies(yewwrapper_network_oracle_test network_oracle)
target_compile_definitions(yewwrapper_network_oracle_test PRIVATE
  NETWORK_ORACLE="${network_oracle}")
