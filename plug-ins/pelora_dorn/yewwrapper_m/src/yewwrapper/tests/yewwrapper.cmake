# Tests of the layer library's tensors, memory objects and side formats. The stream support
# (memory- and file-backed input streams) is shared with the fuzz targets and later tests.
add_library(yewwrapper_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/stream_support.cc)
pelora_test_support(yewwrapper_test_support)
target_include_directories(yewwrapper_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(yewwrapper_test_support PUBLIC yewwrapper)

# Runs small networks of real layer types through the x86 backend, for the layer family tests.
add_library(yewwrapper_layer_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/layer_net_support.cc
            ${CMAKE_CURRENT_LIST_DIR}/oracle_support.cc)
pelora_test_support(yewwrapper_layer_test_support)
target_include_directories(yewwrapper_layer_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(yewwrapper_layer_test_support PUBLIC yewwrapper yewwrapper_test_support
                      GTest::gtest)

# Seeded weights containers and numpy's conversions, written at build time.
set(yewwrapper_fixtures ${CMAKE_CURRENT_BINARY_DIR}/yewwrapper_fixtures)
set(yewwrapper_python /usr/bin/python3)
add_custom_command(
  OUTPUT ${yewwrapper_fixtures}/flat.ywc ${yewwrapper_fixtures}/sectioned.ywc
  COMMAND ${yewwrapper_python} ${CMAKE_CURRENT_LIST_DIR}/weights_fixtures.py ${yewwrapper_fixtures}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/weights_fixtures.py
  COMMENT "Writing the weights container fixtures"
  VERBATIM)
add_custom_command(
  OUTPUT ${yewwrapper_fixtures}/inputs.f32 ${yewwrapper_fixtures}/quant.txt
  COMMAND ${yewwrapper_python} ${CMAKE_CURRENT_LIST_DIR}/conversion_reference.py
          ${yewwrapper_fixtures}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/conversion_reference.py
  COMMENT "Writing the tensor conversion references"
  VERBATIM)
add_custom_target(yewwrapper_fixtures
  DEPENDS ${yewwrapper_fixtures}/flat.ywc ${yewwrapper_fixtures}/inputs.f32)

pelora_add_gtest(yewwrapper_test
  SOURCES log_test.cc tensor_test.cc memory_test.cc parammap_test.cc weights_test.cc
  LIBS yewwrapper_test_support)
add_dependencies(yewwrapper_test yewwrapper_fixtures)
target_compile_definitions(yewwrapper_test PRIVATE
  YEWWRAPPER_FIXTURES="${yewwrapper_fixtures}")

pelora_add_fuzz(param_tree_fuzz
  SOURCES fuzz/param_tree_fuzz.cc
  LIBS yewwrapper_test_support
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/param_corpus)
pelora_add_fuzz(weights_fuzz
  SOURCES fuzz/weights_fuzz.cc
  LIBS yewwrapper_test_support
  CORPUS ${yewwrapper_fixtures})
add_dependencies(weights_fuzz yewwrapper_fixtures)

# The layer framework and the backend models. The same network written by the protobuf Python
# runtime as a NetParameter, as a text description and as a weights container.
get_property(caffe_peer_dir GLOBAL PROPERTY CAFFE_PROTO_PEER_DIR)
get_property(caffe_peer_writer GLOBAL PROPERTY CAFFE_PROTO_PEER_WRITER)
set(yewwrapper_models ${CMAKE_CURRENT_BINARY_DIR}/yewwrapper_models)
add_custom_command(
  OUTPUT ${yewwrapper_models}/model.bin ${yewwrapper_models}/model.txt
         ${yewwrapper_models}/model.ywc
  COMMAND ${yewwrapper_python} ${caffe_peer_writer} ${caffe_peer_dir} --model ${yewwrapper_models}
  DEPENDS ${caffe_peer_writer} ${caffe_peer_dir}/caffe_full_pb2.py caffe_proto_python
  COMMENT "Writing the layer library's model fixtures"
  VERBATIM)
add_custom_target(yewwrapper_models DEPENDS ${yewwrapper_models}/model.bin)

pelora_add_gtest(yewwrapper_model_test
  SOURCES layer_registry_test.cc caffe_description_test.cc map_description_test.cc
          backend_model_test.cc peer_model_test.cc model_support.cc
  LIBS yewwrapper_test_support)
add_dependencies(yewwrapper_model_test yewwrapper_models)
target_compile_definitions(yewwrapper_model_test PRIVATE
  YEWWRAPPER_MODELS="${yewwrapper_models}")

# Any NetParameter through the host model's load; seeded with the schema's hand records and the
# model network above.
pelora_add_fuzz(net_model_fuzz
  SOURCES fuzz/net_model_fuzz.cc
  LIBS yewwrapper
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/../../../caffe/proto/tests/fuzz/corpus ${yewwrapper_models})
add_dependencies(net_model_fuzz yewwrapper_models)

# The network engine and the public face, over small layer types of the test's own.
pelora_add_gtest(yewwrapper_net_test
  SOURCES engine_test.cc facade_test.cc engine_layers.cc model_support.cc
  LIBS yewwrapper_test_support)

# Every source path the library's log lines name leads to one of its files.
add_test(NAME yewwrapper_source_paths
  COMMAND ${yewwrapper_python} ${CMAKE_CURRENT_LIST_DIR}/source_paths_check.py
          ${CMAKE_CURRENT_LIST_DIR}/..)
