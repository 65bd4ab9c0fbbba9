# Network front end, over test backends built from one source. They land beside the core, where
# the loader finds them by bare name; asp_a (the recording aspect) comes from the core's tests and
# ta_echo (an annotator) from frontend.cmake.
function(nn_test_backend target)
  pelora_add_test_plugin(${target} SOURCE ${CMAKE_CURRENT_LIST_DIR}/plugins/backend_plugin.cc
                         NAME_MACRO TB_NAME LIBS pelora pelora_core ${ARGN})
endfunction()
nn_test_backend(tb_net)
nn_test_backend(tb_bare DEFINES TB_BARE)
nn_test_backend(tb_notable DEFINES TB_NO_TABLE)

pelora_add_gtest(nn_tests
  SOURCES nn_test.cc
  LIBS pelora pelora_core ${CMAKE_DL_LIBS})
target_compile_definitions(nn_tests PRIVATE
                           PELORA_TEST_PLUGIN_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}"
                           NN_TEST_TMP_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(nn_tests tb_net tb_bare tb_notable ta_echo asp_a)
