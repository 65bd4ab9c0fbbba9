# The tansy plug-in: its network layer over the recording backend, and the annotator itself.
pelora_add_test_plugin(rec_backend SOURCE ${CMAKE_CURRENT_LIST_DIR}/plugins/recording_backend.cc
                       NAME_MACRO REC_NAME LIBS pelora pelora_core)
target_include_directories(rec_backend PRIVATE ${CMAKE_CURRENT_LIST_DIR}/plugins)

pelora_add_gtest(tansy_forward_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/forward_test.cc
  LIBS tansy_forward pelora pelora_core ${CMAKE_DL_LIBS})
target_include_directories(tansy_forward_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(tansy_forward_tests PRIVATE
                           TANSY_REC_BACKEND_FILE="$<TARGET_FILE:rec_backend>"
                           TANSY_TEST_TMP_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(tansy_forward_tests rec_backend)

pelora_add_gtest(tansy_plugin_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_test.cc
  LIBS pelora pelora_core ${CMAKE_DL_LIBS})
target_include_directories(tansy_plugin_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(tansy_plugin_tests PRIVATE
                           TANSY_REC_BACKEND_FILE="$<TARGET_FILE:rec_backend>"
                           TANSY_PLUGIN_FILE="$<TARGET_FILE:tansy>"
                           TANSY_TEST_TMP_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(tansy_plugin_tests rec_backend tansy)

# tansy_process on random requests; scripts/fuzz-tansy runs it under libFuzzer.
pelora_add_fuzz(tansy_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/plugin_fuzz.cc
  LIBS pelora pelora_core ${CMAKE_DL_LIBS}
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/plugin)
target_include_directories(tansy_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(tansy_fuzz PRIVATE TANSY_REC_BACKEND_FILE="$<TARGET_FILE:rec_backend>")
add_dependencies(tansy_fuzz rec_backend tansy)
