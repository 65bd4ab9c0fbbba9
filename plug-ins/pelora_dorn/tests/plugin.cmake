# Tests of weir and of the plug-in. The plug-in tests load pelora_dorn.plp by name through the
# core; graphs are written at test time by the project's graph writer.
add_library(dorn_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/dorn_fixture.cc)
pelora_test_support(dorn_test_support)
target_include_directories(dorn_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(dorn_test_support PUBLIC loom_default_test_support pelora pelora_headers
                      ${CMAKE_DL_LIBS})
target_compile_definitions(dorn_test_support PRIVATE DORN_TEST_TMP_DIR="${CMAKE_CURRENT_BINARY_DIR}"
                           PUBLIC DORN_PLUGIN_FILE="$<TARGET_FILE:pelora_dorn>")

pelora_add_gtest(dorn_end_to_end_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/end_to_end_test.cc
  LIBS dorn_test_support)
add_dependencies(dorn_end_to_end_test pelora_dorn)

pelora_add_gtest(weir_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/weir_test.cc
  LIBS weir pelora)
# Workspace configuration texts through weir's parse, the pool and the release.
pelora_add_fuzz(dorn_workspace_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/workspace_fuzz.cc
  LIBS weir pelora
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/workspaces)

# Fake devices under the names whose ids creation writes into a configuration, and under those
# whose preprocessing takes steps of its own.
foreach(dev cuda hidevice cambricon vxpu_device acldevice ssdevice)
  pelora_add_test_plugin(dorn_dev_${dev} SOURCE ${CMAKE_SOURCE_DIR}/pelora/tests/plugins/testdev.cc
                         NAME_MACRO TD_NAME NAME ${dev})
  set_target_properties(dorn_dev_${dev} PROPERTIES OUTPUT_NAME ${dev})
  target_include_directories(dorn_dev_${dev} PRIVATE ${CMAKE_SOURCE_DIR}/pelora/tests/plugins)
endforeach()

pelora_add_gtest(dorn_create_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/create_test.cc
  LIBS dorn_test_support)
add_dependencies(dorn_create_test pelora_dorn dorn_dev_cuda dorn_dev_hidevice dorn_dev_cambricon)

pelora_add_gtest(dorn_instance_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/instance_test.cc
  LIBS dorn_test_support)
add_dependencies(dorn_instance_test pelora_dorn)

pelora_add_gtest(dorn_plugin_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_test.cc
  LIBS dorn_test_support)
add_dependencies(dorn_plugin_test pelora_dorn)

pelora_add_gtest(dorn_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/threads_test.cc
  LIBS dorn_test_support
  LABELS tsan)
add_dependencies(dorn_threads_test pelora_dorn)

# Preprocessing and the transfer caches run the glue in the test's own process, with the image
# library calls recorded and answered by the tests.
set(DORN_GLUE_TEST_LIBS dorn_glue weir pelora_aux dorn_test_support)
pelora_add_gtest(dorn_preprocess_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/preprocess_fixture.cc ${CMAKE_CURRENT_LIST_DIR}/preprocess_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/device_steps_test.cc ${CMAKE_CURRENT_LIST_DIR}/transfer_cache_test.cc
  LIBS ${DORN_GLUE_TEST_LIBS})
pelora_add_gtest(dorn_transfer_cache_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/preprocess_fixture.cc
          ${CMAKE_CURRENT_LIST_DIR}/transfer_cache_threads_test.cc
  LIBS ${DORN_GLUE_TEST_LIBS}
  LABELS tsan)
foreach(t dorn_preprocess_test dorn_transfer_cache_threads_test)
  target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/pelora/tests/plugins
                             ${CMAKE_SOURCE_DIR}/pelora/tests ${CMAKE_SOURCE_DIR}/pelora/src)
  add_dependencies(${t} dorn_dev_vxpu_device dorn_dev_acldevice dorn_dev_ssdevice dorn_dev_cambricon)
endforeach()
