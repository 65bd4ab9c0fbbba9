# Tests of the layer library's tensors, memory objects and side formats. The stream support
# (memory- and file-backed input streams) is shared with the fuzz targets and later tests.
add_library(yewwrapper_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/stream_support.cc)
target_include_directories(yewwrapper_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(yewwrapper_test_support PUBLIC yewwrapper)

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
