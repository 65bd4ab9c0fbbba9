pelora_add_gtest(caffe_proto_tests
  SOURCES
    schema_test.cc
    wire_test.cc
    message_test.cc
  LIBS caffe_proto)
pelora_add_gtest(caffe_proto_thread_tests
  SOURCES thread_test.cc
  LIBS caffe_proto
  LABELS tsan)

# Peer check: the protobuf Python runtime writes a network from classes that protoc compiles
# out of the same schema; the C++ classes must read it and write the same bytes back.
set(CAFFE_PROTO_PEER_PYTHON /usr/bin/python3 CACHE FILEPATH
    "Python interpreter that has the protobuf runtime (Debian's python3-protobuf)")
set(peer_dir ${CMAKE_CURRENT_BINARY_DIR}/peer)
add_custom_command(
  OUTPUT ${peer_dir}/caffe_full_pb2.py
  COMMAND ${CMAKE_COMMAND} -E make_directory ${peer_dir}
  COMMAND protobuf::protoc --python_out=${peer_dir} -I ${CAFFE_PROTO_DIR}
          ${CAFFE_PROTO_SOURCE}
  DEPENDS ${CAFFE_PROTO_SOURCE} protobuf::protoc
  COMMENT "Generating the caffe_full.proto Python module"
  VERBATIM)
add_custom_target(caffe_proto_python ALL DEPENDS ${peer_dir}/caffe_full_pb2.py)

add_executable(caffe_proto_peer_test ${CMAKE_CURRENT_LIST_DIR}/peer_test.cc)
target_link_libraries(caffe_proto_peer_test PRIVATE caffe_proto GTest::gtest Threads::Threads)

add_test(NAME caffe_proto_peer_write
  COMMAND ${CAFFE_PROTO_PEER_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/peer_writer.py ${peer_dir}
          ${peer_dir}/net.bin)
add_test(NAME caffe_proto_peer_read COMMAND caffe_proto_peer_test ${peer_dir}/net.bin)
set_tests_properties(caffe_proto_peer_write PROPERTIES FIXTURES_SETUP caffe_proto_peer)
set_tests_properties(caffe_proto_peer_read PROPERTIES FIXTURES_REQUIRED caffe_proto_peer)

# Fuzz target over the NetParameter parser. Seeds: a few small records committed beside it and a
# network of several layer kinds written by the Python peer at build time.
set(caffe_seeds ${CMAKE_CURRENT_BINARY_DIR}/net_parameter_seeds)
add_custom_command(
  OUTPUT ${caffe_seeds}/peer_net
  COMMAND ${CMAKE_COMMAND} -E make_directory ${caffe_seeds}
  COMMAND ${CAFFE_PROTO_PEER_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/peer_writer.py ${peer_dir}
          ${caffe_seeds}/peer_net
  DEPENDS ${peer_dir}/caffe_full_pb2.py ${CMAKE_CURRENT_LIST_DIR}/peer_writer.py
  COMMENT "Writing the NetParameter fuzz seed"
  VERBATIM)
add_custom_target(net_parameter_seeds DEPENDS ${caffe_seeds}/peer_net)
pelora_add_fuzz(net_parameter_fuzz
  SOURCES fuzz/net_parameter_fuzz.cc
  LIBS caffe_proto
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus ${caffe_seeds})
add_dependencies(net_parameter_fuzz net_parameter_seeds)

# The Python module and the writer, for the layer library's model fixtures.
set_property(GLOBAL PROPERTY CAFFE_PROTO_PEER_DIR ${peer_dir})
set_property(GLOBAL PROPERTY CAFFE_PROTO_PEER_WRITER ${CMAKE_CURRENT_LIST_DIR}/peer_writer.py)
